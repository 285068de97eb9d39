// Format facts of the committed art: the .inc files as the intro compiles them in, and the
// scroller font file as the intro loads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The arrays as the intro declares them.
const std::uint8_t LOGO[12800] = {
#include "demo/art/logo.inc"
};
// 256 colours of three components each, red first. The tests hold all three palettes to components
// of at most 63.
const std::uint8_t PAL[768] = {
#include "demo/art/pal.inc"
};
const std::uint8_t PAL2[96] = {
#include "demo/art/pal2.inc"
};
// Ten frames of 704 bytes, each a 32 x 22 cell in the planar row layout that planar_pixel reads.
const std::uint8_t BALLS[7040] = {
#include "demo/art/balls.inc"
};
const std::uint8_t BALLPAL[93] = {
#include "demo/art/ballpal.inc"
};

// Widths of the letters A to Z in units of four font columns: M, at index 12, has 12 units and so
// 48 of its glyph's 64 columns.
const int kUnits[26] = {8, 7,  8, 8,  6, 6, 8, 7, 3, 6,  8, 6, 12,
                        7, 10, 7, 10, 7, 8, 7, 8, 9, 12, 7, 7, 7};

// A file that cannot be opened is recorded as a failure and comes back as an empty string, so
// callers check the size before they index into it. EXPECT is used because gtest's ASSERT macros
// only work in functions that return void.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The numbers of an .inc file, read as plain text; a malformed entry fails the test.
std::vector<long> numbers_in(const std::string& name) {
  const std::string text = slurp(std::string(SOURCE_DIR) + "/demo/art/" + name);
  std::vector<long> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    // Line breaks after a comma end up at the front of the next item, so white space is stripped
    // before parsing. What follows a trailing comma then becomes empty and is skipped.
    item.erase(
        std::remove_if(item.begin(), item.end(), [](unsigned char c) { return std::isspace(c); }),
        item.end());
    if (item.empty()) continue;
    std::size_t used = 0;
    // Base 0 reads prefixes as the compiler does: 0x10 is 16 and 010 is 8. Text after the number
    // leaves used short of the item's length, so "12a" stops at 2 of 3 and fails; an item with no
    // number at all makes stol throw.
    const long v = std::stol(item, &used, 0);
    EXPECT_EQ(used, item.size()) << name << ": " << item;
    out.push_back(v);
  }
  return out;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb colour(const std::uint8_t* pal, int i) {
  return {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
}
// The weights add up to 1, so a grey keeps its own value and the result stays on the palette's 0
// to 63 scale.
double luma(Rgb c) {
  return 0.30 * c.r + 0.59 * c.g + 0.11 * c.b;
}

// Pixel (x, y) of a planar row image w pixels wide.
int planar_pixel(const std::uint8_t* img, int w, int x, int y) {
  // Each row is w bytes: four runs of w / 4, one for each plane, with pixel x in run x % 4 at byte
  // x / 4. For w = 320, pixel (5, 1) is byte 320 + 80 + 1 = 401.
  return img[y * w + (x % 4) * (w / 4) + x / 4];
}

// The counts come from the text because the arrays cannot show a shortage: C++ fills missing
// initialisers with zeros, so a short file would still compile.
TEST(ArtIncFiles, HoldExactlyTheirByteCountsOfByteValues) {
  const struct {
    const char* name;
    std::size_t count;
  } files[] = {{"logo.inc", 12800},
               {"pal.inc", 768},
               {"pal2.inc", 96},
               {"balls.inc", 7040},
               {"ballpal.inc", 93}};
  for (const auto& f : files) {
    const std::vector<long> v = numbers_in(f.name);
    EXPECT_EQ(v.size(), f.count) << f.name;
    for (long b : v) ASSERT_TRUE(b >= 0 && b <= 255) << f.name << " holds " << b;
  }
  // What was compiled in is what the files say.
  const std::vector<long> logo = numbers_in("logo.inc");
  // The size must be settled first, since std::equal reads as many elements of LOGO as the vector
  // holds.
  ASSERT_EQ(logo.size(), 12800u);
  EXPECT_TRUE(std::equal(logo.begin(), logo.end(), std::begin(LOGO)));
}

TEST(StartPalette, RampsFromBlackToGreyBlueWithSmallUpsAndDowns) {
  for (int i = 0; i < 768; ++i) ASSERT_LE(PAL[i], 63) << "component " << i;
  EXPECT_EQ(colour(PAL, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour(PAL, 62), (Rgb{37, 46, 47}));
  EXPECT_EQ(colour(PAL, 63), (Rgb{58, 58, 58}));
  for (int i = 64; i < 256; ++i) EXPECT_EQ(colour(PAL, i), (Rgb{0, 0, 0})) << "colour " << i;
  int downs = 0;
  for (int i = 0; i < 62; ++i) {
    const double step = luma(colour(PAL, i + 1)) - luma(colour(PAL, i));
    EXPECT_LT(std::abs(step), 4.0) << "jump after colour " << i;
    if (step < 0) ++downs;
    // Neighbours may dip, but over any eight colours the ramp must gain brightness. The last pair
    // compared is 54 and 62, so colour 63, which is not part of the ramp, stays out.
    if (i + 8 <= 62) {
      EXPECT_GT(luma(colour(PAL, i + 8)), luma(colour(PAL, i))) << "colour " << i;
    }
  }
  EXPECT_GT(downs, 0) << "the ramp should not rise perfectly evenly";
  // Greys with slight tints: no component strays far from the others.
  for (int i = 1; i < 63; ++i) {
    const Rgb c = colour(PAL, i);
    EXPECT_LE(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), 12) << "colour " << i;
  }
}

TEST(ScrollerPalette, HasItsBlacksGreyRampAndWarmAndCoolColours) {
  for (int i = 0; i < 96; ++i) ASSERT_LE(PAL2[i], 63);
  for (int i : {0, 2, 6, 15}) EXPECT_EQ(colour(PAL2, i), (Rgb{0, 0, 0})) << "colour " << i;
  EXPECT_EQ(colour(PAL2, 20), (Rgb{12, 12, 12}));
  EXPECT_EQ(colour(PAL2, 31), (Rgb{60, 60, 60}));
  for (int i = 20; i <= 31; ++i) {
    const Rgb c = colour(PAL2, i);
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << "colour " << i << " is not grey";
    if (i > 20) {
      EXPECT_GT(c.r, colour(PAL2, i - 1).r) << "colour " << i;
    }
  }
  int warm = 0, cool = 0;
  for (int i = 1; i < 20; ++i) {
    if (i == 2 || i == 6 || i == 15) continue;
    const Rgb c = colour(PAL2, i);
    EXPECT_GT(luma(c), 5.0) << "colour " << i << " is nearly black";
    // A colour with equal red and blue counts as neither warm nor cool.
    if (c.r > c.b) ++warm;
    if (c.b > c.r) ++cool;
  }
  EXPECT_GE(warm, 6);
  EXPECT_GE(cool, 4);
}

TEST(BallPalette, RunsFromBlackThroughBrownToYellowOrange) {
  for (int i = 0; i < 93; ++i) ASSERT_LE(BALLPAL[i], 63);
  EXPECT_EQ(colour(BALLPAL, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colour(BALLPAL, 30), (Rgb{63, 48, 6}));
  for (int i = 1; i <= 30; ++i) {
    const Rgb c = colour(BALLPAL, i);
    EXPECT_TRUE(c.r >= c.g && c.g >= c.b) << "colour " << i << " is not brown or orange";
    EXPECT_GT(c.r, 0) << "colour " << i;
    // Colour 1 has no earlier brown to compare with; the check on its red component already sets
    // it apart from black.
    if (i > 1) {
      EXPECT_GT(luma(c), luma(colour(BALLPAL, i - 1))) << "colour " << i;
    }
  }
}

TEST(Logo, KeepsToItsColumnsRowsAndColours) {
  // The extremes start outside the picture on the wrong side, so the first pixel found sets all
  // four, and a logo with no pixels fails the checks below.
  int first_col = 320, last_col = -1, first_row = 40, last_row = -1, pixels = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int b = planar_pixel(LOGO, 320, x, y);
      if (b == 255) continue;
      // Stopping here on a bad value also protects the used array below, whose 63 entries cover
      // only indices 0 to 62.
      ASSERT_TRUE(b >= 1 && b <= 62) << "value " << b << " at " << x << "," << y;
      ++pixels;
      first_col = std::min(first_col, x);
      last_col = std::max(last_col, x);
      first_row = std::min(first_row, y);
      last_row = std::max(last_row, y);
    }
  }
  EXPECT_GE(first_row, 1) << "row 0 must be background";
  EXPECT_GE(first_col, 24);
  EXPECT_LE(last_col, 300);
  // The lettering fills its area: read through the planar layout, its ends come out where
  // they belong (a chunky file read as planar would scatter them).
  EXPECT_LE(first_col, 28);
  EXPECT_GE(last_col, 296);
  EXPECT_LE(first_row, 3);
  EXPECT_GE(last_row, 37);
  EXPECT_GT(pixels, 320 * 40 / 5);
  // Shaded, not flat: many of the ramp's colours are used.
  std::array<bool, 63> used{};
  for (int i = 0; i < 12800; ++i)
    if (LOGO[i] != 255) used[LOGO[i]] = true;
  EXPECT_GE(std::count(used.begin(), used.end(), true), 30);
}

TEST(Balls, ShrinkFrameByFrameAndStayCentred) {
  // One more than a full cell's width, height and pixel count, so frame 0 passes the comparisons
  // with a previous frame.
  int prev_w = 33, prev_h = 23, prev_count = 32 * 22 + 1;
  for (int f = 0; f < 10; ++f) {
    const std::uint8_t* cell = BALLS + 704 * f;
    int x0 = 32, x1 = -1, y0 = 22, y1 = -1, count = 0, brightest = 0;
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 32; ++x) {
        const int b = planar_pixel(cell, 32, x, y);
        ASSERT_LE(b, 30) << "frame " << f;
        if (b == 0) continue;
        ++count;
        brightest = std::max(brightest, b);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    // With no pixels the bounds would keep their starting values and give a width of -1 - 32 + 1 =
    // -32, so an empty frame ends the test here.
    ASSERT_GT(count, 0) << "frame " << f;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    SCOPED_TRACE("frame " + std::to_string(f) + ": " + std::to_string(w) + " x " +
                 std::to_string(h));
    EXPECT_LE(w, prev_w);
    EXPECT_LE(h, prev_h);
    // Width and height may stay the same from one frame to the next, but the pixel count must fall
    // every time.
    EXPECT_LT(count, prev_count);
    // Compares the left margin with the right one. A difference of one is allowed because an odd
    // size cannot be centred exactly: 25 pixels in 32 columns leave margins of 3 and 4.
    EXPECT_LE(std::abs(x0 - (31 - x1)), 1) << "not centred across";
    EXPECT_LE(std::abs(y0 - (21 - y1)), 1) << "not centred down";
    EXPECT_GE(brightest, 26) << "no highlight";
    if (f == 0) {
      EXPECT_NEAR(w, 25, 2);
      EXPECT_NEAR(h, 20, 2);
    }
    if (f == 9) {
      EXPECT_NEAR(w, 11, 2);
      EXPECT_NEAR(h, 10, 2);
    }
    prev_w = w, prev_h = h, prev_count = count;
  }
}

TEST(Font, GlyphsKeepInsideTheirWidthsAndUseTheScrollerColours) {
  const std::string file = slurp(std::string(SOURCE_DIR) + "/assets/VELTROK.FNT");
  // 26 glyphs of 37 rows by 64 columns take 26 x 2368 = 61568 bytes, and one more byte follows
  // them. The lookups below do not check their index, so a wrong size ends the test.
  ASSERT_EQ(file.size(), 61569u);
  auto at = [&](int l, int r, int c) {
    // Plain char may be signed; without the cast a byte of 128 or more would turn negative and
    // slip under the limit of 32 below.
    return static_cast<std::uint8_t>(file[l * 2368 + 64 * r + c]);
  };
  for (int l = 0; l < 26; ++l) {
    SCOPED_TRACE(std::string("letter ") + char('A' + l));
    const int cols = 4 * kUnits[l];
    int pixels = 0, top = 37, bottom = -1, left = 64, right = -1;
    for (int r = 0; r < 37; ++r) {
      for (int c = 0; c < 64; ++c) {
        const int b = at(l, r, c);
        if (c >= cols) {
          ASSERT_EQ(b, 33) << "beyond the width at " << r << "," << c;
          continue;
        }
        // Inside the width, 33 marks background. Any other value must be a PAL2 colour, 0 to 31,
        // and not one of its four blacks.
        if (b == 33) continue;
        ASSERT_LT(b, 32) << "at " << r << "," << c;
        ASSERT_TRUE(b != 0 && b != 2 && b != 6 && b != 15) << "a black colour at " << r << "," << c;
        ++pixels;
        top = std::min(top, r), bottom = std::max(bottom, r);
        left = std::min(left, c), right = std::max(right, c);
      }
    }
    // At least a fifth of the letter's area must be drawn: for M, more than 48 x 37 / 5 = 355
    // pixels.
    EXPECT_GT(pixels, cols * 37 / 5);
    // The gap to the next letter lies inside the glyph, on its right.
    EXPECT_LE(right, cols - 2);
    EXPECT_LE(left, 1);
    // The letter uses the band's full height.
    EXPECT_LE(top, 1);
    EXPECT_GE(bottom, 35);
  }
}

TEST(Font, BackSideStillReadsWhenDarkened) {
  // The back of the band is shown with every component 15 lower; most of each letter must
  // stay visible then.
  const std::string file = slurp(std::string(SOURCE_DIR) + "/assets/VELTROK.FNT");
  ASSERT_EQ(file.size(), 61569u);
  for (int l = 0; l < 26; ++l) {
    int pixels = 0, visible = 0;
    for (int i = 0; i < 2368; ++i) {
      const int b = static_cast<std::uint8_t>(file[l * 2368 + i]);
      // Skips the background and also keeps the PAL2 lookup below within its 32 colours.
      if (b >= 32) continue;
      ++pixels;
      const Rgb c = colour(PAL2, b);
      // Each component stops at 0 instead of going negative: grey 12 becomes 0 and grey 60 becomes
      // 45.
      const Rgb d{std::max(0, c.r - 15), std::max(0, c.g - 15), std::max(0, c.b - 15)};
      if (luma(d) >= 8) ++visible;
    }
    // Sixty percent in whole numbers, with no rounding from a division: a letter of 100 pixels
    // needs 60 visible ones.
    EXPECT_GE(visible * 10, pixels * 6) << "letter " << char('A' + l);
  }
}

}  // namespace
