// The intro's picture data, made from scratch: the start palette, the scroller palette, the
// ball palette, the logo bitmap, the ball sprites and the scroller's font file.
//
// Letter shapes come from a TrueType font rendered with FreeType at a high resolution; the
// shading (bevels lit from the upper left, chrome bands, highlights) is computed here and
// then brought down to the intro's pixels and palette indices. Everything is deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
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
using Widths = std::array<int, 26>;
inline constexpr Widths kLetterUnits = {8, 7,  8, 8,  6, 6, 8, 7, 3, 6,  8, 6, 12,
                                        7, 10, 7, 10, 7, 8, 7, 8, 9, 12, 7, 7, 7};
inline constexpr int kMaxUnits = 16;  // a glyph's 64 columns

// The intro's own lettering: the logo's words and the TrueType file of logo and font.
inline constexpr const char* kLogoWords = "AURORA VAULT";
inline constexpr const char* kLetterFont = "DejaVuSans-Bold.ttf";
// Where Debian keeps the DejaVu fonts.
inline constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu";

// The logo's picture lies in these columns and rows.
inline constexpr int kLogoFirstCol = 24;
inline constexpr int kLogoLastCol = 300;
inline constexpr int kLogoFirstRow = 1;

// What is wrong with a piece of content: one line that names the file (and the place in it)
// and says what to do.
struct ContentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A colour as the DAC takes it: red, green and blue levels 0-63.
struct Rgb6 {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb6&) const = default;
};
using Keys = std::vector<Rgb6>;

struct ArtSet {
  Bytes pal;      // 768 bytes, colours 0-255
  Bytes pal2;     // 96 bytes, the scroller's 32 colours
  Bytes ballpal;  // 93 bytes, the ball sprites' 31 colours
  Bytes logo;     // 12800 bytes, planar rows, 255 background
  Bytes balls;    // 7040 bytes, 10 planar frames, 0 background
  Bytes font;     // 61569 bytes, 26 glyphs and one spare byte
};

// Makes every output. font_dir holds the DejaVu TrueType files. Throws ContentError when a
// font cannot be loaded.
ArtSet make_art(const std::string& font_dir);

// ---- Colours ---------------------------------------------------------------------------
//
// A ramp is given as a few key colours, spread evenly over its range.

// count colours (3 * count bytes) running through the keys at even steps: colour i lies at
// key position i * (keys - 1) / (count - 1), linear between its two keys, each level rounded
// to the nearest (halves up). The first colour is the first key, the last the last key.
// Throws std::invalid_argument for no keys or a count below 1.
Bytes spread(const Keys& keys, int count);

// The start palette: the intro's own, or with its colours 1-62 (the logo's colours, and the
// ramp lines' 1-60) spread from keys. Colour 0 stays black, since it is the screen's and the
// logo's background and the ramp lines' first colour; colour 63 is light grey (58, 58, 58)
// and 64-255 black, as in the intro's own.
Bytes make_pal();
Bytes pal_with_ramp(const Keys& keys);

// The scroller's 32 colours. face: the letters' faces, dark to bright (the intro's own: a
// grey ramp, and blue-greys for the upper half's sky); rim: the rims round the letters, dark
// to bright (the intro's own: browns through orange to a light gold). An empty list keeps
// the intro's own colours of that part. Layout: 0, 2, 6 and 15 black; 1, 3-5, 7-11 the rim;
// 12-14, 16-18 the face's sky; 19 between the two ramps' dark ends; 20-31 the face.
struct ScrollerColours {
  Keys face, rim;
};
Bytes make_pal2();
Bytes make_pal2(const ScrollerColours& colours);

// The ball palette: black, then 30 colours from dark to the balls' highlight (the intro's
// own, or spread from keys).
Bytes make_ballpal();
Bytes ballpal_from(const Keys& keys);

// ---- Lettering and sprites -------------------------------------------------------------
//
// Lettering is lit from the upper left and shaded in light levels from 0 (dark) to 1 (the
// highlights). A level becomes a colour on a shading curve, and each pixel then takes the
// palette colour nearest to the average of its samples (by a distance that weighs
// brightness three times). A curve runs from black at level 0 through the keys at even
// steps, the last key at level 1; a first key that is black is the curve's start. No keys:
// from black to the top colour of the palette (the intro's own).

// The logo: words (A-Z, 0-9, spaces and - . ! &; lower case is drawn as upper case) of the
// TrueType file ttf, stretched over columns 24-300 and rows 1-39, bevelled, chrome-banded
// and put onto colours 1-62 of pal, 255 for background; a 12800-byte planar row image.
// Throws ContentError for a font that cannot be read, a letter it lacks, a character
// outside the list, no letters, or more letters than the width holds.
Bytes logo_from_words(const std::string& words, const std::string& ttf, const Bytes& pal,
                      const Keys& shade = {});

// The scroller font file (61569 bytes): the letters A-Z of ttf, each filling its width
// (units of widths, 2 to 16) but for a two-column gap on the right, and the band's 37 rows,
// bevelled with a rim round it, and put onto colours of make_pal2(colours); 33 background.
// A letter the font lacks is left empty (all background). Throws ContentError for a font
// that cannot be read or a width outside 2-16.
Bytes font_from_ttf(const std::string& ttf, const ScrollerColours& colours = {},
                    const Widths& widths = kLetterUnits);

// The ten ball sprites (7040 bytes) on colours 1-30 of ballpal, shaded along keys.
Bytes make_balls();
Bytes balls_from(const Bytes& ballpal, const Keys& shade = {});

// The text of an .inc file: the bytes as decimal numbers, 16 to a line, comma separated.
std::string to_inc(const Bytes& bytes);

// Converts between a w x h chunky image (one byte per pixel, rows top first) and the planar
// row layout (each row four runs of w / 4 bytes, plane 0 first).
Bytes to_planar(const Bytes& chunky, int w, int h);
Bytes from_planar(const Bytes& planar, int w, int h);

}  // namespace artgen
