// The checks that span the capture's outputs, made before any of them is opened.
#pragma once

#include <filesystem>
#include <vector>

#include "capture/sink.h"

namespace capture {

// Ends the program with exit code 2 (one line on stderr) if an output is the font the intro
// reads from `dir`, or two outputs are one file. The font is any file that the intro's
// lookup would take for it: its name in any letter case in `dir`, whether it is there yet or
// not, and a link to it, symbolic or hard.
void check_destinations(const std::vector<const Destination*>& outputs,
                        const std::filesystem::path& dir);

}  // namespace capture
