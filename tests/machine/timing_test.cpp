// Display timing: the retrace bit and the frame rate follow the CRT registers and dot clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "machine/machine.h"
#include "machine/vga.h"
#include "platform/platform.h"
#include "tests/machine/vga_program.h"

namespace {

using namespace vga_program;

constexpr double kNsPerSecond = 1e9;

// The unchained timing entries as a mode-set routine writes them: misc bits, then CRT
// register/value pairs.
struct Entry {
  uint8_t misc;
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
};
const Entry kWidths[4] = {
    {0x00, {{0x00, 0x5F}, {0x01, 0x3F}, {0x02, 0x40}, {0x03, 0xA0}, {0x04, 0x4F}, {0x05, 0x04}}},
    {0x00, {}},
    {0x04, {{0x00, 0x6B}, {0x01, 0x59}, {0x02, 0x5A}, {0x03, 0x8E}, {0x04, 0x5E}, {0x05, 0x8A}}},
    {0x04, {{0x00, 0x6E}, {0x01, 0x5D}, {0x02, 0x5E}, {0x03, 0x91}, {0x04, 0x62}, {0x05, 0x8F}}}};
const Entry kHeights[5] = {
    {0x40,
     {{0x06, 0x62},
      {0x07, 0x0F},
      {0x10, 0x37},
      {0x11, 0x89},
      {0x12, 0x33},
      {0x15, 0x3C},
      {0x16, 0x5C}}},
    {0xC0, {{0x10, 0x88}, {0x11, 0x85}, {0x12, 0x67}, {0x15, 0x6D}, {0x16, 0xBA}}},
    {0x40, {}},
    {0xC0,
     {{0x06, 0x0D},
      {0x07, 0x3E},
      {0x10, 0xEA},
      {0x11, 0xAC},
      {0x12, 0xDF},
      {0x15, 0xE7},
      {0x16, 0x06}}},
    {0xC0,
     {{0x06, 0x62},
      {0x07, 0xF0},
      {0x09, 0x60},
      {0x10, 0x37},
      {0x11, 0x89},
      {0x12, 0x33},
      {0x15, 0x3C},
      {0x16, 0x5C}}}};

int g_width = 1, g_height = 2;
std::vector<pc::Picture> g_pictures;
std::vector<pc::TraceEvent> g_status_reads;

void set_x_mode() {
  const Entry& w = kWidths[g_width];
  const Entry& h = kHeights[g_height];
  BIOS_SET_MODE(0x13);
  OUTW(0x3C4, 0x0604);
  const BYTE misc = w.misc | h.misc | 0x23;
  if (INB(0x3CC) != misc) {
    OUTW(0x3C4, 0x0100);
    OUTB(0x3C2, misc);
    OUTW(0x3C4, 0x0300);
  }
  crtc(0x11, read_crtc(0x11) & 0x7F);
  crtc(0x14, 0x00);
  crtc(0x17, 0xE3);
  for (auto [i, v] : w.pairs) crtc(i, v);
  for (auto [i, v] : h.pairs) crtc(i, v);
}

// Sets the mode, then 13 frame waits; records the pictures and the status reads.
void run_mode(int width, int height) {
  g_width = width;
  g_height = height;
  g_pictures.clear();
  g_status_reads.clear();
  pc::Machine m;
  m.on_retrace = [](const pc::Picture& p) {
    pc::Picture copy = p;
    copy.rgb.clear();
    g_pictures.push_back(copy);
  };
  m.on_trace = [](const pc::TraceEvent& e) {
    if (e.kind == pc::TraceEvent::kIn && e.where == 0x3DA) g_status_reads.push_back(e);
  };
  m.run(+[] {
    set_x_mode();
    for (int i = 0; i < 13; ++i) wait_retrace_end();
    DOS_EXIT(0);
  });
}

TEST(VgaTiming, EveryModeTableEntryGetsItsOwnFrameRateAndRetrace) {
  // Per width: dot clock and character clocks per line; per height: scan lines per frame,
  // visible lines and the retrace in lines (CRT 11h bits 0-3 against the start's low bits).
  const double kClock[4] = {25.175e6, 25.175e6, 28.322e6, 28.322e6};
  const int kChars[4] = {100, 100, 112, 115};
  const int kPixels[4] = {256, 320, 360, 376};
  const int kLines[5] = {356, 449, 449, 527, 612};
  const int kVisible[5] = {308, 360, 400, 480, 564};
  const int kRetraceLines[5] = {2, 13, 2, 2, 2};
  for (int w = 0; w < 4; ++w) {
    for (int h = 0; h < 5; ++h) {
      SCOPED_TRACE(testing::Message() << "width " << w << " height " << h);
      run_mode(w, h);
      const double line_ns = kChars[w] * 8 * kNsPerSecond / kClock[w];
      const double frame_ns = line_ns * kLines[h];
      ASSERT_GE(g_pictures.size(), 12u);
      const pc::Picture& a = g_pictures[g_pictures.size() - 11];
      const pc::Picture& b = g_pictures.back();
      EXPECT_EQ(b.retrace - a.retrace, 10u);
      EXPECT_NEAR(static_cast<double>(b.time_ns - a.time_ns), 10 * frame_ns, 1.0);
      EXPECT_EQ(b.width, kPixels[w]);
      EXPECT_EQ(b.height, kVisible[h]);
      // The last read that saw the retrace begin, and the one that saw it end.
      const auto& reads = g_status_reads;
      ASSERT_GE(reads.size(), 3u);
      const pc::TraceEvent& off = reads.back();
      size_t first_on = reads.size() - 1;
      while (first_on > 0 && (reads[first_on - 1].value & 0x08)) --first_on;
      ASSERT_GT(first_on, 0u);
      const pc::TraceEvent& on = reads[first_on];
      ASSERT_EQ(off.value & 0x08, 0u);
      // The wait sees each edge with the first read made at or after it, as a full busy
      // wait on the 600 ns grid of its reads would.
      EXPECT_GE(on.time_ns, b.time_ns) << "the busy wait sees the retrace once it has begun";
      EXPECT_LT(on.time_ns, b.time_ns + pc::kIoStepNs) << "and within one read of its start";
      EXPECT_NEAR(static_cast<double>(off.time_ns - on.time_ns), kRetraceLines[h] * line_ns,
                  pc::kIoStepNs);
    }
  }
}

TEST(VgaTiming, IntroModeRunsAt70HzOn449LinesAndWaitsCostOneReadPerEdge) {
  run_mode(1, 2);
  ASSERT_GE(g_pictures.size(), 12u);
  const pc::Picture& a = g_pictures[g_pictures.size() - 11];
  const pc::Picture& b = g_pictures.back();
  const double rate = 10 * kNsPerSecond / static_cast<double>(b.time_ns - a.time_ns);
  EXPECT_NEAR(rate, 70.09, 0.005);
  const double line_us = static_cast<double>(b.time_ns - a.time_ns) / 10.0 / 449 / 1000;
  EXPECT_NEAR(line_us, 31.78, 0.005);
  // 13 frame waits back to back: each of their 26 edges costs the few reads that make a
  // busy wait, one that is made just before the edge and one that sees it, where a real
  // frame would take some 23,000 reads.
  EXPECT_LE(g_status_reads.size(), 26u * 11);
  EXPECT_GE(g_status_reads.size(), 26u * 2);
}

TEST(VgaTiming, PowerOnTextModeAndRetraceBitBoundaries) {
  pc::Vga v;
  v.power_on(0);
  EXPECT_FALSE(v.graphics());
  const double line_ns = 100 * 9 * kNsPerSecond / 28.322e6;
  const int64_t start = *v.next_retrace_start(0);
  const int64_t end = *v.next_retrace_edge(start);
  const int64_t next = *v.next_retrace_start(start);
  EXPECT_NEAR(static_cast<double>(start), 412 * line_ns, 1.0);
  EXPECT_NEAR(static_cast<double>(end - start), 2 * line_ns, 1.0);
  EXPECT_NEAR(static_cast<double>(next - start), 449 * line_ns, 1.0);
  EXPECT_EQ(v.status(start - 1) & 0x08, 0);
  EXPECT_EQ(v.status(start) & 0x08, 0x08);
  EXPECT_EQ(v.status(end - 1) & 0x08, 0x08);
  EXPECT_EQ(v.status(end) & 0x08, 0);
  EXPECT_EQ(*v.next_retrace_edge(start - 1), start);

  pc::Picture pic;
  v.scan_out_frame(pic);
  EXPECT_EQ(pic.width, 720);
  EXPECT_EQ(pic.height, 400);
  EXPECT_FALSE(pic.graphics);
  ASSERT_EQ(pic.rgb.size(), 720u * 400 * 3);
  EXPECT_EQ(std::count(pic.rgb.begin(), pic.rgb.end(), 0), 720 * 400 * 3) << "text is black";
}

int64_t g_hook_clock_error = 0;
pc::Machine* g_machine = nullptr;

TEST(VgaTiming, EveryRetraceCrossedProducesItsPictureAtItsTime) {
  g_pictures.clear();
  g_hook_clock_error = 0;
  pc::Machine m;
  g_machine = &m;
  m.on_retrace = [](const pc::Picture& p) {
    g_hook_clock_error += std::llabs(g_machine->now_ns() - p.time_ns);
    pc::Picture copy = p;
    copy.rgb.clear();
    g_pictures.push_back(copy);
  };
  m.run(+[] {
    BIOS_SET_MODE(0x13);
    for (int i = 0; i < 200000; ++i) OUTB(0x80, 0);  // 120 ms of port cycles
    DOS_EXIT(0);
  });
  const double frame_ns = 800.0 * 449 * kNsPerSecond / 25.175e6;
  ASSERT_GE(g_pictures.size(), 8u);
  EXPECT_EQ(g_hook_clock_error, 0) << "the hook sees the clock at the retrace start";
  for (size_t i = 1; i < g_pictures.size(); ++i) {
    EXPECT_EQ(g_pictures[i].retrace, g_pictures[i - 1].retrace + 1);
    EXPECT_NEAR(static_cast<double>(g_pictures[i].time_ns - g_pictures[i - 1].time_ns), frame_ns,
                1.0);
  }
  EXPECT_EQ(
      g_pictures.size(),
      static_cast<size_t>(static_cast<double>(m.now_ns() - g_pictures.front().time_ns) / frame_ns) +
          1);
}

}  // namespace
