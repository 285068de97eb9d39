// Flip mode: the row table's structure, its regeneration, and the flip output on the VGA.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "modex2/modex2.h"
#include "tests/demo/scroller_harness.h"
#include "tests/support/process.h"

using namespace scroller_test;

namespace {

// Expected run length for each step k of a quarter turn, used both for frames 0-44 (k = f) and
// frames 90-134 (k = f - 90).
constexpr int kN[45] = {35, 34, 34, 34, 34, 34, 34, 34, 34, 32, 32, 32, 32, 30, 30,
                        30, 28, 28, 28, 26, 26, 24, 24, 24, 22, 22, 20, 20, 18, 18,
                        16, 14, 14, 12, 12, 10, 8,  8,  6,  6,  4,  2,  2,  1,  1};

// A frame is 37 bytes: byte r names the band row shown at output row r, and 0xFF leaves that
// output row black.
const BYTE* Frame(int f) {
  return FLIPTAB + 37 * f;
}

struct TableRun {
  int start = -1;
  std::vector<int> rows;
};

// Collects the bytes of a frame that are not 0xFF. A gap inside the run is reported but does not
// stop the scan, and start stays -1 when the frame is all 0xFF.
TableRun RunOf(int f) {
  TableRun run;
  for (int r = 0; r < 37; ++r) {
    const BYTE v = Frame(f)[r];
    if (v == 0xFF) continue;
    if (run.start < 0) run.start = r;
    EXPECT_EQ(r, run.start + int(run.rows.size())) << "frame " << f << ": the run is broken";
    run.rows.push_back(v);
  }
  return run;
}

std::vector<int> Reversed(std::vector<int> v) {
  return {v.rbegin(), v.rend()};
}

TEST(FlipTable, EveryFrameHasTheShapeOfTheTurn) {
  for (int f = 0; f < 180; ++f) EXPECT_EQ(Frame(f)[36], 0xFF) << f;
  // The turn wraps after frame 177, so frame 178 must repeat frame 0.
  EXPECT_EQ(std::memcmp(Frame(178), Frame(0), 37), 0);
  for (int r = 0; r < 36; ++r) EXPECT_EQ(Frame(179)[r], r + 1);

  for (int f = 0; f < 178; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const TableRun run = RunOf(f);
    const int n = int(run.rows.size());
    const bool upright = f <= 44 || f >= 135;
    // Frame 89 is the exception: all of rows 35 down to 0, with 18 and 19 included, so the rules
    // below cannot apply to it.
    if (f == 89) {
      EXPECT_EQ(run.start, 0);
      EXPECT_EQ(run.rows, Reversed([] {
                  std::vector<int> v;
                  for (int i = 0; i < 36; ++i) v.push_back(i);
                  return v;
                }()));
      continue;
    }
    // No band row twice, rows 18 and 19 never, increasing when upright and decreasing else.
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(run.rows[i] != 18 && run.rows[i] != 19);
      if (i > 0) {
        EXPECT_EQ(run.rows[i] > run.rows[i - 1], upright) << i;
      }
    }
    // Maps frames 0-44 and 90-134 to 0-44. The others give -1 and are checked as mirrors of these.
    const int quarter_k = f <= 44 ? f : (f >= 90 && f <= 134 ? f - 90 : -1);
    if (quarter_k >= 0) {
      EXPECT_EQ(n, kN[quarter_k]);
      EXPECT_EQ(run.start, 17 - n / 2);
      const bool a = f <= 44;
      // Block sizes: the part that leads the run, then the other part.
      int lead = 0;
      while (lead < n && (a ? run.rows[lead] <= 17 : run.rows[lead] >= 20)) ++lead;
      int expected_lead;
      // Worked example: frame 30 has n = 16, so 9 rows from 0-17 lead and 7 from 20-36 follow. At
      // n = 35 both parts are complete, 18 and 17 rows.
      if (a) {
        expected_lead = n == 35 ? 18 : n / 2 + 1;
      } else {
        // Here rows 36-20 lead, and there are just 17 of them, so n = 34 has to use n / 2; n / 2 +
        // 1 would ask for 18.
        expected_lead = n == 35 ? 17 : (n <= 16 ? n / 2 + 1 : n / 2);
      }
      EXPECT_EQ(lead, std::min(expected_lead, n));
      EXPECT_EQ(run.rows[0], a ? 0 : 36);
    } else {
      // Frames 45-88 mirror 43-0, and frames 135-177 mirror 133-91. The mirror axis is output row
      // 17, so an even run moves down by one: frame 30 fills rows 9-24, its partner 58 fills
      // 10-25.
      const int partner = f <= 88 ? 88 - f : 268 - f;
      const TableRun p = RunOf(partner);
      EXPECT_EQ(run.rows, Reversed(p.rows));
      EXPECT_EQ(run.start, p.start + (n % 2 == 0 ? 1 : 0));
    }
  }
  EXPECT_EQ(std::memcmp(Frame(90), Frame(88), 37), 0);
  // Around the edge-on position a single row is left, at output row 17: band row 0 in the first
  // half of the turn, 36 in the second.
  for (int f : {43, 44, 45, 133, 134, 135}) {
    const TableRun run = RunOf(f);
    EXPECT_EQ(run.start, 17) << f;
    EXPECT_EQ(run.rows, std::vector<int>{f < 90 ? 0 : 36}) << f;
  }
}

TEST(FlipTable, SixFramesInFull) {
  // Both ends are included, and it counts down when from is greater than to.
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
    return v;
  };
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    int frame, start;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {0, 0, cat(range(0, 17), range(20, 36))},
      {30, 9, {0, 1, 4, 6, 8, 10, 12, 14, 16, 23, 25, 27, 29, 31, 33, 36}},
      {44, 17, {0}},
      {89, 0, range(35, 0)},
      {120, 9, {36, 35, 32, 30, 28, 26, 24, 22, 20, 13, 11, 9, 7, 5, 3, 0}},
      {134, 17, {36}},
  };
  for (const Case& c : cases) {
    const TableRun run = RunOf(c.frame);
    EXPECT_EQ(run.start, c.start) << c.frame;
    EXPECT_EQ(run.rows, c.rows) << c.frame;
  }
}

TEST(FlipTable, TheGeneratorMakesTheCommittedTableAgain) {
  const std::string out = std::string(BINARY_DIR) + "/fliptab_again.inc";
  const test_process::Result made = test_process::run({FLIPTAB_TOOL, out});
  ASSERT_EQ(made.code, 0) << made.err;
  // Binary mode keeps the comparison byte for byte. A file that cannot be opened gives an empty
  // string, so the committed text is checked for being non-empty before the two are compared.
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string committed = slurp(std::string(SOURCE_DIR) + "/demo/art/fliptab.inc");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(slurp(out), committed);
  std::remove(out.c_str());
}

constexpr WORD kPage = 0;

// Pixel x of a band row lies in the buffer for plane x % 4, at byte x / 4 of a 160-byte row. For
// example, x = 167 is byte 41 in SCROLLBUFFER4.
BYTE BandPixel(int r, int x) {
  BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
  return buffers[x % 4][160 * r + x / 4];
}

bool DacHolds(pc::Machine& m, const BYTE* palette) {
  for (int c = 0; c < 32; ++c)
    for (int k = 0; k < 3; ++k)
      if (m.vga().dac(223 + c, k) != palette[3 * c + k]) return false;
  return true;
}

// Fills 37 rows of 160 bytes with values from 1 to 250. Zero never occurs, so a black pixel cannot
// be mistaken for a band pixel, and neighbouring planes and rows differ.
void FillBuffers() {
  BYTE* const buffers[4] = {SCROLLBUFFER1, SCROLLBUFFER2, SCROLLBUFFER3, SCROLLBUFFER4};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 5920; ++i) buffers[k][i] = BYTE(1 + (i * 3 + k * 71 + i / 160) % 250);
}

TEST(FlipOutput, DrawsEachTableFrameClearsRows121And122AndSwitchesPalettes) {
  // If the two palettes were equal, the DAC checks below could not tell them apart.
  ASSERT_NE(std::memcmp(PAL2, PAL3, 96), 0);
  pc::Machine m;
  RunIn(m, [&] {
    ResetScroller();
    HIDDENOFFS = kPage;
    FillBuffers();
    SCROLLTYPE = 1;
    SCROLLPTR = 41;
    WRITEPALETTE(223, 32, PAL2);
    // Three calls more than a full turn, to show CFLIP wrapping from 177 to 0.
    for (int call = 0; call < 178 + 3; ++call) {
      const int f = CFLIP;
      EXPECT_EQ(f, call % 178);
      SCROLLOFFS = call % 2 ? 2 : 0;
      // Sequencer register 2 with mask 0x0F enables all four planes, so the fill reaches every
      // pixel of page rows 84-123. Rows 84 and 123 must keep 0xEE, which shows that the output
      // stays inside rows 85-122.
      OUTW(0x3C4, 0x0F02);
      VIDEO_FILL(kPage + 80 * 84, 0xEE, 80 * 40);
      PRINT_SCROLL_FLIP();
      for (int r = 0; r < 38; ++r) {
        // Page rows 121 and 122 are expected black without asking the table, since r = 37 would
        // already read the next frame.
        const int v = r < 36 ? FLIPTAB[37 * f + r] : 0xFF;
        for (int x = 0; x < 320; ++x) {
          const BYTE want = v == 0xFF ? 0 : BandPixel(v, 4 * SCROLLPTR + SCROLLOFFS + x);
          ASSERT_EQ(Pixel(m, kPage, 85 + r, x), want) << "frame " << f << " row " << r;
        }
      }
      for (int x = 0; x < 320; ++x) {
        ASSERT_EQ(Pixel(m, kPage, 84, x), 0xEE);
        ASSERT_EQ(Pixel(m, kPage, 123, x), 0xEE);
      }
      // PAL3 from the moment CFLIP becomes 44 until it becomes 132.
      const bool back = CFLIP >= 44 && CFLIP < 132;
      EXPECT_TRUE(DacHolds(m, back ? PAL3 : PAL2)) << "after frame " << f;
    }
  });
}

TEST(FlipOutput, FlipOnRestartsTheTurnAndFlipOffBringsPal2BackAtOnce) {
  pc::Machine m;
  RunIn(m, [&] {
    ResetScroller();
    HIDDENOFFS = kPage;
    FillBuffers();
    // A flip-on byte in the middle of a turn, with PAL3 loaded: frame 0 next, PAL3 stays.
    WRITEPALETTE(223, 32, PAL3);
    SCROLLTYPE = 1;
    CFLIP = 100;
    CMESS = 160;
    LETTER_WIDTH = 1;
    DRAW_LETTER_PART();
    EXPECT_EQ(SCROLLTYPE, 1);
    EXPECT_EQ(CFLIP, 0);
    EXPECT_TRUE(DacHolds(m, PAL3));
    // Frame 0 drawn: page rows 85-102 band rows 0-17, 103-119 rows 20-36, 120-122 black.
    SCROLLOFFS = 0;
    DO_SCROLLER();
    for (int x = 0; x < 320; ++x) {
      EXPECT_EQ(Pixel(m, kPage, 85, x), BandPixel(0, 4 * SCROLLPTR + x));
      EXPECT_EQ(Pixel(m, kPage, 103, x), BandPixel(20, 4 * SCROLLPTR + x));
      for (int row : {120, 121, 122}) ASSERT_EQ(Pixel(m, kPage, row, x), 0);
    }
    EXPECT_EQ(CFLIP, 1);
    EXPECT_TRUE(DacHolds(m, PAL3));  // still, until the turn reaches 132

    // A flip-off byte at frame 70 of a turn: PAL2 at once, plain output next.
    CFLIP = 70;
    CMESS = 142;
    LETTER_WIDTH = 1;
    DRAW_LETTER_PART();
    EXPECT_EQ(SCROLLTYPE, 0);
    EXPECT_EQ(CFLIP, 0);
    EXPECT_TRUE(DacHolds(m, PAL2));
    OUTW(0x3C4, 0x0F02);
    // Row 122 starts black and row 121 starts as 0xEE: plain output must cover 121 with band row
    // 36 (85 + 36) and leave 122 black.
    VIDEO_FILL(kPage + 80 * 122, 0, 80);
    VIDEO_FILL(kPage + 80 * 121, 0xEE, 80);
    // Taken before the call, so the expectation uses the scroll position the call starts from.
    std::vector<BYTE> row36(320);  // the band's last row as plain output will draw it
    for (int x = 0; x < 320; ++x) row36[x] = BandPixel(36, 4 * SCROLLPTR + SCROLLOFFS + x);
    DO_SCROLLER();
    EXPECT_EQ(CFLIP, 0);  // plain mode does not turn
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(Pixel(m, kPage, 121, x), row36[x]);
      ASSERT_EQ(Pixel(m, kPage, 122, x), 0);
    }
  });
}

}  // namespace
