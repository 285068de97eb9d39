// The ball meters: the frame each level shows, the cells they fill, and the level decay.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "demo/demo.h"
#include "machine/vga.h"
#include "playrout/playrout.h"
#include "tests/playrout/player_harness.h"

namespace player_test {
namespace {

class Meters : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  void TearDown() override { reset_state(); }
};

// Unchained planes, as the intro's mode has them, so each offset reaches one byte a plane.
void unchained() {
  BIOS_SET_MODE(0x13);
  OUTW(0x3C4, 0x0604);
}

constexpr int kCellColumn[4] = {21, 32, 43, 54};

// True when meter `meter`'s cell in the page at `page` holds frame `frame` of BALLS.
::testing::AssertionResult cell_holds(pc::Machine& m, WORD page, int meter, int frame) {
  for (int row = 0; row < 22; row++)
    for (int plane = 0; plane < 4; plane++)
      for (int b = 0; b < 8; b++) {
        uint16_t offset = static_cast<uint16_t>(page + 80 * (52 + row) + kCellColumn[meter] + b);
        uint8_t want = BALLS[704 * frame + 32 * row + 8 * plane + b];
        uint8_t got = m.vga().plane(plane, offset);
        if (got != want)
          return ::testing::AssertionFailure()
                 << "meter " << meter << " frame " << frame << " row " << row << " plane " << plane
                 << " byte " << b << ": " << int(got) << " != " << int(want);
      }
  return ::testing::AssertionSuccess();
}

TEST_F(Meters, BallFramesDifferSoTheChecksMeanSomething) {
  for (int f = 1; f < 10; f++)
    EXPECT_FALSE(std::equal(BALLS, BALLS + 704, BALLS + 704 * f)) << "frame " << f;
}

TEST_F(Meters, EachLevelShowsItsFrameInItsCell) {
  struct Case {
    BYTE levels[4];
    WORD page;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 32000},  // no notes yet: the smallest ball everywhere
      {{9, 1, 5, 0}, 32000},  // 9 the largest, 1 frame 8
      {{3, 9, 9, 2}, 0},      // drawn relative to the hidden page
  };
  for (const Case& c : cases) {
    reset_state();
    std::copy(c.levels, c.levels + 4, VUMETERS);
    HIDDENOFFS = c.page;
    pc::Machine m;
    run(m, [&] {
      unchained();
      DRAW_VU_METERS();
    });
    for (int meter = 0; meter < 4; meter++)
      EXPECT_TRUE(cell_holds(m, c.page, meter, 9 - c.levels[meter]));
    EXPECT_EQ(m.vga().seq(0x02), 0x08);  // plane 3 left selected
    // Nothing around the cells is touched.
    for (int plane = 0; plane < 4; plane++) {
      for (int col = 0; col < 80; col++) {
        EXPECT_EQ(m.vga().plane(plane, static_cast<uint16_t>(c.page + 80 * 51 + col)), 0);
        EXPECT_EQ(m.vga().plane(plane, static_cast<uint16_t>(c.page + 80 * 74 + col)), 0);
      }
      for (int row = 52; row < 74; row++)
        for (int col : {20, 29, 31, 40, 42, 51, 53, 62})
          EXPECT_EQ(m.vga().plane(plane, static_cast<uint16_t>(c.page + 80 * row + col)), 0);
    }
    EXPECT_TRUE(std::equal(c.levels, c.levels + 4, VUMETERS));  // drawing changes no level
  }
}

TEST_F(Meters, MapMaskChangesPlaneByPlaneForEveryRow) {
  std::vector<uint32_t> mask_writes;
  pc::Machine m;
  run(m, unchained);
  m.on_trace = [&](const pc::TraceEvent& e) {
    if (e.kind == pc::TraceEvent::kOutWord && e.where == 0x3C4) mask_writes.push_back(e.value);
  };
  m.run([] {
    DRAW_VU_METERS();
    DOS_EXIT(0);
  });
  ASSERT_EQ(mask_writes.size(), 4u * 22u * 4u);
  for (size_t i = 0; i < mask_writes.size(); i++)
    EXPECT_EQ(mask_writes[i], (0x0100u << (i % 4)) | 0x02u) << i;
}

TEST_F(Meters, LargestThenSmallestLeavesExactlyTheSmallest) {
  pc::Machine m;
  run(m, [] {
    unchained();
    std::fill(VUMETERS, VUMETERS + 4, 9);
    DRAW_VU_METERS();
    std::fill(VUMETERS, VUMETERS + 4, 0);
    DRAW_VU_METERS();
  });
  for (int meter = 0; meter < 4; meter++) EXPECT_TRUE(cell_holds(m, 32000, meter, 9));
}

TEST_F(Meters, LevelsFallByOneOnEveryFourthCall) {
  const BYTE start[9] = {9, 1, 0, 5, 3, 3, 3, 3, 3};
  std::copy(start, start + 9, VUMETERS);
  std::vector<BYTE> expected(start, start + 9);
  for (int call = 1; call <= 48; call++) {
    MOVE_VU_METERS();
    EXPECT_EQ(VUMETERCOUNT, call % 4);
    if (call % 4 == 0)
      for (int c = 0; c < 4; c++) expected[c] = expected[c] ? expected[c] - 1 : 0;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), VUMETERS)) << "call " << call;
  }
  EXPECT_TRUE(std::all_of(VUMETERS, VUMETERS + 4, [](BYTE v) { return v == 0; }));
}

TEST_F(Meters, ANoteSeenThroughTheFrameOrder) {
  // Tick, draw, decay, frame by frame: a note's level 9 is drawn in its own frame, and
  // the smallest ball is back 33 to 36 frames later.
  std::vector<BYTE> drawn;
  VUMETERCOUNT = 2;  // the note lands two frames before a decay step
  for (int frame = 0; frame < 40; frame++) {
    if (frame == 0) VUMETERS[1] = 9;
    drawn.push_back(VUMETERS[1]);
    MOVE_VU_METERS();
  }
  EXPECT_EQ(drawn[0], 9);
  EXPECT_EQ(drawn[1], 9);
  EXPECT_EQ(drawn[2], 8);  // the fourth call comes at the second frame
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 9), 2);
  for (int level = 1; level <= 8; level++)
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), level), 4) << level;
  EXPECT_EQ(std::find(drawn.begin(), drawn.end(), 0) - drawn.begin(), 34);
}

}  // namespace
}  // namespace player_test
