// artgen_test_pictures: writes the pictures of the maker's test contents.
//
//   artgen_test_pictures [--fonts DIR] [--preview DIR] SOURCE_DIR
//
// SOURCE_DIR/tests/make/content/logo.png: a logo of its own ("NIGHT OWL BBS" under a
// crescent moon and stars) in the colours of that content's ramp, with a few colours off
// the ramp, so that putting it onto the palette has a small error.
// SOURCE_DIR/tests/make/sheet/font.png: a font sheet of monospaced letters (DejaVu Sans
// Mono Bold, every letter 8 units wide) in the intro's own scroller colours.
// With --preview, pictures of the test content's logo, scroller font and balls as they show
// on screen go to DIR.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/artgen/content.h"
#include "tools/artgen/preview.h"

namespace {

using artgen::Keys;
using artgen::Rgb6;

// The test content's colours (its intro.ini gives the same).
const Keys kRamp = {{2, 2, 12}, {14, 6, 30}, {40, 14, 40}, {62, 36, 20}, {63, 58, 40}};
const artgen::ScrollerColours kScroller = {{{8, 16, 28}, {28, 44, 58}, {60, 63, 63}},
                                           {{20, 2, 10}, {50, 10, 30}, {63, 40, 50}}};
const Keys kBalls = {{4, 10, 20}, {10, 40, 50}, {50, 63, 63}};

void set(artgen::Picture& p, int x, int y, double r, double g, double b) {
  std::uint8_t* px = &p.rgba[(std::size_t(y) * p.w + x) * 4];
  px[0] = std::uint8_t(std::lround(std::clamp(r, 0.0, 255.0)));
  px[1] = std::uint8_t(std::lround(std::clamp(g, 0.0, 255.0)));
  px[2] = std::uint8_t(std::lround(std::clamp(b, 0.0, 255.0)));
  px[3] = 255;
}

artgen::Picture night_owl_logo(const std::string& fonts) {
  const artgen::Bytes pal = artgen::pal_with_ramp(kRamp);
  const artgen::Bytes words = artgen::logo_from_words(
      "NIGHT OWL BBS", fonts + "/DejaVuSerifCondensed-Bold.ttf", pal, kRamp);
  artgen::Picture p = artgen::logo_picture(words, pal);
  // A crescent moon at the left: a pale disc with a second disc cut out, shaded warm to the
  // lit edge (colours between the ramp's).
  for (int y = 0; y < artgen::kLogoHeight; ++y)
    for (int x = 0; x < 24; ++x) {
      const double dx = (x - 11.5), dy = (y - 20.0) * 1.8;
      const double ex = (x - 16.0), ey = (y - 17.0) * 1.8;
      const double d = std::sqrt(dx * dx + dy * dy), e = std::sqrt(ex * ex + ey * ey);
      if (d > 10.5 || e < 9.0) continue;
      const double lit = std::clamp((e - 9.0) / 6.0, 0.0, 1.0);
      set(p, x, y, 235 + 18 * lit, 140 + 92 * lit, 78 + 82 * lit);
    }
  // Stars to the right of the lettering.
  const int stars[][2] = {{306, 6}, {314, 13}, {309, 24}, {317, 31}, {303, 35}};
  for (const auto& s : stars) set(p, s[0], s[1], 245, 232, 190);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fonts = "/usr/share/fonts/truetype/dejavu", preview, source;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--fonts" || a == "--preview") && i + 1 < argc)
      (a == "--fonts" ? fonts : preview) = argv[++i];
    else if (source.empty() && !a.empty() && a[0] != '-')
      source = a;
    else {
      std::fprintf(stderr,
                   "usage: artgen_test_pictures [--fonts DIR] [--preview DIR] SOURCE_DIR\n");
      return 2;
    }
  }
  if (source.empty()) return 2;
  try {
    const artgen::Picture logo = night_owl_logo(fonts);
    artgen::write_png(logo, source + "/tests/make/content/logo.png");

    artgen::Widths mono;
    mono.fill(8);
    const artgen::Bytes sheet_font =
        artgen::font_from_ttf(fonts + "/DejaVuSansMono-Bold.ttf", {}, mono);
    artgen::write_png(artgen::sheet_picture(sheet_font, artgen::make_pal2()),
                      source + "/tests/make/sheet/font.png");

    if (!preview.empty()) {
      artgen::ArtSet art;
      art.pal = artgen::pal_with_ramp(kRamp);
      art.pal2 = artgen::make_pal2(kScroller);
      art.ballpal = artgen::ballpal_from(kBalls);
      art.balls = artgen::balls_from(art.ballpal, kBalls);
      const artgen::Logo l =
          artgen::logo_from_png(source + "/tests/make/content/logo.png", art.pal);
      std::printf("logo.png: %d picture pixels, error mean %.3f, max %.3f\n", l.pixels,
                  l.mean_error, l.max_error);
      art.logo = l.planar;
      art.font = artgen::font_from_ttf(fonts + "/DejaVuSerif-Bold.ttf", kScroller);
      artgen::write_previews(art, preview);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "artgen_test_pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
