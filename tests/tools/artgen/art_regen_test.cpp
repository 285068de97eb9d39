// The committed art is what the generator makes: run it again and compare every byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tools/artgen/art.h"

namespace {

// The check is not fatal: a file that does not open fails the test with its path, and the empty
// text it gives still goes into the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ArtGenerator, RemakesTheCommittedFilesByteForByte) {
  const artgen::ArtSet art = artgen::make_art("/usr/share/fonts/truetype/dejavu");
  const std::string art_dir = std::string(SOURCE_DIR) + "/demo/art/";
  const struct {
    const char* name;
    const artgen::Bytes* bytes;
  } incs[] = {{"logo.inc", &art.logo},
              {"pal.inc", &art.pal},
              {"pal2.inc", &art.pal2},
              {"balls.inc", &art.balls},
              {"ballpal.inc", &art.ballpal}};
  // The tables are compared as text, so spacing and line breaks count too; the font below is
  // compared as raw bytes.
  for (const auto& f : incs)
    EXPECT_EQ(artgen::to_inc(*f.bytes), slurp(art_dir + f.name))
        << f.name << " differs from what the generator makes";
  const std::string font = slurp(std::string(SOURCE_DIR) + "/assets/VELTROK.FNT");
  EXPECT_EQ(std::string(art.font.begin(), art.font.end()), font)
      << "VELTROK.FNT differs from what the generator makes";
}

TEST(ArtGenerator, IncTextListsTheBytesSixteenToALine) {
  artgen::Bytes b(18);
  // 17 * 15 = 255, so the values reach the largest byte without wrapping. The two bytes past
  // sixteen make a short last line, which ends without a comma.
  for (int i = 0; i < 18; ++i) b[i] = std::uint8_t(i * 15);
  EXPECT_EQ(artgen::to_inc(b),
            "0,15,30,45,60,75,90,105,120,135,150,165,180,195,210,225,\n240,255\n");
}

TEST(ArtGenerator, PlanarRowsHoldEachPlaneAsOneRun) {
  // Two rows of 8 pixels: pixel x of a row is byte x / 4 of the run of plane x % 4.
  artgen::Bytes chunky(16);
  for (int i = 0; i < 16; ++i) chunky[i] = std::uint8_t(i);
  // Pixel 5 is in plane 1 (5 % 4), byte 1 of its run (5 / 4); with runs of 2 bytes it lands at 1 *
  // 2 + 1 = 3.
  const artgen::Bytes planar = artgen::to_planar(chunky, 8, 2);
  EXPECT_EQ(planar, (artgen::Bytes{0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15}));
  EXPECT_EQ(artgen::from_planar(planar, 8, 2), chunky);
}

}  // namespace
