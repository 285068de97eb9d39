// The window program's name, as its lines on stderr begin.
#pragma once

namespace window {

inline constexpr const char* kProgram = "intro";

}  // namespace window
