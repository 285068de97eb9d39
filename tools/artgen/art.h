// The intro's picture data, made from scratch: the start palette, the scroller palette, the
// ball palette, the logo bitmap, the ball sprites and the scroller's font file.
//
// Letter shapes come from a TrueType font rendered with FreeType at a high resolution; the
// shading (bevels lit from the upper left, chrome bands, highlights) is computed here and
// then brought down to the intro's pixels and palette indices. Everything is deterministic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace artgen {

using Bytes = std::vector<std::uint8_t>;

// Sizes of the six outputs.
inline constexpr int kLogoWidth = 320;
inline constexpr int kLogoHeight = 40;
inline constexpr int kLogoBytes = kLogoWidth * kLogoHeight;  // 12800
inline constexpr int kPalBytes = 768;
inline constexpr int kPal2Colours = 32;
inline constexpr int kBallPalColours = 31;
inline constexpr int kBallFrames = 10;
inline constexpr int kBallWidth = 32;
inline constexpr int kBallHeight = 22;
inline constexpr int kBallFrameBytes = kBallWidth * kBallHeight;  // 704
inline constexpr int kGlyphRows = 37;
inline constexpr int kGlyphCols = 64;
inline constexpr int kGlyphBytes = kGlyphRows * kGlyphCols;  // 2368
inline constexpr int kFontBytes = 26 * kGlyphBytes + 1;      // 61569
inline constexpr std::uint8_t kLogoBackground = 255;
inline constexpr std::uint8_t kFontBackground = 33;

// Letter widths of the scroller in units of four pixels, 'A' to 'Z'.
inline constexpr int kLetterUnits[26] = {8, 7,  8, 8,  6, 6, 8, 7, 3, 6,  8, 6, 12,
                                         7, 10, 7, 10, 7, 8, 7, 8, 9, 12, 7, 7, 7};

// The logo's picture lies in these columns and rows.
inline constexpr int kLogoFirstCol = 24;
inline constexpr int kLogoLastCol = 300;
inline constexpr int kLogoFirstRow = 1;

struct ArtSet {
  Bytes pal;      // 768 bytes, colours 0-255
  Bytes pal2;     // 96 bytes, the scroller's 32 colours
  Bytes ballpal;  // 93 bytes, the ball sprites' 31 colours
  Bytes logo;     // 12800 bytes, planar rows, 255 background
  Bytes balls;    // 7040 bytes, 10 planar frames, 0 background
  Bytes font;     // 61569 bytes, 26 glyphs and one spare byte
};

// Makes every output. font_dir holds the DejaVu TrueType files. Throws std::runtime_error
// when a font cannot be loaded.
ArtSet make_art(const std::string& font_dir);

// The palettes alone (no FreeType needed).
Bytes make_pal();
Bytes make_pal2();
Bytes make_ballpal();
Bytes make_balls();

// The text of an .inc file: the bytes as decimal numbers, 16 to a line, comma separated.
std::string to_inc(const Bytes& bytes);

// Converts between a w x h chunky image (one byte per pixel, rows top first) and the planar
// row layout (each row four runs of w / 4 bytes, plane 0 first).
Bytes to_planar(const Bytes& chunky, int w, int h);
Bytes from_planar(const Bytes& planar, int w, int h);

}  // namespace artgen
