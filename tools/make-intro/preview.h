// preview.png: a few frames of a made intro side by side, each as a 4:3 screen shows it.
#pragma once

#include <string>
#include <vector>

namespace make_intro {

// Reads the frames (intro-capture's 320x400 PNGs) and writes them two to a row, each 640x480:
// columns doubled, the 400 scan lines spread over 480 by area. Throws Error.
void write_preview(const std::vector<std::string>& frames, const std::string& out);

}  // namespace make_intro
