// A picture (RGB, as the machine scans it out) as an 8-bit RGB PNG file through libpng: the
// capture program's --png frames.
#pragma once

#include <cstdint>
#include <filesystem>

#include "machine/machine.h"

namespace capture {

// Writes `picture` (RGB, width x height) as an 8-bit RGB PNG. False on any failure.
bool write_png(const std::filesystem::path& path, const pc::Picture& picture);

}  // namespace capture
