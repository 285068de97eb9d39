// Preview pictures of the art, as PNG files.
#pragma once

#include <string>

#include "tools/artgen/art.h"

namespace artgen {

// Writes logo.png, font.png, font_dark.png, balls.png and palettes.png into dir, shown as on
// screen: each row three scan lines tall, 320 pixels across a 4:3 display. Without libpng
// this reports that previews are not available (std::runtime_error).
void write_previews(const ArtSet& art, const std::string& dir);

}  // namespace artgen
