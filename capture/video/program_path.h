// Where a program is, found through PATH as the shell finds it.
#pragma once

#include <string>

namespace capture {

// The program `name` as PATH finds it (a name with a slash is taken as it is); empty if it is
// not there or cannot be run.
std::string program_path(const std::string& name);

}  // namespace capture
