// Pictures for an intro of one's own: a logo, a scroller font and their colours, made from
// the files of a content folder (PNG pictures, TrueType fonts, the intro's font files).
// The drawn lettering and the colour ramps themselves are in art.h.
//
// Every fault of a file is a ContentError whose what() is one line: the file's path, the
// pixel (x,y) where one applies, what is wrong and what to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/artgen/art.h"

namespace artgen {

// ---- PNG pictures ----------------------------------------------------------------------

// A picture of 8-bit RGBA pixels, rows top first, not premultiplied.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
};

// Any PNG (grey, palette, RGB, with or without alpha, 1 to 16 bits), as 8-bit RGBA.
// ContentError when the file is missing, unreadable, not a PNG or damaged.
Picture read_png(const std::string& path);
// Writes an RGB PNG (alpha dropped). std::runtime_error when it cannot be written.
void write_png(const Picture& picture, const std::string& path);

// A pixel of a picture as the DAC shows it: put over black by its alpha, then each level
// brought to 0-63 (rounded). Black (0, 0, 0) is background.
Rgb6 dac_colour(const Picture& picture, int x, int y);

// ---- Logo ------------------------------------------------------------------------------

struct Logo {
  Bytes planar;       // 12800 bytes, planar rows, 255 background, picture 1-62
  double mean_error;  // over the picture's pixels: mean distance to the colour chosen
  double max_error;   // and the largest; distances sqrt(dr^2 + dg^2 + db^2) in DAC levels
  int pixels;         // picture (not background) pixels
};

// A 320 x 40 PNG onto colours 1-62 of pal (768 bytes): a pixel that shows black is
// background (255), any other takes the nearest colour of 1-62 (plain distance in DAC
// levels, the lower number on a tie). ContentError for a wrong size or an unreadable file.
Logo logo_from_png(const std::string& png, const Bytes& pal);

// The logo as it shows: 320 x 40, background black.
Picture logo_picture(const Bytes& planar, const Bytes& pal);

// ---- Font ------------------------------------------------------------------------------

// A font sheet: a PNG 37 pixels high for each line of letters (37, 74, 111 ... pixels), the
// letters A-Z in order, left to right and line after line. A letter is a run of columns in
// which some pixel of its line shows a colour, between columns of background (black, or
// transparent) over the line's 37 rows; each is at most 62 pixels wide. Each letter goes
// into its glyph from column 0, with the rows of its line, and every pixel takes the nearest
// colour of pal2 (32 colours) that is not black; background stays 33. ContentError for an
// unreadable file, a height that is not a whole number of lines, a letter too wide, or a
// number of letters other than 26 (the message lists where letters were found).
Bytes font_from_sheet(const std::string& png, const Bytes& pal2);

// A sheet of the glyphs of a font file, each from column 0 to its last drawn column and
// two columns of background after it, per_line letters to a line. The inverse of
// font_from_sheet for glyphs drawn from column 0 in the colours 0-31. std::invalid_argument
// for an empty glyph or a stored value that is no colour of pal2.
Picture sheet_picture(const Bytes& font, const Bytes& pal2, int per_line = 13);

// A font file of the intro's format, checked for its size (61569 bytes). Any stored value
// is accepted: 0-31 show as the scroller's colours, 33 as background, the others as other
// colours of the screen.
Bytes font_from_file(const std::string& fnt);

// The letters' widths in units of four pixels, taken from the drawn glyphs: a glyph whose
// rightmost drawn column (any value but 33) is c gets (c + 3) / 4 units rounded up, so that
// at least two columns of background follow the letter, and at most 16. An empty glyph gets
// 0: the font lacks that letter.
Widths widths_from_font(const Bytes& font);

}  // namespace artgen
