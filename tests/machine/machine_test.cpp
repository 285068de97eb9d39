// The machine around the parts: the clock, the trace, the chip's ports, audio, hooks, fuzz.
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "machine/vga.h"
#include "opl2/opl2.h"
#include "platform/platform.h"
#include "tests/machine/vga_program.h"

namespace {

// Filled by the trace hooks and shared between tests, so a test has to clear it before its run.
std::vector<pc::TraceEvent> g_trace;

TEST(MachineClock, PortAccessesCostAStepWordsTwoAndTheTraceSeesEachAccess) {
  g_trace.clear();
  pc::Machine m;
  m.on_trace = [](const pc::TraceEvent& e) { g_trace.push_back(e); };
  m.run(+[] {
    OUTB(0x3C8, 5);
    BIOS_SET_MODE(0x13);
    // A word write sends its low byte to the port and its high byte to the next one: 0Ch selects
    // the register, 7Dh becomes its value. The trace holds this as one event, though it costs two
    // steps.
    OUTW(0x3D4, 0x7D0C);
    VIDEO_FILL(0, 1, 1000);  // costs nothing
    INB(0x3CC);
    DOS_EXIT(0);
  });
  ASSERT_EQ(g_trace.size(), 5u);
  const auto& t = g_trace;
  EXPECT_EQ(t[0].kind, pc::TraceEvent::kOut);
  EXPECT_EQ(t[0].where, 0x3C8);
  EXPECT_EQ(t[0].value, 5u);
  // An event carries the time before its own cost is added, so the first one is at 0 and each
  // later one shows the sum of those before it.
  EXPECT_EQ(t[0].time_ns, 0);
  EXPECT_EQ(t[1].kind, pc::TraceEvent::kBios);
  EXPECT_EQ(t[1].where, 0x1000);
  EXPECT_EQ(t[1].value, 0x13u);
  EXPECT_EQ(t[1].time_ns, pc::kIoStepNs);
  EXPECT_EQ(t[2].kind, pc::TraceEvent::kOutWord);
  EXPECT_EQ(t[2].value, 0x7D0Cu);
  EXPECT_EQ(t[2].time_ns, pc::kIoStepNs + pc::kServiceNs);
  EXPECT_EQ(t[3].kind, pc::TraceEvent::kIn);
  EXPECT_EQ(t[3].value, 0x63u) << "mode 13h's misc value";
  EXPECT_EQ(t[3].time_ns, 3 * pc::kIoStepNs + pc::kServiceNs) << "the word counted twice";
  EXPECT_EQ(t[4].kind, pc::TraceEvent::kDos);
  EXPECT_EQ(t[4].where, 0x4C);
  EXPECT_EQ(t[4].time_ns, 4 * pc::kIoStepNs + pc::kServiceNs);
  EXPECT_EQ(m.vga().crtc(0x0C), 0x7D) << "the word's high byte reached the data port";
}

TEST(MachineTrace, DosCallsShowTheirValueOrFFFFFFFFWhenTheyFail) {
  g_trace.clear();
  pc::Machine m;  // the working directory holds no file of that name
  // Hooks run for each kind of event; keeping just the DOS ones lets the list be compared index by
  // index.
  m.on_trace = [](const pc::TraceEvent& e) {
    if (e.kind == pc::TraceEvent::kDos) g_trace.push_back(e);
  };
  m.run(+[] {
    WORD segment = 0, handle = 0;
    DOS_ALLOC(0xFFFF, &segment);  // more than the pool
    DOS_ALLOC(16, &segment);
    DOS_FREE(0x0123);  // never given out
    DOS_FREE(segment);
    DOS_OPEN("NO_SUCH.FIL", 0, &handle);
    DOS_CLOSE(77);  // never opened
    DOS_EXIT(3);
  });
  const uint32_t kFailed = 0xFFFFFFFF;
  // Pairs of DOS function number and traced value: 48h allocates, 49h frees, 3Dh opens, 3Eh closes
  // and 4Ch exits. A successful allocation shows the paragraphs asked for, 16, not the segment it
  // got.
  const std::pair<uint16_t, uint32_t> expected[] = {
      {0x48, kFailed}, {0x48, 16},      {0x49, kFailed}, {0x49, 0},
      {0x3D, kFailed}, {0x3E, kFailed}, {0x4C, 3}};
  ASSERT_EQ(g_trace.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_trace[i].where, expected[i].first);
    // For this call the test fixes only that the value is not the failure mark; the 0 in the table
    // is not compared.
    if (i == 3) {
      EXPECT_NE(g_trace[i].value, kFailed) << "the block just given out is freed";
    } else {
      EXPECT_EQ(g_trace[i].value, expected[i].second);
    }
  }
}

TEST(MachineRun, HookCanStopTheRunAndNoMachineIsActiveAfterwards) {
  pc::Machine m;
  int frames = 0;
  m.on_retrace = [&](const pc::Picture&) {
    // Throwing Stop from a hook is the way out of a program that never returns. run() catches it
    // and returns its code.
    if (++frames == 3) throw pc::Stop{42};
  };
  EXPECT_EQ(m.run(+[] {
    for (;;) OUTB(0x80, 0);
  }),
            42);
  EXPECT_EQ(frames, 3);
  // The active machine must be cleared when the run ends by an exception as well. The run after it
  // shows that the same machine can be started again.
  EXPECT_THROW(pc::Machine::active(), std::logic_error);
  EXPECT_EQ(m.run(+[] {}), 0) << "returning from the entry ends with code 0";
}

// The chip's timer test, as a program finds an AdLib: status 00h, then timer 1 overflowed.
uint8_t g_status[2];

// The reads after the index and after the data let time pass for the chip. One call takes 1 + 6 +
// 1 + 35 = 43 port steps.
void write_opl(uint8_t reg, uint8_t value) {
  OUTB(0x388, reg);
  for (int i = 0; i < 6; ++i) INB(0x389);
  OUTB(0x389, value);
  for (int i = 0; i < 35; ++i) INB(0x389);
}

// Register 04h first masks both timers (60h), then clears their flags (80h). Timer 1 is loaded
// with FFh, one tick of 80 us before overflow, and 21h starts it with timer 2 masked. The 120 us
// wait covers that tick. Altogether this makes six register writes.
void detect() {
  write_opl(0x04, 0x60);
  write_opl(0x04, 0x80);
  g_status[0] = INB(0x388);
  write_opl(0x02, 0xFF);
  write_opl(0x04, 0x21);
  for (int i = 0; i < 200; ++i) OUTB(0x80, 0);  // 120 us
  g_status[1] = INB(0x388);
  write_opl(0x04, 0x60);
  write_opl(0x04, 0x80);
  DOS_EXIT(0);
}

// The chip gives one sample per 72 master clocks, and a part sample is dropped. The product needs
// 128 bits: at 3.58 MHz a signed 64-bit one would overflow after about 43 minutes.
uint64_t samples_until(int64_t ns) {
  return static_cast<uint64_t>(static_cast<__int128>(ns) * int64_t{opl2::kMasterClock} /
                               72'000'000'000);
}

struct OplWrite {
  int64_t ns;
  uint8_t reg, value;
};

TEST(MachineOpl, ChipAnswersTheTimerTestAndWritesArriveAtTheirTime) {
  std::vector<OplWrite> writes;
  pc::Machine m;
  m.on_opl_write = [&](int64_t ns, uint8_t reg, uint8_t value) {
    writes.push_back({ns, reg, value});
  };
  m.run(detect);
  // Only the top three bits carry the interrupt and timer flags. C0h in the second reading means
  // an interrupt with timer 1 expired and timer 2 not.
  EXPECT_EQ(g_status[0] & 0xE0, 0x00);
  EXPECT_EQ(g_status[1] & 0xE0, 0xC0);
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[2].reg, 0x02);
  EXPECT_EQ(writes[2].value, 0xFF);
  // A register write: index, 6 reads, data, 35 reads.
  EXPECT_EQ(writes[0].ns, 7 * pc::kIoStepNs);
  // Between two data writes lie the first write itself, 35 reads, the next index and 6 reads: 43
  // steps.
  EXPECT_EQ(writes[1].ns - writes[0].ns, 43 * pc::kIoStepNs);

  std::vector<int16_t> audio;
  m.take_audio(audio);
  EXPECT_EQ(audio.size(), samples_until(m.now_ns()));
  m.take_audio(audio);
  EXPECT_EQ(audio.size(), samples_until(m.now_ns())) << "nothing new without time passing";
}

TEST(MachineOpl, WithoutACardThePortsFloatAndAudioIsSilence) {
  pc::Options options;
  options.sound_card = false;
  pc::Machine m(options);
  int writes = 0;
  m.on_opl_write = [&](int64_t, uint8_t, uint8_t) { ++writes; };
  m.run(detect);
  EXPECT_EQ(g_status[0], 0xFF);
  EXPECT_EQ(g_status[1], 0xFF);
  EXPECT_EQ(writes, 0);
  // Starts with three samples that are not silence, to show that take_audio() adds to the end and
  // keeps what is there.
  std::vector<int16_t> audio(3, 5);
  m.take_audio(audio);
  const uint64_t expected = samples_until(m.now_ns());
  ASSERT_EQ(audio.size(), 3 + expected);
  EXPECT_EQ(audio[2], 5) << "appended, not replaced";
  EXPECT_EQ(std::count(audio.begin() + 3, audio.end(), 0), static_cast<long>(expected));
}

// Random values to every port, with reads between: no fault, and every picture whole.
uint32_t g_seed;
// Written by the retrace hook and checked after each run, hence reset for each seed.
size_t g_pictures_seen;
bool g_sizes_right;

TEST(MachineFuzz, RandomPortTrafficNeverLeavesTheMachinesMemory) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    g_seed = seed;
    g_pictures_seen = 0;
    g_sizes_right = true;
    pc::Machine m;
    m.on_retrace = [](const pc::Picture& p) {
      ++g_pictures_seen;
      if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) g_sizes_right = false;
    };
    m.run(+[] {
      std::mt19937 rng(g_seed);
      BIOS_SET_MODE(0x13);
      OUTW(0x3C4, 0x0604);
      for (int i = 0; i < 40000; ++i) {
        const uint32_t r = rng();
        // A quarter of the draws aim at the 27 ports from 3C0h to 3DAh, the rest at any port up to
        // 3FFh, so the video ports are hit often without leaving the others out.
        const WORD port = (r & 3) == 0 ? static_cast<WORD>(0x3C0 + (r >> 2) % 27)
                                       : static_cast<WORD>((r >> 2) & 0x3FF);
        const BYTE value = static_cast<BYTE>(rng());
        switch ((r >> 12) % 4) {
          case 0:
            OUTB(port, value);
            break;
          case 1:
            OUTW(port, static_cast<WORD>(rng()));
            break;
          case 2:
            // Random reads leave out the status port; it is read in pairs further down instead.
            if (port != 0x3DA) INB(port);
            break;
          default:
            // A CRT register by index, to reach every addressing combination often.
            vga_program::crtc(static_cast<uint8_t>(rng() % 0x19), value);
            break;
        }
        // Happens 41 times in a run, at i = 0, 997 and so on up to 39880.
        if (i % 997 == 0) {
          VIDEO_FILL(static_cast<WORD>(rng()), value, static_cast<WORD>(rng()));
          INB(0x3DA);
          INB(0x3DA);
        }
      }
      DOS_EXIT(0);
    });
    EXPECT_TRUE(g_sizes_right) << "seed " << seed;
    // Without this the size check could pass merely because no picture was ever produced.
    EXPECT_GT(g_pictures_seen, 0u) << "seed " << seed;
  }
}

TEST(MachineFuzz, ScanOutStaysInsideThePlanesForAnyAddressing) {
  pc::Vga v;
  v.power_on(0);
  v.set_mode(0x13, 0);
  std::mt19937 rng(7);
  pc::Picture pic;
  for (int i = 0; i < 60; ++i) {
    // These registers set the picture's size, row height, start address, row offset, addressing
    // mode and split line, so random values combine freely in how scan-out walks through memory.
    for (uint8_t reg : {0x01, 0x07, 0x09, 0x0C, 0x0D, 0x12, 0x13, 0x14, 0x17, 0x18}) {
      v.out(0x3D4, reg, 0);
      v.out(0x3D5, static_cast<uint8_t>(rng()), 0);
    }
    v.out(0x3C4, 0x04, 0);
    v.out(0x3C5, static_cast<uint8_t>(rng()), 0);
    v.out(0x3C4, 0x01, 0);
    // The mask keeps bit 5 clear, which on a VGA turns the screen off.
    v.out(0x3C5, static_cast<uint8_t>(rng() & 0x1F), 0);
    v.scan_out_frame(pic);
    ASSERT_EQ(pic.rgb.size(), static_cast<size_t>(pic.width) * pic.height * 3);
    // The width register is 8 bits wide and holds the character count less one, so at most 256
    // characters, here of up to 4 pixels. The visible height is a 10-bit value, hence 1024 lines.
    ASSERT_LE(pic.width, 256 * 4);
    ASSERT_LE(pic.height, 1024);
  }
}

}  // namespace
