// The driver on the emulated PC: whole runs of START (each in a child process, since the
// intro's state is global and lives for one run), the logo copy, the remap and PAL3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "modex2/modex2.h"
#include "tests/support/process.h"

namespace {

using pc::TraceEvent;

// ---- Results from a child process ----------------------------------------------------------

struct Writer {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void block(const std::vector<uint8_t>& b) {
    u32(static_cast<uint32_t>(b.size()));
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
};

struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  uint32_t u32() {
    if (at + 4 > bytes.size()) throw std::runtime_error("short result");
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(bytes[at++]) << (8 * i);
    return v;
  }
  uint64_t u64() {
    uint64_t lo = u32();
    return lo | static_cast<uint64_t>(u32()) << 32;
  }
  std::vector<uint8_t> block() {
    uint32_t n = u32();
    if (at + n > bytes.size()) throw std::runtime_error("short result");
    std::vector<uint8_t> b(bytes.begin() + at, bytes.begin() + at + n);
    at += n;
    return b;
  }
};

// Runs `work` in a forked child and hands back what it returned (through the child's
// standard output).
std::vector<uint8_t> InChild(const std::function<std::vector<uint8_t>()>& work) {
  const test_process::Result child = test_process::run_forked([&] {
    const std::vector<uint8_t> out = work();
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 2;
  });
  EXPECT_EQ(child.code, 0) << "child status " << child.status << "\n" << child.err;
  return std::vector<uint8_t>(child.out.begin(), child.out.end());
}

// ---- A whole run ---------------------------------------------------------------------------

// kOpl: a chip register write (where = register, value = data); kDac: a DAC write index;
// kCells: after a frame's drawing, the ball frame that each meter cell of the drawn page shows
// (value = four nibbles, meter 0 lowest; 15 where the cell holds no frame of BALLS).
enum Kind : uint32_t { kStart, kMask, kDos, kBios, kOpl, kDac, kCells };

struct Event {
  uint32_t kind, where, value, retrace;
};

struct Frame {
  uint32_t retrace;
  uint32_t latched;             // start address latched at this retrace, shown in the next picture
  std::vector<uint64_t> lines;  // one hash per scan line of the picture; empty in text mode
};

struct WholeRun {
  int code = -1;
  std::vector<Event> events;
  std::vector<Frame> frames;
  std::vector<uint8_t> planes;  // all four planes when the frame loop began (empty if never)
  std::vector<uint8_t> logo;    // LOGO after the run
  std::vector<uint8_t> dac;     // the DAC's 768 bytes when the slide-in began
  bool graphics_at_end = true;
  int keys_left = -1;
};

struct RunSetup {
  std::filesystem::path dir = SOURCE_DIR "/assets";
  bool sound_card = true;
  int key_after_checks = -1;  // press one key once this many keystroke checks were made
  int keys_in_slide_in = 0;   // keys pressed at the first retrace of the slide-in
};

// Which frame of BALLS each meter cell of the page at `page` holds, as four nibbles.
uint32_t CellFrames(const pc::Vga& vga, uint16_t page) {
  uint32_t frames = 0;
  for (int meter = 0; meter < 4; meter++) {
    uint32_t found = 15;
    for (int f = 0; f < 10 && found == 15; f++) {
      bool same = true;
      for (int i = 0; i < 704 && same; i++) {
        const int row = i / 32, plane = i / 8 % 4, b = i % 8;
        const uint16_t offset = static_cast<uint16_t>(page + 80 * (52 + row) + 21 + 11 * meter + b);
        same = vga.plane(plane, offset) == BALLS[704 * f + i];
      }
      if (same) found = static_cast<uint32_t>(f);
    }
    frames |= found << (4 * meter);
  }
  return frames;
}

uint64_t Hash(const uint8_t* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

std::vector<uint8_t> RunStart(const RunSetup& setup) {
  pc::Options options;
  options.dir = setup.dir;
  options.sound_card = setup.sound_card;
  pc::Machine m(options);
  WholeRun run;
  uint32_t retraces = 0;
  int key_checks = 0;
  bool key_pressed = false, slide_started = false, slide_keys_done = false;
  int page1_shows = 0;
  uint16_t start_high = 0;
  uint32_t last_start = 0;
  int opl_register = -1;
  int starts_since_key = -1;  // start offsets set since the key was read (-1: not yet read)
  m.on_trace = [&](const TraceEvent& e) {
    if (e.kind == TraceEvent::kOutWord && e.where == 0x3D4 && (e.value & 0xFF) == 0x0C) {
      start_high = static_cast<uint16_t>(e.value & 0xFF00);
    } else if (e.kind == TraceEvent::kOutWord && e.where == 0x3D4 && (e.value & 0xFF) == 0x0D) {
      const uint32_t offset = start_high | (e.value >> 8);
      // In the play-out each start offset after the first two follows a frame's drawing in
      // page 0.
      if (starts_since_key >= 0 && ++starts_since_key >= 3) {
        run.events.push_back({kCells, 0, CellFrames(m.vga(), 0), retraces});
      }
      run.events.push_back({kStart, 0x3D4, offset, retraces});
      last_start = offset;
      if (offset == 3200 && !slide_started) {
        for (int c = 0; c < 256; c++)
          for (int k = 0; k < 3; k++) run.dac.push_back(m.vga().dac(static_cast<uint8_t>(c), k));
      }
      if (offset == 3200) slide_started = true;
      if (offset == 32000 && ++page1_shows == 2) {  // the first pass of the frame loop
        const pc::Vga& vga = m.vga();
        run.planes.resize(4 * pc::Vga::kPlaneSize);
        for (int p = 0; p < 4; p++) {
          for (int o = 0; o < pc::Vga::kPlaneSize; o++) {
            run.planes[p * pc::Vga::kPlaneSize + o] = vga.plane(p, static_cast<uint16_t>(o));
          }
        }
      }
    } else if (e.kind == TraceEvent::kOutWord && e.where == 0x3C4 && (e.value & 0xFF) == 0x02) {
      run.events.push_back({kMask, 0x3C4, e.value >> 8, retraces});
    } else if (e.kind == TraceEvent::kOut && e.where == 0x388) {
      opl_register = static_cast<int>(e.value & 0xFF);
    } else if (e.kind == TraceEvent::kOut && e.where == 0x389 && opl_register >= 0) {
      run.events.push_back({kOpl, static_cast<uint32_t>(opl_register), e.value & 0xFF, retraces});
    } else if (e.kind == TraceEvent::kOut && e.where == 0x3C8) {
      run.events.push_back({kDac, 0x3C8, e.value & 0xFF, retraces});
    } else if (e.kind == TraceEvent::kDos || e.kind == TraceEvent::kBios) {
      if (e.kind == TraceEvent::kBios && e.where == 0x1601) {
        // The pass has drawn the page that is not shown.
        const uint16_t drawn = static_cast<uint16_t>(last_start == 32000 ? 0 : 32000);
        run.events.push_back({kCells, drawn, CellFrames(m.vga(), drawn), retraces});
      }
      if (e.kind == TraceEvent::kDos && e.where == 0x49 && starts_since_key >= 2) {
        run.events.push_back({kCells, 0, CellFrames(m.vga(), 0), retraces});
      }
      run.events.push_back({e.kind == TraceEvent::kDos ? kDos : kBios, e.where, e.value, retraces});
      if (e.kind == TraceEvent::kBios && e.where == 0x1601) key_checks++;
      if (e.kind == TraceEvent::kBios && e.where == 0x1600) starts_since_key = 0;
    }
  };
  m.on_retrace = [&](const pc::Picture& picture) {
    retraces++;
    Frame frame{retraces, m.vga().latched_start_address(), {}};
    if (picture.graphics) {
      const size_t line = static_cast<size_t>(picture.width) * 3;
      for (int y = 0; y < picture.height; y++) {
        frame.lines.push_back(Hash(picture.rgb.data() + y * line, line));
      }
    }
    run.frames.push_back(std::move(frame));
    if (slide_started && !slide_keys_done) {
      for (int i = 0; i < setup.keys_in_slide_in; i++) m.press_key(0x39, ' ');
      slide_keys_done = true;
    }
    if (setup.key_after_checks >= 0 && !key_pressed && key_checks >= setup.key_after_checks) {
      m.press_key(0x1C, 0x0D);
      key_pressed = true;
    }
    if (retraces > 2000) throw pc::Stop{99};  // a run that never ends
  };
  run.code = m.run(START);
  run.logo.assign(LOGO, LOGO + sizeof LOGO);
  run.graphics_at_end = m.vga().graphics();
  run.keys_left = m.keyboard().count();

  Writer w;
  w.u32(static_cast<uint32_t>(run.code));
  w.u32(static_cast<uint32_t>(run.events.size()));
  for (const Event& e : run.events) {
    w.u32(e.kind);
    w.u32(e.where);
    w.u32(e.value);
    w.u32(e.retrace);
  }
  w.u32(static_cast<uint32_t>(run.frames.size()));
  for (const Frame& f : run.frames) {
    w.u32(f.retrace);
    w.u32(f.latched);
    w.u32(static_cast<uint32_t>(f.lines.size()));
    for (uint64_t h : f.lines) w.u64(h);
  }
  w.block(run.planes);
  w.block(run.logo);
  w.block(run.dac);
  w.u32(run.graphics_at_end);
  w.u32(static_cast<uint32_t>(run.keys_left));
  return w.bytes;
}

WholeRun WholeRunInChild(const RunSetup& setup) {
  const std::vector<uint8_t> bytes = InChild([&] { return RunStart(setup); });
  WholeRun run;
  if (bytes.empty()) return run;
  Reader r{bytes};
  run.code = static_cast<int>(r.u32());
  run.events.resize(r.u32());
  for (Event& e : run.events) e = {r.u32(), r.u32(), r.u32(), r.u32()};
  run.frames.resize(r.u32());
  for (Frame& f : run.frames) {
    f.retrace = r.u32();
    f.latched = r.u32();
    f.lines.resize(r.u32());
    for (uint64_t& h : f.lines) h = r.u64();
  }
  run.planes = r.block();
  run.logo = r.block();
  run.dac = r.block();
  run.graphics_at_end = r.u32() != 0;
  run.keys_left = static_cast<int>(r.u32());
  return run;
}

std::vector<Event> OfKind(const WholeRun& run, Kind kind) {
  std::vector<Event> out;
  for (const Event& e : run.events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::vector<uint32_t> Values(const std::vector<Event>& events) {
  std::vector<uint32_t> out;
  for (const Event& e : events) out.push_back(e.value);
  return out;
}

// A DOS call as "DOS 48", a BIOS call as "BIOS 1000 13" (service, then its argument).
std::string Call(const Event& e) {
  char text[32];
  if (e.kind == kDos) {
    std::snprintf(text, sizeof text, "DOS %02X", e.where);
  } else {
    std::snprintf(text, sizeof text, "BIOS %04X %02X", e.where, e.value & 0xFF);
  }
  return text;
}

// The DOS and BIOS calls of a run, without the keystroke checks.
std::vector<std::string> Calls(const WholeRun& run) {
  std::vector<std::string> out;
  for (const Event& e : run.events) {
    if ((e.kind == kDos || e.kind == kBios) && !(e.kind == kBios && e.where == 0x1601)) {
      out.push_back(Call(e));
    }
  }
  return out;
}

int CountBios(const WholeRun& run, uint32_t service) {
  int n = 0;
  for (const Event& e : run.events) n += e.kind == kBios && e.where == service;
  return n;
}

// Every start offset the run sets, for `passes` passes of the frame loop.
std::vector<uint32_t> ExpectedStartOffsets(int passes) {
  std::vector<uint32_t> v = {32000};
  for (uint32_t n = 40; n >= 1; n--) v.push_back(80 * n);
  v.push_back(0);
  for (int i = 0; i < passes; i++) v.push_back(i % 2 == 0 ? 32000 : 0);
  v.push_back(0);
  for (uint32_t k = 0; k <= 132; k++) v.push_back(80 * k);
  return v;
}

uint8_t Plane(const WholeRun& run, int plane, uint32_t offset) {
  return run.planes[plane * pc::Vga::kPlaneSize + offset];
}

// One whole run shared by the timeline tests: a key once the frame loop has checked six times.
const WholeRun& TimelineRun() {
  static const WholeRun run = [] {
    RunSetup setup;
    setup.key_after_checks = 6;
    return WholeRunInChild(setup);
  }();
  return run;
}

int Passes(const WholeRun& run) {
  return CountBios(run, 0x1601);
}

TEST(Start, StartOffsetsFollowSlideInRampLoopAndPlayOut) {
  const WholeRun& run = TimelineRun();
  ASSERT_EQ(run.code, 0);
  const int passes = Passes(run);
  ASSERT_GE(passes, 6);
  const std::vector<Event> starts = OfKind(run, kStart);
  EXPECT_EQ(Values(starts), ExpectedStartOffsets(passes));
  ASSERT_EQ(starts.size(), ExpectedStartOffsets(passes).size());
  EXPECT_EQ(starts.back().value, 10560u);

  // One frame per slide-in step; 0 follows 80 without a wait; the ramp lines take 80 frames;
  // then one frame per pass and per play-out step.
  for (size_t i = 2; i <= 40; i++) EXPECT_EQ(starts[i].retrace, starts[i - 1].retrace + 1) << i;
  EXPECT_EQ(starts[41].retrace, starts[40].retrace);
  EXPECT_EQ(starts[42].retrace, starts[41].retrace + 80);
  for (size_t i = 43; i < starts.size(); i++) {
    EXPECT_EQ(starts[i].retrace, starts[i - 1].retrace + 1) << "start offset " << i;
  }
}

TEST(Start, ServicesInOrderAndTextModeAtTheEnd) {
  const WholeRun& run = TimelineRun();
  ASSERT_EQ(run.code, 0);
  const std::vector<std::string> expected = {"DOS 48", "DOS 3D",       "DOS 3F",
                                             "DOS 3E", "BIOS 1000 13", "BIOS 1600 0D",
                                             "DOS 49", "BIOS 1000 03", "DOS 4C"};
  EXPECT_EQ(Calls(run), expected);
  EXPECT_FALSE(run.graphics_at_end);
  EXPECT_EQ(run.keys_left, 0);
}

TEST(Start, ShownFramesSlideTheLogoInThenAlternatePages) {
  const WholeRun& run = TimelineRun();
  ASSERT_EQ(run.code, 0);
  const int passes = Passes(run);
  // The start address each retrace latched, from the slide-in's first step on.
  std::vector<uint32_t> latched;
  size_t first = 0;
  while (first < run.frames.size() && run.frames[first].latched != 3200) first++;
  ASSERT_LT(first, run.frames.size());
  for (size_t i = first; i < run.frames.size(); i++) latched.push_back(run.frames[i].latched);
  std::vector<uint32_t> expected;
  for (uint32_t n = 40; n >= 2; n--) expected.push_back(80 * n);  // 80 is replaced at once
  for (int i = 0; i < 80; i++) expected.push_back(0);
  for (int i = 0; i < passes; i++) expected.push_back(i % 2 == 0 ? 32000 : 0);
  for (uint32_t k = 0; k <= 132; k++) expected.push_back(k == 0 ? 0 : 80 * (k - 1));
  ASSERT_GE(latched.size(), expected.size());
  latched.resize(expected.size());
  EXPECT_EQ(latched, expected);

  // The pictures: each slide-in step moves the picture down by one row of three scan lines.
  const Frame& black = run.frames[first + 1];  // shows start 3200: rows 40-172, nothing drawn yet
  ASSERT_EQ(black.lines.size(), 400u);
  for (uint64_t h : black.lines) EXPECT_EQ(h, black.lines[0]);
  // The last step goes from 160 to 0: two rows.
  for (size_t step = 1; step < 40; step++) {
    const Frame& before = run.frames[first + step];
    const Frame& after = run.frames[first + step + 1];
    ASSERT_EQ(after.lines.size(), 400u);
    const int shift = step < 39 ? 3 : 6;
    for (int y = shift; y < 400; y++) {
      ASSERT_EQ(after.lines[y], before.lines[y - shift]) << "step " << step << " line " << y;
    }
  }
  const Frame& logo_in_place = run.frames[first + 40];  // start 0
  for (int row = 0; row < 133; row++) {
    EXPECT_EQ(logo_in_place.lines[3 * row], logo_in_place.lines[3 * row + 1]);
    EXPECT_EQ(logo_in_place.lines[3 * row], logo_in_place.lines[3 * row + 2]);
  }
  int logo_lines = 0;
  for (int y = 0; y < 120; y++) logo_lines += logo_in_place.lines[y] != black.lines[0];
  EXPECT_GT(logo_lines, 60);
}

TEST(Start, BothPagesHoldLogoAndRampLinesWhenTheLoopBegins) {
  const WholeRun& run = TimelineRun();
  ASSERT_EQ(run.planes.size(), 4u * pc::Vga::kPlaneSize);
  for (uint32_t page : {0u, 32000u}) {
    SCOPED_TRACE(page);
    for (int p = 0; p < 4; p++) {
      for (uint32_t row = 0; row < 40; row++) {
        for (uint32_t b = 0; b < 80; b++) {
          ASSERT_EQ(Plane(run, p, page + 80 * row + b), run.logo[320 * row + 80 * p + b])
              << "plane " << p << " row " << row << " byte " << b;
        }
      }
      for (uint32_t i = 0; i < 80; i++) {
        const uint8_t colour = static_cast<uint8_t>(i < 60 ? i : 60);
        EXPECT_EQ(Plane(run, p, page + 3360 + i), colour) << "upper line byte " << i;
        EXPECT_EQ(Plane(run, p, page + 10639 - i), colour) << "lower line byte " << 79 - i;
      }
      for (uint32_t row : {40u, 41u, 43u, 51u, 74u, 84u, 123u, 131u}) {
        for (uint32_t b = 0; b < 80; b++) ASSERT_EQ(Plane(run, p, page + 80 * row + b), 0);
      }
    }
  }
}

TEST(Start, MapMaskForTheLogosThenAllPlanesForTheRampLines) {
  const WholeRun& run = TimelineRun();
  const std::vector<Event> masks = OfKind(run, kMask);
  ASSERT_GE(masks.size(), 322u);
  EXPECT_EQ(masks[0].value, 0x0Fu);  // the mode set's clear
  for (size_t i = 0; i < 320; i++) {
    ASSERT_EQ(masks[1 + i].value, 1u << (i % 4)) << i;
  }
  EXPECT_EQ(masks[321].value, 0x0Fu);
  // The first logo goes in before the slide-in, the second after it, the ramp mask after that.
  const std::vector<Event> starts = OfKind(run, kStart);
  EXPECT_LE(masks[160].retrace, starts[1].retrace);
  EXPECT_GE(masks[161].retrace, starts[41].retrace);
  EXPECT_LT(masks[321].retrace, starts[42].retrace);
}

// A longer run for the per-frame work: forty passes of the frame loop, then the play-out.
const WholeRun& LongRun() {
  static const WholeRun run = [] {
    RunSetup setup;
    setup.key_after_checks = 39;
    return WholeRunInChild(setup);
  }();
  return run;
}

// The events of each frame from the first pass of the frame loop to the last frame of the
// play-out, each from its start offset up to the next one (the last up to the font's free).
// The play-out's first start offset, set before its frames begin, has no frame of its own.
std::vector<std::vector<Event>> FramesOfWork(const WholeRun& run) {
  std::vector<size_t> starts;
  size_t free_at = run.events.size();
  for (size_t i = 0; i < run.events.size(); i++) {
    if (run.events[i].kind == kStart) starts.push_back(i);
    if (run.events[i].kind == kDos && run.events[i].where == 0x49) free_at = i;
  }
  const size_t passes = static_cast<size_t>(Passes(run));
  std::vector<std::vector<Event>> frames;
  if (starts.size() != 42 + passes + 1 + 133) return frames;
  starts.push_back(free_at);
  for (size_t s = 42; s + 1 < starts.size(); s++) {
    if (s == 42 + passes) continue;  // the play-out's start offset 0
    frames.emplace_back(run.events.begin() + starts[s], run.events.begin() + starts[s + 1]);
  }
  return frames;
}

std::vector<Event> OplWrites(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.kind == kOpl) out.push_back(e);
  }
  return out;
}

// The blanket reset: zero to 00h-F3h in ascending order, then BDh = C0h.
bool IsReset(const std::vector<Event>& writes, size_t from) {
  if (writes.size() < from + 245) return false;
  for (uint32_t r = 0; r <= 0xF3; r++) {
    if (writes[from + r].where != r || writes[from + r].value != 0) return false;
  }
  return writes[from + 244].where == 0xBD && writes[from + 244].value == 0xC0;
}

TEST(Start, EachFrameDrawsTheBandThenTicksThenDrawsAndLowersTheMeters) {
  const WholeRun& run = LongRun();
  ASSERT_EQ(run.code, 0);
  std::vector<std::vector<Event>> frames = FramesOfWork(run);
  const int passes = Passes(run);
  ASSERT_EQ(frames.size(), static_cast<size_t>(passes) + 133);
  ASSERT_LT(frames.size(), 700u);  // the scroller stays in plain mode all along
  // The loop's last pass drew page 1, so the play-out's drawing into page 0 is its own.
  ASSERT_EQ(passes % 2, 0);

  // The last frame ends with the reset at exit, after its meters; set those writes aside.
  std::vector<Event>& last = frames.back();
  size_t last_mask = 0;
  for (size_t i = 0; i < last.size(); i++) {
    if (last[i].kind == kMask) last_mask = i;
  }
  std::vector<Event> tail(last.begin() + last_mask + 1, last.end());
  ASSERT_TRUE(IsReset(OplWrites(tail), 0)) << "the chip is reset after the last frame";
  ASSERT_EQ(OplWrites(tail).size(), 245u);
  last.erase(std::remove_if(last.begin() + last_mask + 1, last.end(),
                            [](const Event& e) { return e.kind == kOpl; }),
             last.end());

  // The levels as a note sets them and every fourth frame lowers them, counted from the first
  // pass; the meters must show each frame's levels after its tick and before its decay, in the
  // page not shown during the loop and in page 0 during the play-out.
  int level[4] = {0, 0, 0, 0};
  int row_frames_with_notes[2] = {0, 0};  // in the loop, in the play-out
  for (size_t f = 0; f < frames.size(); f++) {
    const int frame = static_cast<int>(f) + 1;
    const bool playout = frame > passes;
    SCOPED_TRACE(testing::Message() << (playout ? "play-out frame " : "pass ")
                                    << (playout ? frame - passes - 1 : frame));
    const std::vector<Event>& events = frames[f];
    std::vector<uint32_t> masks;
    size_t cells = events.size();
    bool keyed[4] = {false, false, false, false};
    int opl = 0;
    for (size_t i = 0; i < events.size(); i++) {
      const Event& e = events[i];
      if (e.kind == kMask) {
        masks.push_back(e.value);
      } else if (e.kind == kOpl) {
        opl++;
        // The tick comes between the band (four map-mask changes) and the meters.
        ASSERT_EQ(masks.size(), 4u);
        if (e.where >= 0xB0 && e.where <= 0xB3 && (e.value & 0x20)) keyed[e.where - 0xB0] = true;
      } else if (e.kind == kCells) {
        ASSERT_EQ(cells, events.size()) << "one look at the meters per frame";
        ASSERT_EQ(masks.size(), 4u + 352u) << "the meters are drawn before the key is polled";
        cells = i;
      }
    }
    // Band: one mask per plane; meters: one per plane, row and meter (4 x 22 x 4).
    ASSERT_EQ(masks.size(), 4u + 352u);
    for (size_t i = 0; i < masks.size(); i++) ASSERT_EQ(masks[i], 1u << (i % 4)) << i;
    ASSERT_LT(cells, events.size());
    EXPECT_EQ(opl % 14, 0);
    if (frame % 8 != 0) {
      EXPECT_EQ(opl, 0) << "a row is played only on every eighth tick";
    } else if (opl > 0) {
      row_frames_with_notes[playout]++;
    }
    for (int c = 0; c < 4; c++) {
      if (keyed[c]) level[c] = 9;
      EXPECT_EQ(events[cells].value >> (4 * c) & 15, static_cast<uint32_t>(9 - level[c]))
          << "meter " << c;
    }
    if (frame % 4 == 0) {
      for (int& l : level) l = l > 0 ? l - 1 : 0;
    }
  }
  EXPECT_GT(row_frames_with_notes[0], 2);
  EXPECT_GT(row_frames_with_notes[1], 4);
}

TEST(Start, PalettesThenChipTestAndResetAtStartAndTheResetAgainAtExit) {
  RunSetup without;
  without.sound_card = false;
  without.key_after_checks = 2;
  const WholeRun& with_card = LongRun();
  const WholeRun without_card = WholeRunInChild(without);
  const std::vector<std::pair<uint32_t, uint32_t>> detection = {
      {0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF}, {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
  for (const WholeRun* run : {&with_card, &without_card}) {
    const bool card = run == &with_card;
    SCOPED_TRACE(card ? "with a sound card" : "without a sound card");
    ASSERT_EQ(run->code, 0);
    size_t slide_in = 0;
    while (slide_in < run->events.size() &&
           !(run->events[slide_in].kind == kStart && run->events[slide_in].value == 3200))
      slide_in++;
    ASSERT_LT(slide_in, run->events.size());
    const std::vector<Event> before(run->events.begin(), run->events.begin() + slide_in);

    // PAL from colour 0, PAL2 from 223, BALLPAL from 64, before the chip is touched.
    std::vector<uint32_t> dac_firsts;
    size_t last_dac = 0, first_opl = before.size();
    for (size_t i = 0; i < before.size(); i++) {
      if (before[i].kind == kDac) {
        dac_firsts.push_back(before[i].value);
        last_dac = i;
      }
      if (before[i].kind == kOpl && first_opl == before.size()) first_opl = i;
    }
    EXPECT_EQ(dac_firsts, (std::vector<uint32_t>{0, 223, 64}));
    EXPECT_LT(last_dac, first_opl);
    ASSERT_EQ(run->dac.size(), 768u);
    for (int i = 0; i < 768; i++) {
      const int colour = i / 3;
      const uint8_t want = colour >= 223 && colour <= 254 ? PAL2[i - 3 * 223]
                           : colour >= 64 && colour <= 94 ? BALLPAL[i - 3 * 64]
                                                          : PAL[i];
      ASSERT_EQ(run->dac[i], want) << "colour " << colour << " component " << i % 3;
    }

    // The chip test, then the reset only when a chip answered.
    const std::vector<Event> start_writes = OplWrites(before);
    ASSERT_EQ(start_writes.size(), card ? 6u + 245u : 6u);
    for (size_t i = 0; i < detection.size(); i++) {
      EXPECT_EQ(start_writes[i].where, detection[i].first) << i;
      EXPECT_EQ(start_writes[i].value, detection[i].second) << i;
    }
    if (card) {
      EXPECT_TRUE(IsReset(start_writes, 6));
    }

    // At the end, with or without a chip: the reset, then the font's block goes back.
    const std::vector<Event> all = OplWrites(run->events);
    ASSERT_GE(all.size(), 245u);
    EXPECT_TRUE(IsReset(all, all.size() - 245));
    size_t free_at = 0;
    for (size_t i = 0; i < run->events.size(); i++) {
      if (run->events[i].kind == kDos && run->events[i].where == 0x49) free_at = i;
    }
    size_t last_opl = 0;
    for (size_t i = 0; i < run->events.size(); i++) {
      if (run->events[i].kind == kOpl) last_opl = i;
    }
    EXPECT_LT(last_opl, free_at);
  }
}

TEST(Start, KeyBeforeTheFrameLoopGivesExactlyOnePass) {
  RunSetup setup;
  setup.keys_in_slide_in = 2;
  const WholeRun run = WholeRunInChild(setup);
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(Passes(run), 1);
  EXPECT_EQ(CountBios(run, 0x1600), 1);
  EXPECT_EQ(Values(OfKind(run, kStart)), ExpectedStartOffsets(1));
  EXPECT_EQ(run.keys_left, 1);  // only the key that ended the loop was read
}

TEST(Start, WithoutTheFontTheScreenStaysInTextMode) {
  char dir[] = "/tmp/driver_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  RunSetup setup;
  setup.dir = dir;
  const WholeRun run = WholeRunInChild(setup);
  std::filesystem::remove(dir);
  EXPECT_EQ(run.code, 0);
  const std::vector<std::string> expected = {"DOS 48", "DOS 3D", "DOS 49", "BIOS 1000 03",
                                             "DOS 4C"};
  EXPECT_EQ(Calls(run), expected);
  EXPECT_TRUE(OfKind(run, kStart).empty());
  EXPECT_FALSE(run.graphics_at_end);
}

TEST(Start, WithoutASoundCardThePictureIsTheSame) {
  RunSetup with_card;
  with_card.key_after_checks = 3;
  RunSetup without_card = with_card;
  without_card.sound_card = false;
  const WholeRun a = WholeRunInChild(with_card);
  const WholeRun b = WholeRunInChild(without_card);
  ASSERT_EQ(a.code, 0);
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(Values(OfKind(a, kStart)), Values(OfKind(b, kStart)));
  // The frames from the slide-in on; the chip test before it may take different times.
  auto from_slide_in = [](const WholeRun& run) {
    std::vector<std::vector<uint64_t>> pictures;
    bool on = false;
    for (const Frame& f : run.frames) {
      on = on || f.latched == 3200;
      if (on) pictures.push_back(f.lines);
    }
    return pictures;
  };
  const auto pa = from_slide_in(a), pb = from_slide_in(b);
  EXPECT_GT(pa.size(), 250u);
  EXPECT_TRUE(pa == pb);
}

// ---- The logo copy, the remap and PAL3 ----------------------------------------------------

std::vector<TraceEvent> g_events;
bool g_recording = false;

void DrawBothLogos() {
  _SET_X_MODE(0x0201);
  VIDEO_FILL(0, 0x77, 0xFFFF);  // rows that the copy must replace, and rows it must not touch
  g_recording = true;
  DRAW_LOGO(0);
  DRAW_LOGO(32000);
  g_recording = false;
  DOS_EXIT(0);
}

TEST(DrawLogo, TwoPagesGetIdenticalRowsAndPlane3StaysSelected) {
  pc::Machine m;
  m.on_trace = [](const TraceEvent& e) {
    if (g_recording) g_events.push_back(e);
  };
  ASSERT_EQ(m.run(DrawBothLogos), 0);
  ASSERT_EQ(g_events.size(), 320u);  // nothing but map-mask writes
  for (size_t i = 0; i < g_events.size(); i++) {
    ASSERT_EQ(g_events[i].kind, TraceEvent::kOutWord);
    ASSERT_EQ(g_events[i].where, 0x3C4);
    ASSERT_EQ(g_events[i].value, (0x100u << (i % 4)) | 0x02) << i;
  }
  const pc::Vga& vga = m.vga();
  EXPECT_EQ(vga.seq(0x02), 0x08);
  for (int p = 0; p < 4; p++) {
    for (uint16_t row = 0; row < 40; row++) {
      for (uint16_t b = 0; b < 80; b++) {
        const uint8_t want = LOGO[320 * row + 80 * p + b];
        ASSERT_EQ(vga.plane(p, 80 * row + b), want) << p << " " << row << " " << b;
        ASSERT_EQ(vga.plane(p, 32000 + 80 * row + b), want) << p << " " << row << " " << b;
      }
    }
    EXPECT_EQ(vga.plane(p, 3200), 0x77);   // row 40 of page 0
    EXPECT_EQ(vga.plane(p, 31999), 0x77);  // just before page 1
    EXPECT_EQ(vga.plane(p, 35200), 0x77);  // row 40 of page 1
  }
}

TEST(RemapAssets, LogoAndBallValueRules) {
  // Planted values at the start of each array, the compiled-in pixels everywhere else.
  const std::vector<uint8_t> planted = {0, 1, 33, 62, 63, 64, 100, 127, 128, 200, 254, 255};
  const std::vector<uint8_t> ball_planted = {0, 1, 30, 100, 191, 192, 255};
  const std::vector<uint8_t> bytes = InChild([&] {
    std::copy(planted.begin(), planted.end(), LOGO);
    std::copy(ball_planted.begin(), ball_planted.end(), BALLS);
    Writer w;
    w.block(std::vector<uint8_t>(LOGO, LOGO + sizeof LOGO));
    w.block(std::vector<uint8_t>(BALLS, BALLS + sizeof BALLS));
    REMAP_ASSETS();
    w.block(std::vector<uint8_t>(LOGO, LOGO + sizeof LOGO));
    w.block(std::vector<uint8_t>(BALLS, BALLS + sizeof BALLS));
    return w.bytes;
  });
  ASSERT_FALSE(bytes.empty());
  Reader r{bytes};
  const std::vector<uint8_t> logo_before = r.block(), balls_before = r.block();
  const std::vector<uint8_t> logo_after = r.block(), balls_after = r.block();
  ASSERT_EQ(logo_after.size(), 12800u);
  ASSERT_EQ(balls_after.size(), 7040u);

  const std::vector<uint8_t> planted_after = {0, 1, 33, 62, 63, 0, 0, 0, 128, 200, 254, 0};
  EXPECT_EQ(std::vector<uint8_t>(logo_after.begin(), logo_after.begin() + 12), planted_after);
  const std::vector<uint8_t> balls_planted_after = {64, 65, 94, 164, 255, 0, 63};
  EXPECT_EQ(std::vector<uint8_t>(balls_after.begin(), balls_after.begin() + 7),
            balls_planted_after);

  // The compiled-in logo: background 255 turns black, the picture keeps 1-62, row 0 is black.
  for (size_t i = planted.size(); i < logo_after.size(); i++) {
    const uint8_t before = logo_before[i];
    ASSERT_EQ(logo_after[i], before == 255 ? 0 : before) << i;
    ASSERT_LE(logo_after[i], 62) << i;
    if (i < 320) {
      ASSERT_EQ(logo_after[i], 0) << i;  // row 0 is background
    }
  }
  for (size_t i = ball_planted.size(); i < balls_after.size(); i++) {
    ASSERT_EQ(balls_after[i], static_cast<uint8_t>(balls_before[i] + 64)) << i;
  }
}

TEST(Palettes, Pal3IsPal2FifteenLevelsDarkerFlooredAtBlack) {
  bool some_floored = false, some_lowered = false;
  for (int i = 0; i < 96; i++) {
    const int want = PAL2[i] >= 15 ? PAL2[i] - 15 : 0;
    EXPECT_EQ(PAL3[i], want) << "byte " << i;
    some_floored = some_floored || (PAL2[i] > 0 && PAL2[i] < 15);
    some_lowered = some_lowered || PAL2[i] > 15;
  }
  EXPECT_TRUE(some_floored && some_lowered);  // the table exercises both sides of the rule
}

}  // namespace
