// The VGA's registers, planes and scan-out, driven directly and by programs on the machine.
#include "machine/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/machine/vga_adapter.h"
#include "tests/machine/vga_program.h"

namespace {

using namespace vga_adapter;
using namespace vga_program;

void byte_mode(pc::Vga& v) {
  v.out(0x3D4, 0x17, 0);
  v.out(0x3D5, 0xE3, 0);
  v.out(0x3D4, 0x14, 0);
  v.out(0x3D5, 0x00, 0);
}

TEST(VgaPlanes, WritesReachExactlyTheMaskedPlanesAndWrapAt64K) {
  struct Case {
    const char* what;
    uint16_t offset;
    uint16_t count;
  };
  const Case cases[] = {{"write", 0x1234, 1}, {"copy", 0x0100, 7}, {"fill", 0x8000, 300},
                        {"copy", 0xFFFD, 6},  {"fill", 0xFFFF, 3}, {"write", 0xFFFF, 1},
                        {"copy", 0x0000, 0}};
  std::vector<uint8_t> source(300);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Case& c : cases) {
    for (int mask = 0; mask < 16; ++mask) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << c.offset << " mask " << mask);
      pc::Vga v = unchained_vga();
      map_mask(v, static_cast<uint8_t>(0xF0 | mask));  // the upper bits select nothing
      const std::string what = c.what;
      if (what == "write") v.write(c.offset, 0xA5);
      if (what == "copy") v.copy(c.offset, source.data(), c.count);
      if (what == "fill") v.fill(c.offset, 0x5A, c.count);
      // Expected: the bytes at offset + i (mod 64K) in the masked planes, zero elsewhere.
      std::vector<int> expected(pc::Vga::kPlaneSize, 0);
      for (int i = 0; i < c.count; ++i) {
        const int at = (c.offset + i) & 0xFFFF;
        expected[at] = what == "write" ? 0xA5 : what == "copy" ? source[i] : 0x5A;
      }
      for (int p = 0; p < 4; ++p) {
        const bool selected = (mask >> p) & 1;
        int wrong = 0;
        for (int o = 0; o < pc::Vga::kPlaneSize; ++o) {
          const int want = selected ? expected[o] : 0;
          if (v.plane(p, static_cast<uint16_t>(o)) != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "plane " << p;
      }
    }
  }
}

TEST(VgaPlanes, ModeSetClearsAllPlanesAndChainFourPicksThePlaneByAddress) {
  pc::Vga v = unchained_vga();
  map_mask(v, 0x0F);
  v.fill(0, 0x77, 0xFFFF);
  v.set_mode(0x13, 0);  // chain-4 again, memory cleared
  for (int p = 0; p < 4; ++p) {
    for (int o : {0, 1, 0x7FFF, 0xFFFE}) EXPECT_EQ(v.plane(p, static_cast<uint16_t>(o)), 0);
  }
  v.write(0x0106, 9);  // linear byte 106h: plane 2, plane address 104h
  for (int p = 0; p < 4; ++p) EXPECT_EQ(v.plane(p, 0x0104), p == 2 ? 9 : 0) << p;
  v.set_mode(0x93, 0);  // bit 7: keep memory
  EXPECT_EQ(v.plane(2, 0x0104), 9);
}

TEST(VgaRegisters, CrtWriteProtectionBlocksTimingRegistersExceptLineCompareBit) {
  pc::Vga v = unchained_vga();
  auto write = [&](uint8_t index, uint8_t value) {
    v.out(0x3D4, index, 0);
    v.out(0x3D5, value, 0);
  };
  write(0x11, v.crtc(0x11) | 0x80);
  uint8_t before[8];
  for (int i = 0; i < 8; ++i) before[i] = v.crtc(static_cast<uint8_t>(i));
  for (int i = 0; i < 8; ++i) write(static_cast<uint8_t>(i), static_cast<uint8_t>(~before[i]));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v.crtc(static_cast<uint8_t>(i)), before[i]) << i;
  EXPECT_EQ(v.crtc(0x07), before[7] ^ 0x10) << "only bit 4 of 07h gets through";
  write(0x13, 0x33);  // outside 00h-07h: not protected
  EXPECT_EQ(v.crtc(0x13), 0x33);

  write(0x11, v.crtc(0x11) & 0x7F);
  for (int i = 0; i < 8; ++i) write(static_cast<uint8_t>(i), static_cast<uint8_t>(0x40 + i));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.crtc(static_cast<uint8_t>(i)), 0x40 + i) << i;
}

TEST(VgaRegisters, AttributeFlipFlopAlternatesAndStatusReadResetsIt) {
  pc::Vga v = unchained_vga();
  v.in(0x3DA, 0);
  v.out(0x3C0, 0x33, 0);  // index 13h, display on
  v.out(0x3C0, 0x05, 0);  // its value
  v.out(0x3C0, 0x30, 0);  // next is an index again: 10h
  EXPECT_EQ(v.in(0x3C1, 0), 0x41) << "mode control as mode 13h left it";
  v.out(0x3C0, 0x61, 0);
  EXPECT_EQ(v.attr(0x13), 0x05);
  EXPECT_EQ(v.attr(0x10), 0x61);

  // An index, then a status read: the next write is an index, not data.
  v.out(0x3C0, 0x33, 0);
  v.in(0x3DA, 0);
  v.out(0x3C0, 0x30, 0);
  EXPECT_EQ(v.attr(0x13), 0x05) << "the write after the status read must not be data";
  EXPECT_EQ(v.in(0x3C1, 0), 0x61);
  v.out(0x3C0, 0x41, 0);
  EXPECT_EQ(v.attr(0x10), 0x41);
}

TEST(VgaRegisters, ReadBackOfIndexedRegistersAndMisc) {
  pc::Vga v = unchained_vga();
  EXPECT_EQ(v.in(0x3CC, 0), 0x63);
  v.out(0x3C4, 0x04, 0);
  EXPECT_EQ(v.in(0x3C5, 0), 0x06);
  v.out(0x3CE, 0x05, 0);
  EXPECT_EQ(v.in(0x3CF, 0), 0x40);
  v.out(0x3D4, 0x09, 0);
  EXPECT_EQ(v.in(0x3D5, 0), 0x41);
  v.out(0x3D4, 0x13, 0);
  EXPECT_EQ(v.in(0x3D5, 0), 0x28);
  EXPECT_EQ(v.in(0x3D4, 0), 0x13);
  EXPECT_EQ(v.in(0x3000, 0), 0xFF) << "no device there";
}

TEST(VgaDac, AutoIncrementAfterEveryThirdByteAndSixToEightBitLevels) {
  pc::Vga v = unchained_vga();
  v.out(0x3C8, 254, 0);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7F, 0xC0};  // wraps past 255 to 0
  for (uint8_t b : bytes) v.out(0x3C9, b, 0);
  EXPECT_EQ(v.dac(254, 0), 1);
  EXPECT_EQ(v.dac(254, 2), 3);
  EXPECT_EQ(v.dac(255, 0), 4);
  EXPECT_EQ(v.dac(255, 2), 6);
  EXPECT_EQ(v.dac(0, 0), 7);
  EXPECT_EQ(v.dac(0, 2), 9);
  // Two bytes of colour 1 are in, the third is not: colour 1 is unchanged yet.
  EXPECT_EQ(v.dac(1, 0), 0x00);
  v.out(0x3C9, 0x3E, 0);
  EXPECT_EQ(v.dac(1, 0), 0x3F) << "six bits kept";
  EXPECT_EQ(v.dac(1, 1), 0x00);
  EXPECT_EQ(v.dac(1, 2), 0x3E);

  // The levels as the picture shows them: v x 255 / 63, rounded.
  struct Level {
    uint8_t six, eight;
  };
  const Level levels[] = {{0, 0}, {1, 4}, {31, 125}, {32, 130}, {62, 251}, {63, 255}};
  map_mask(v, 0x0F);
  byte_mode(v);
  const uint8_t row[4] = {10, 11, 12, 13};
  v.copy(0, row, 4);  // top row: pixels 4k to 4k + 3 show colour 10 + k
  for (size_t i = 0; i < std::size(levels); ++i) {
    v.out(0x3C8, static_cast<uint8_t>(10 + i % 4), 0);
    v.out(0x3C9, levels[i].six, 0);
    v.out(0x3C9, levels[i].six, 0);
    v.out(0x3C9, 63 - levels[i].six, 0);
    pc::Picture pic;
    v.scan_out_now(pic);
    const uint8_t* px = &pic.rgb[(i % 4) * 4 * 3];
    EXPECT_EQ(px[0], levels[i].eight) << "level " << int(levels[i].six);
    EXPECT_EQ(px[1], levels[i].eight);
    EXPECT_EQ(px[2], 255 - levels[i].eight) << "63 - v shows as 255 - level";
  }
}

// ---- Scan-out through the machine -----------------------------------------------------------

std::vector<pc::Picture> g_pictures;
uint16_t g_start = 0;
uint8_t g_row_height = 1;

uint8_t pattern(int plane, int offset) {
  return static_cast<uint8_t>(offset * 3 + plane * 71);
}

void draw_pattern() {
  std::vector<uint8_t> bytes(65536);
  for (int p = 0; p < 4; ++p) {
    for (int o = 0; o < 65536; ++o) bytes[o] = pattern(p, o);
    OUTW(0x3C4, static_cast<WORD>((1 << p) << 8 | 0x02));
    VIDEO_COPY(0, bytes.data(), 0xFFFF);
    VIDEO_WRITE(0xFFFF, bytes[0xFFFF]);
  }
}

TEST(VgaScanOut, KnownPlanePatternWithRowHeightThreeAndStartOffset) {
  struct Case {
    uint16_t start;
    uint8_t row_height;
  };
  for (const Case c : {Case{0x1F51, 3}, Case{0xFF10, 3}, Case{0, 3}, Case{123, 1}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " rows of " << int(c.row_height));
    g_pictures.clear();
    g_start = c.start;
    g_row_height = c.row_height;
    pc::Machine m;
    m.on_retrace = [](const pc::Picture& p) { g_pictures.push_back(p); };
    m.run(+[] {
      unchained(g_row_height);
      naming_palette();
      draw_pattern();
      set_start(g_start);
      wait_retrace_end();  // latched at this retrace's start
      wait_retrace_start();
      DOS_EXIT(0);
    });
    ASSERT_GE(g_pictures.size(), 2u);
    const pc::Picture& pic = g_pictures.back();
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 400);
    ASSERT_TRUE(pic.graphics);
    int wrong = 0;
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        const int offset = (c.start + y / c.row_height * 80 + x / 4) & 0xFFFF;
        if (colour_at(pic, x, y) != pattern(x % 4, offset)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(VgaScanOut, StartAddressIsLatchedAtRetraceStartAndShownFromItsEnd) {
  // Row r of the page holds colour r + 1, so a picture's top-left pixel names its start row.
  g_pictures.clear();
  pc::Machine m;
  m.on_retrace = [](const pc::Picture& p) { g_pictures.push_back(p); };
  m.run(+[] {
    unchained(1);
    naming_palette();
    for (int r = 0; r < 200; ++r)
      VIDEO_FILL(static_cast<WORD>(r * 80), static_cast<BYTE>(r + 1), 80);
    wait_retrace_end();
    set_start(80 * 10);    // written during the display: latched at the next retrace start
    wait_retrace_start();  // picture A: still row 0
    set_start(80 * 20);    // written during the retrace, after its latch
    wait_retrace_end();
    wait_retrace_start();  // picture B: row 10 (latched at A's retrace)
    wait_retrace_start();  // picture C: row 20
    DOS_EXIT(0);
  });
  ASSERT_GE(g_pictures.size(), 3u);
  const size_t n = g_pictures.size();
  EXPECT_EQ(colour_at(g_pictures[n - 3], 0, 0), 1);
  EXPECT_EQ(colour_at(g_pictures[n - 2], 0, 0), 11);
  EXPECT_EQ(colour_at(g_pictures[n - 1], 0, 0), 21);
  EXPECT_EQ(colour_at(g_pictures[n - 1], 0, 5), 26) << "one scan line per row";
}

// An access whose virtual time is exactly a retrace start comes after that retrace: the
// frame is scanned out and the start address latched first, and the access belongs to the
// new frame. A start-address write at that instant is latched at the next retrace, not at
// this one. Every access and call costs a multiple of 200 ns, so the program looks ahead for
// a retrace start on that grid and spends the time up to it exactly.
struct Event {
  bool retrace;
  int64_t time_ns;
  uint16_t latched;  // at a retrace: the start address latched there
  int colour;        // at a retrace: the top-left pixel of the picture it hands over
};
std::vector<Event> g_events;
pc::Machine* g_at_instant = nullptr;
int64_t g_instant = -1, g_write_time = -1;

TEST(VgaScanOut, AccessAtTheRetraceStartBelongsToTheNewFrame) {
  g_events.clear();
  g_instant = g_write_time = -1;
  pc::Machine m;
  g_at_instant = &m;
  m.on_retrace = [](const pc::Picture& p) {
    g_events.push_back(
        {true, p.time_ns, g_at_instant->vga().latched_start_address(), colour_at(p, 0, 0)});
  };
  m.on_trace = [](const pc::TraceEvent& e) {
    if (e.kind == pc::TraceEvent::kOut && e.where == 0x3D5)
      g_events.push_back({false, e.time_ns, 0, 0});
  };
  m.run(+[] {
    unchained(1);
    naming_palette();
    for (int r = 0; r < 200; ++r)
      VIDEO_FILL(static_cast<WORD>(r * 80), static_cast<BYTE>(r + 1), 80);
    set_start(0);
    OUTB(0x3D4, 0x0D);  // start address, low byte
    pc::Machine& self = *g_at_instant;
    const int64_t now = self.now_ns();
    int64_t t = now + 100'000;
    for (int frames = 0; frames < 5000 && g_instant < 0; ++frames) {
      t = *self.vga().next_retrace_start(t);
      if ((t - now) % 200 == 0) g_instant = t;
    }
    if (g_instant < 0) DOS_EXIT(1);
    // 10 us calls and 600 ns port writes: 3a + 50b steps of 200 ns, b = 2 x steps mod 3.
    const int64_t steps = (g_instant - now) / 200;
    int64_t calls = steps / 50 - 2;
    while ((calls - 2 * steps) % 3 != 0) --calls;
    for (int64_t i = 0; i < calls; ++i) BIOS_KEY_READY();
    for (int64_t i = 0; i < (steps - 50 * calls) / 3; ++i) OUTB(0x80, 0);
    g_write_time = self.now_ns();
    OUTB(0x3D5, 160);  // row 2
    wait_retrace_start();
    wait_retrace_start();
    DOS_EXIT(0);
  });
  ASSERT_GT(g_instant, 0) << "no retrace start on the 200 ns grid within 5000 frames";
  ASSERT_EQ(g_write_time, g_instant);
  const auto at = std::find_if(g_events.begin(), g_events.end(),
                               [](const Event& e) { return e.retrace && e.time_ns == g_instant; });
  const auto write = std::find_if(g_events.begin(), g_events.end(), [](const Event& e) {
    return !e.retrace && e.time_ns == g_instant;
  });
  ASSERT_NE(at, g_events.end());
  ASSERT_NE(write, g_events.end());
  EXPECT_LT(at - g_events.begin(), write - g_events.begin())
      << "the retrace at that instant is handed over before the write";
  EXPECT_EQ(at->latched, 0) << "latched before the write";
  std::vector<Event> next;  // the retraces after the instant's
  for (auto e = at + 1; e != g_events.end(); ++e)
    if (e->retrace) next.push_back(*e);
  ASSERT_GE(next.size(), 2u);
  EXPECT_EQ(next[0].latched, 160) << "latched at the next retrace";
  EXPECT_EQ(next[0].colour, 1) << "the frame after the instant still shows row 0";
  EXPECT_EQ(next[1].colour, 3) << "and the one after it row 2";
}

TEST(VgaScanOut, StrideDoubleScanAndSplitLine) {
  pc::Vga v = unchained_vga();
  byte_mode(v);
  map_mask(v, 0x0F);
  for (int o = 0; o < 65536; ++o) v.write(static_cast<uint16_t>(o), static_cast<uint8_t>(o / 16));
  v.out(0x3C8, 0, 0);  // a naming palette
  for (int c = 0; c < 256; ++c) {
    v.out(0x3C9, c & 63, 0);
    v.out(0x3C9, static_cast<uint8_t>(c >> 6), 0);
    v.out(0x3C9, 0, 0);
  }
  auto write = [&](uint8_t index, uint8_t value) {
    v.out(0x3D4, index, 0);
    v.out(0x3D5, value, 0);
  };
  write(0x13, 8);     // 16 bytes per row
  write(0x09, 0x80);  // one scan line per row, doubled
  write(0x18, 99);    // split after scan line 99 (bits 8 and 9 clear)
  write(0x07, v.crtc(0x07) & ~0x10);
  write(0x0C, 0x01);  // start 0100h (the next latch takes it)
  pc::Picture pic;
  v.scan_out_frame(pic);
  v.scan_out_frame(pic);
  for (int y : {0, 1, 2, 99, 100, 101, 102, 399}) {
    const int offset = y <= 99 ? 0x100 + (y / 2) * 16 : ((y - 100) / 2) * 16;
    EXPECT_EQ(colour_at(pic, 0, y), (offset / 16) & 0xFF) << "scan line " << y;
  }
}

}  // namespace
