// The display layer on the emulated PC: the mode set's register traffic, the register
// helpers' exact port accesses and the retrace waits' polling.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/vga.h"
#include "modex2/modex2.h"
#include "tests/support/machine_run.h"

namespace {

using pc::TraceEvent;

// ---- A small program around the code under test ------------------------------------------
// The setup runs first, unrecorded; then the body, whose port accesses and calls are kept.
bool g_recording = false;
// Namespace-scope storage shared by the trace callback and RunProgram. It holds the events of one
// run only: RunProgram empties it before starting and copies it into the result at the end.
std::vector<TraceEvent> g_events;

// Result of one RunProgram call. It owns the machine, so a test can still read registers, planes
// and the DAC after the emulated program has ended.
struct ProgramRun {
  std::unique_ptr<pc::Machine> machine;
  std::vector<TraceEvent> events;
  // Stays -1 until run_on hands back the exit code, so a 0 here means the program got as far as
  // its DOS_EXIT(0).
  int code = -1;
};

// `hook` sees every recorded event with the machine, before the next access is made.
ProgramRun RunProgram(std::function<void()> setup, std::function<void()> body,
                      std::function<void(pc::Machine&, const TraceEvent&)> hook = {}) {
  ProgramRun run;
  run.machine = std::make_unique<pc::Machine>();
  pc::Machine& m = *run.machine;
  // Cleared before the run as well as after the body: if an earlier body never came back to clear
  // it, this run's setup would otherwise be recorded.
  g_recording = false;
  g_events.clear();
  // The callback stays installed on the returned machine, while `hook` lives only as long as this
  // call. It checks g_recording first, so with recording off it returns without touching `hook`.
  m.on_trace = [&m, &hook](const TraceEvent& e) {
    if (!g_recording) return;
    g_events.push_back(e);
    if (hook) hook(m, e);
  };
  run.code = test_support::run_on(m, [&] {
    // An empty setup, passed as {}, is skipped here. The body has no such test and must be
    // callable, since calling an empty std::function throws.
    if (setup) setup();
    g_recording = true;
    body();
    // Recording stops before DOS_EXIT, so the exit call does not turn up as a DOS event at the end
    // of the expected lists.
    g_recording = false;
    DOS_EXIT(0);
  });
  run.events = g_events;
  return run;
}

// One access as text: "OUTW 3D4 E317", "IN 3CC 63", "BIOS 1000 13". A status read is shown
// without its value, which depends on the moment.
std::string Describe(const TraceEvent& e) {
  char text[40];
  switch (e.kind) {
    case TraceEvent::kIn:
      // Leaving the value out lets the retrace tests compare each poll with the plain text "IN
      // 3DA", whatever the retrace bit was at that moment.
      if (e.where == 0x3DA) {
        std::snprintf(text, sizeof text, "IN %03X", e.where);
      } else {
        std::snprintf(text, sizeof text, "IN %03X %02X", e.where, e.value & 0xFF);
      }
      break;
    case TraceEvent::kOut:
      std::snprintf(text, sizeof text, "OUT %03X %02X", e.where, e.value & 0xFF);
      break;
    // For an index/data pair the low byte is the register index and the high byte its new value:
    // "OUTW 3D4 E317" puts E3h into CRTC register 17h.
    case TraceEvent::kOutWord:
      std::snprintf(text, sizeof text, "OUTW %03X %04X", e.where, e.value & 0xFFFF);
      break;
    case TraceEvent::kDos:
      std::snprintf(text, sizeof text, "DOS %02X", e.where);
      break;
    case TraceEvent::kBios:
      std::snprintf(text, sizeof text, "BIOS %04X %02X", e.where, e.value & 0xFF);
      break;
  }
  return text;
}

// Keeps the order of the events, so comparing the result with an expected list fails on a missing,
// an extra or a swapped access alike.
std::vector<std::string> Describe(const std::vector<TraceEvent>& events) {
  std::vector<std::string> out;
  for (const TraceEvent& e : events) out.push_back(Describe(e));
  return out;
}

bool AllPlanesZero(const pc::Vga& vga) {
  for (int p = 0; p < 4; p++) {
    // The counter is an int, not a uint16_t, so that it can pass FFFFh and end the loop when a
    // plane is a full 64K.
    for (int offset = 0; offset < pc::Vga::kPlaneSize; offset++) {
      if (vga.plane(p, static_cast<uint16_t>(offset)) != 0) return false;
    }
  }
  return true;
}

// Just before the clear, every byte of every plane is made non-zero behind the program's back,
// so that only the routine's own clear can leave the planes empty.
void DirtyPlanesBeforeClear(pc::Machine& m, const TraceEvent& e) {
  // 0F02h sets the map mask to all four planes and is the last register write of the mode set.
  // Reacting to it means that the writes below reach every plane, and that nothing but the clear
  // follows them.
  if (e.kind == TraceEvent::kOutWord && e.where == 0x3C4 && e.value == 0x0F02) {
    pc::Vga& vga = m.vga();
    vga.fill(0, 0xAA, 0xFFFF);
    // The fill covers FFFFh bytes, offsets 0 to FFFEh; this write adds the last one, FFFFh.
    vga.write(0xFFFF, 0xAA);
  }
}

// ---- _SET_X_MODE --------------------------------------------------------------------------

TEST(SetXMode, StartupModeTouchesOnlyAddressingAndMapMask) {
  // Starts as the wrong answer, so the test cannot pass if the call never stores its result.
  bool failed = true;
  bool dirtied = false;
  ProgramRun run = RunProgram(
      {}, [&] { failed = _SET_X_MODE(0x0201); },
      [&](pc::Machine& m, const TraceEvent& e) {
        // The planes are dirtied first and sampled afterwards, within the same event. `dirtied`
        // thereby proves that the hook fired and that the mask let the fill through to plane 3;
        // without that proof, planes that were empty all along would satisfy AllPlanesZero.
        DirtyPlanesBeforeClear(m, e);
        if (e.kind == TraceEvent::kOutWord && e.value == 0x0F02) {
          dirtied = m.vga().plane(3, 0x1234) == 0xAA;
        }
      });
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(failed);
  // 320 x 400 composes misc 63h, which mode 13h already holds: no reset, no misc write and no
  // timing register.
  const std::vector<std::string> expected = {
      "BIOS 1000 13", "OUTW 3C4 0604", "IN 3CC 63",     "OUT 3D4 11",    "IN 3D5 8E",
      "OUT 3D5 0E",   "OUTW 3D4 0014", "OUTW 3D4 E317", "OUTW 3C4 0F02",
  };
  // The accesses to index 11h clear bit 7, which write-protects CRTC registers 00h-07h: 8Eh is
  // read and 0Eh written back. This mode writes no timing afterwards, so the bit is still clear at
  // the end.
  EXPECT_EQ(Describe(run.events), expected);
  const pc::Vga& vga = run.machine->vga();
  EXPECT_TRUE(dirtied);
  EXPECT_TRUE(AllPlanesZero(vga));
  EXPECT_EQ(vga.seq(0x02), 0x0F);
  EXPECT_EQ(vga.seq(0x04), 0x06);
  EXPECT_EQ(vga.misc(), 0x63);
  EXPECT_EQ(vga.crtc(0x11) & 0x80, 0);  // 00h-07h stay writable after height 2
  EXPECT_EQ(vga.crtc(0x13), 40);        // the stride of mode 13h
}

struct ModeTraffic {
  // Height index in the high byte, width index in the low byte: 0402h is height 4 (564 lines) and
  // width 2 (360 pixels).
  WORD mode;
  std::vector<std::string> expected;
};

// After E317h come the width's entries, CRTC 00h-05h, then the height's, from 06h or 10h upwards.
// The order matters for 11h: each height's value here (89h, ACh, 85h) sets bit 7 again, so 00h-07h
// have to be written before it. Where the misc value changes, the write to 3C2h stands between
// 0100h and 0300h to the sequencer, which hold it in reset and release it again.
TEST(SetXMode, TimingEntriesAreWrittenWidthFirstAfterAFramedMiscWrite) {
  const ModeTraffic cases[] = {
      {0x0402,  // 360 x 564
       {"BIOS 1000 13",  "OUTW 3C4 0604", "IN 3CC 63",     "OUTW 3C4 0100", "OUT 3C2 E7",
        "OUTW 3C4 0300", "OUT 3D4 11",    "IN 3D5 8E",     "OUT 3D5 0E",    "OUTW 3D4 0014",
        "OUTW 3D4 E317", "OUTW 3D4 6B00", "OUTW 3D4 5901", "OUTW 3D4 5A02", "OUTW 3D4 8E03",
        "OUTW 3D4 5E04", "OUTW 3D4 8A05", "OUTW 3D4 6206", "OUTW 3D4 F007", "OUTW 3D4 6009",
        "OUTW 3D4 3710", "OUTW 3D4 8911", "OUTW 3D4 3312", "OUTW 3D4 3C15", "OUTW 3D4 5C16",
        "OUTW 3C4 0F02"}},
      {0x0300,  // 256 x 480
       {"BIOS 1000 13",  "OUTW 3C4 0604", "IN 3CC 63",     "OUTW 3C4 0100", "OUT 3C2 E3",
        "OUTW 3C4 0300", "OUT 3D4 11",    "IN 3D5 8E",     "OUT 3D5 0E",    "OUTW 3D4 0014",
        "OUTW 3D4 E317", "OUTW 3D4 5F00", "OUTW 3D4 3F01", "OUTW 3D4 4002", "OUTW 3D4 A003",
        "OUTW 3D4 4F04", "OUTW 3D4 0405", "OUTW 3D4 0D06", "OUTW 3D4 3E07", "OUTW 3D4 EA10",
        "OUTW 3D4 AC11", "OUTW 3D4 DF12", "OUTW 3D4 E715", "OUTW 3D4 0616", "OUTW 3C4 0F02"}},
      {0x0103,  // 376 x 360
       {"BIOS 1000 13",  "OUTW 3C4 0604", "IN 3CC 63",     "OUTW 3C4 0100", "OUT 3C2 E7",
        "OUTW 3C4 0300", "OUT 3D4 11",    "IN 3D5 8E",     "OUT 3D5 0E",    "OUTW 3D4 0014",
        "OUTW 3D4 E317", "OUTW 3D4 6E00", "OUTW 3D4 5D01", "OUTW 3D4 5E02", "OUTW 3D4 9103",
        "OUTW 3D4 6204", "OUTW 3D4 8F05", "OUTW 3D4 8810", "OUTW 3D4 8511", "OUTW 3D4 6712",
        "OUTW 3D4 6D15", "OUTW 3D4 BA16", "OUTW 3C4 0F02"}},
      {0x0000,  // 256 x 308: composes 63h as well, so the misc write is skipped
       {"BIOS 1000 13",  "OUTW 3C4 0604", "IN 3CC 63",     "OUT 3D4 11",    "IN 3D5 8E",
        "OUT 3D5 0E",    "OUTW 3D4 0014", "OUTW 3D4 E317", "OUTW 3D4 5F00", "OUTW 3D4 3F01",
        "OUTW 3D4 4002", "OUTW 3D4 A003", "OUTW 3D4 4F04", "OUTW 3D4 0405", "OUTW 3D4 6206",
        "OUTW 3D4 0F07", "OUTW 3D4 3710", "OUTW 3D4 8911", "OUTW 3D4 3312", "OUTW 3D4 3C15",
        "OUTW 3D4 5C16", "OUTW 3C4 0F02"}},
  };
  for (const ModeTraffic& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << c.mode);
    bool failed = true;
    ProgramRun run = RunProgram(
        {}, [&] { failed = _SET_X_MODE(c.mode); }, DirtyPlanesBeforeClear);
    EXPECT_FALSE(failed);
    EXPECT_EQ(Describe(run.events), c.expected);
    EXPECT_TRUE(AllPlanesZero(run.machine->vga()));
  }
}

TEST(SetXMode, EveryValidPairSetsItsMiscAndProtectsTimingUnlessHeight400) {
  // Widths 2 and 3 (360 and 376) select the other dot clock through bit 2; the heights choose the
  // sync polarities in bits 6 and 7.
  const BYTE width_clock[4] = {0x00, 0x00, 0x04, 0x04};
  const BYTE height_sync[5] = {0x40, 0xC0, 0x40, 0xC0, 0xC0};
  for (int height = 0; height < 5; height++) {
    for (int width = 0; width < 4; width++) {
      SCOPED_TRACE(testing::Message() << "width " << width << " height " << height);
      const WORD mode = static_cast<WORD>(height << 8 | width);
      // Width 2 with height 4 gives 04h | C0h | 23h = E7h, the value written for mode 0402h above.
      // Widths 0 and 1 with heights 0 and 2 give 63h, so four of the twenty pairs expect neither a
      // misc write nor a reset.
      const BYTE misc = width_clock[width] | height_sync[height] | 0x23;
      ProgramRun run = RunProgram({}, [&] { _SET_X_MODE(mode); });
      const std::vector<std::string> got = Describe(run.events);
      int misc_writes = 0, resets = 0;
      for (const std::string& s : got) {
        // rfind with position 0 can match only at the start of the string, which makes it a prefix
        // test; the value written is left to the check of vga.misc() below.
        misc_writes += s.rfind("OUT 3C2", 0) == 0;
        resets += s == "OUTW 3C4 0100";
      }
      EXPECT_EQ(misc_writes, misc == 0x63 ? 0 : 1);
      EXPECT_EQ(resets, misc == 0x63 ? 0 : 1);
      const pc::Vga& vga = run.machine->vga();
      EXPECT_EQ(vga.misc(), misc);
      // 03h means the sequencer is running: a reset that was begun must also have been ended.
      EXPECT_EQ(vga.seq(0x00), 0x03);
      EXPECT_EQ(vga.seq(0x02), 0x0F);
      EXPECT_EQ(vga.seq(0x04), 0x06);
      EXPECT_EQ(vga.crtc(0x14), 0x00);
      EXPECT_EQ(vga.crtc(0x17), 0xE3);
      // Height 2 has no timing entries, so register 11h keeps the 0Eh that lifted the protection.
      // The other heights load a value with bit 7 set.
      EXPECT_EQ((vga.crtc(0x11) & 0x80) != 0, height != 2);
    }
  }
}

TEST(SetXMode, IndexOutOfRangeTouchesNothing) {
  // 0500h and 0004h are each one past the last valid index, 4 for the height and 3 for the width.
  // FF01h and 01FFh pair a valid half with FFh, which a signed byte comparison would take for -1
  // and let through.
  const WORD modes[] = {0x0500, 0x0004, 0x0504, 0xFF01, 0x01FF, 0xFFFF};
  for (WORD mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode);
    bool failed = false;
    ProgramRun run = RunProgram({}, [&] { failed = _SET_X_MODE(mode); });
    EXPECT_TRUE(failed);
    // The streamed text is evaluated only when the expectation fails, and then the list has an
    // element, so front() is never called on an empty one.
    EXPECT_TRUE(run.events.empty()) << Describe(run.events.front());
    EXPECT_FALSE(run.machine->vga().graphics());  // still the text mode of power-on
  }
}

// ---- Register helpers ---------------------------------------------------------------------

WORD g_result;

// Presets through the ports, so that each helper's read finds a known value.
void Crtc(BYTE index, BYTE value) {
  OUTW(0x3D4, static_cast<WORD>(value << 8 | index));
}
void Graphics(BYTE index, BYTE value) {
  OUTW(0x3CE, static_cast<WORD>(value << 8 | index));
}
void ModeControl(BYTE value) {
  // Reading 3DAh resets the attribute controller's flip-flop, so that the next write to 3C0h is
  // taken as an index and the one after it as data.
  INB(0x3DA);
  // Index 10h, mode control, with bit 5 set as well; with that bit clear the screen would be
  // blanked.
  OUTB(0x3C0, 0x30);
  OUTB(0x3C0, value);
}
void Unprotected() {
  // Bit 7 of 0Eh is clear, so the SET_SPLIT cases can preset register 07h in full.
  Crtc(0x11, 0x0E);
}

// Two colours of three components. The values all differ, so a swapped component would show, and
// they reach 63, the top of the DAC's 6-bit range.
const BYTE kBlock[6] = {1, 2, 3, 61, 62, 63};
BYTE g_full_palette[768];

struct HelperCase {
  const char* name;
  std::function<void()> setup;
  std::function<void()> body;
  std::vector<std::string> expected;
  std::optional<WORD> result = std::nullopt;
};

// SET_WIDTH stores the width divided by 8 in one byte and returns the width that results. 327 / 8
// gives 40 (28h), so 320 comes back; 2048 / 8 = 256 wraps to 0; 2376 / 8 = 297 (129h) is cut to
// 29h, which is 328 pixels. SET_CELLHEIGHT stores the height less one in bits 0-4 of register 09h
// and keeps the upper bits: 41h with height 3 becomes 42h.
TEST(RegisterHelpers, ExactPortAccesses) {
  const HelperCase cases[] = {
      {"SET_WIDTH 320", {}, [] { g_result = SET_WIDTH(320); }, {"OUTW 3D4 2813"}, 320},
      {"SET_WIDTH 327", {}, [] { g_result = SET_WIDTH(327); }, {"OUTW 3D4 2813"}, 320},
      {"SET_WIDTH 2040", {}, [] { g_result = SET_WIDTH(2040); }, {"OUTW 3D4 FF13"}, 2040},
      {"SET_WIDTH 2048", {}, [] { g_result = SET_WIDTH(2048); }, {"OUTW 3D4 0013"}, 0},
      {"SET_WIDTH 2376", {}, [] { g_result = SET_WIDTH(2376); }, {"OUTW 3D4 2913"}, 328},
      {"SET_CELLHEIGHT 3 from 41h",
       [] { Crtc(0x09, 0x41); },
       [] { SET_CELLHEIGHT(3); },
       {"OUT 3D4 09", "IN 3D5 41", "OUT 3D5 42"}},
      {"SET_CELLHEIGHT 1 keeps bits 5-7",
       [] { Crtc(0x09, 0xFF); },
       [] { SET_CELLHEIGHT(1); },
       {"OUT 3D4 09", "IN 3D5 FF", "OUT 3D5 E0"}},
      {"SET_CELLHEIGHT 32",
       [] { Crtc(0x09, 0x00); },
       [] { SET_CELLHEIGHT(32); },
       {"OUT 3D4 09", "IN 3D5 00", "OUT 3D5 1F"}},
      {"SET_CELLHEIGHT 0 is outside 1-32 and spills into bits 5-7",
       [] { Crtc(0x09, 0x40); },
       [] { SET_CELLHEIGHT(0); },
       {"OUT 3D4 09", "IN 3D5 40", "OUT 3D5 FF"}},
      {"LATCH_PLANES", {}, [] { LATCH_PLANES(0x05); }, {"OUTW 3C4 0502"}},
      {"SET_READ_PLANE", {}, [] { SET_READ_PLANE(2); }, {"OUTW 3CE 0204"}},
      {"SET_WRITE_MODE 2",
       [] { Graphics(0x05, 0x41); },
       [] { SET_WRITE_MODE(2); },
       {"OUT 3CE 05", "IN 3CF 41", "OUT 3CF 42"}},
      {"SET_WRITE_MODE 0",
       [] { Graphics(0x05, 0x4B); },
       [] { SET_WRITE_MODE(0); },
       {"OUT 3CE 05", "IN 3CF 4B", "OUT 3CF 48"}},
      {"SET_READ_MODE 1",
       [] { Graphics(0x05, 0x40); },
       [] { SET_READ_MODE(1); },
       {"OUT 3CE 05", "IN 3CF 40", "OUT 3CF 48"}},
      {"SET_READ_MODE uses bit 0 only",
       [] { Graphics(0x05, 0x4B); },
       [] { SET_READ_MODE(2); },
       {"OUT 3CE 05", "IN 3CF 4B", "OUT 3CF 43"}},
      {"SET_START_OFFSET 32000",
       {},
       [] { SET_START_OFFSET(32000); },
       {"OUTW 3D4 7D0C", "OUTW 3D4 000D"}},
      {"SET_START_OFFSET 10560",
       {},
       [] { SET_START_OFFSET(10560); },
       {"OUTW 3D4 290C", "OUTW 3D4 400D"}},
      {"SET_HPP", {}, [] { SET_HPP(5); }, {"IN 3DA", "OUT 3C0 33", "OUT 3C0 05"}},
      {"SET_PPC",
       [] { ModeControl(0x41); },
       [] { SET_PPC(); },
       {"IN 3DA", "OUT 3C0 30", "IN 3C1 41", "OUT 3C0 61"}},
      {"SET_SPLIT 1023",
       [] {
         // The split line is spread over three registers: bits 0-7 in 18h, bit 8 in bit 4 of 07h,
         // bit 9 in bit 6 of 09h. 1023 sets all ten, so starting from zeros shows which bits the
         // helper turns on.
         Unprotected();
         Crtc(0x09, 0x00);
         Crtc(0x07, 0x00);
       },
       [] { SET_SPLIT(1023); },
       {"OUTW 3D4 FF18", "OUT 3D4 09", "IN 3D5 00", "OUT 3D5 40", "OUT 3D4 07", "IN 3D5 00",
        "OUT 3D5 10"}},
      {"SET_SPLIT 256 clears bit 9",
       [] {
         // 256 is 100h: bit 8 goes on (EFh to FFh) and bit 9 off (FFh to BFh). The other bits
         // start as ones, so losing any of them would show.
         Unprotected();
         Crtc(0x09, 0xFF);
         Crtc(0x07, 0xEF);
       },
       [] { SET_SPLIT(256); },
       {"OUTW 3D4 0018", "OUT 3D4 09", "IN 3D5 FF", "OUT 3D5 BF", "OUT 3D4 07", "IN 3D5 EF",
        "OUT 3D5 FF"}},
      {"SET_SPLIT 677 clears bit 8",
       [] {
         // 2A5h is the opposite case: bit 9 goes on (00h to 40h) and bit 8 off (FFh to EFh).
         Unprotected();
         Crtc(0x09, 0x00);
         Crtc(0x07, 0xFF);
       },
       [] { SET_SPLIT(0x2A5); },
       {"OUTW 3D4 A518", "OUT 3D4 09", "IN 3D5 00", "OUT 3D5 40", "OUT 3D4 07", "IN 3D5 FF",
        "OUT 3D5 EF"}},
      {"WRITEPALETTE 0 colours", {}, [] { WRITEPALETTE(5, 0, kBlock); }, {"OUT 3C8 05"}},
      {"WRITEPALETTE 2 colours",
       {},
       [] { WRITEPALETTE(223, 2, kBlock); },
       {"OUT 3C8 DF", "OUT 3C9 01", "OUT 3C9 02", "OUT 3C9 03", "OUT 3C9 3D", "OUT 3C9 3E",
        "OUT 3C9 3F"}},
      {"RESETPLANAR",
       {},
       [] { RESETPLANAR(); },
       {"OUTW 3C4 0604", "OUTW 3D4 0014", "OUTW 3D4 E317"}},
      {"RESETLINEAR",
       {},
       [] { RESETLINEAR(); },
       {"OUTW 3C4 0E04", "OUTW 3D4 4014", "OUTW 3D4 A317"}},
      {"DO16",
       {},
       [] { DO16(); },
       {"OUTW 3CE 0005", "IN 3DA", "OUT 3C0 30", "OUT 3C0 21", "IN 3DA", "OUT 3C0 33",
        "OUT 3C0 00"}},
      {"DO256",
       {},
       [] { DO256(); },
       {"OUTW 3CE 4005", "IN 3DA", "OUT 3C0 30", "OUT 3C0 61", "IN 3DA", "OUT 3C0 33",
        "OUT 3C0 00"}},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // None of the cases expects this value, so a body that did not store its result would be
    // noticed.
    g_result = 0xBEEF;
    ProgramRun run = RunProgram(c.setup, c.body);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(Describe(run.events), c.expected);
    if (c.result) {
      EXPECT_EQ(g_result, *c.result);
    }
  }
}

// Runs several helpers on one machine. SET_CELLHEIGHT and SET_SPLIT both read, change and write
// back register 09h, so each has to leave the other's bits alone.
TEST(RegisterHelpers, RegistersHoldTheirNewValues) {
  ProgramRun run = RunProgram(
      [] {
        _SET_X_MODE(0x0201);
        ModeControl(0x41);
      },
      [] {
        SET_WIDTH(320);
        SET_CELLHEIGHT(3);
        SET_START_OFFSET(32000);
        SET_SPLIT(1023);
        SET_PPC();
      });
  const pc::Vga& vga = run.machine->vga();
  EXPECT_EQ(vga.crtc(0x13), 0x28);
  EXPECT_EQ(vga.crtc(0x09), 0x42 | 0x40);  // 41h from mode 13h, three lines, split bit 9
  EXPECT_EQ(vga.start_address(), 32000);
  EXPECT_EQ(vga.crtc(0x18), 0xFF);
  EXPECT_EQ(vga.crtc(0x07) & 0x10, 0x10);
  EXPECT_EQ(vga.attr(0x10), 0x61);
}

TEST(RegisterHelpers, FullPaletteReachesTheDac) {
  // The mask keeps each component within the DAC's 6 bits, and neighbouring entries differ: colour
  // 1 (i = 3, 4, 5) gets 22, 29, 36. A shifted or swapped component is therefore noticed.
  for (int i = 0; i < 768; i++) g_full_palette[i] = static_cast<BYTE>((i * 7 + i / 3) & 63);
  ProgramRun run = RunProgram({}, [] { WRITEPALETTE(0, 256, g_full_palette); });
  // One write of the first colour's index, then 768 data writes: the DAC moves on to the next
  // colour by itself after three components.
  ASSERT_EQ(run.events.size(), 1u + 768u);
  const pc::Vga& vga = run.machine->vga();
  for (int colour = 0; colour < 256; colour++) {
    for (int component = 0; component < 3; component++) {
      ASSERT_EQ(vga.dac(static_cast<uint8_t>(colour), component),
                g_full_palette[3 * colour + component])
          << "colour " << colour << " component " << component;
    }
  }
}

// ---- Retrace waits ------------------------------------------------------------------------

// Where a wait must return, counted in retrace-bit edges from the moment it is called: 0 is
// at once, 1 just after the next edge, 2 just after the one after it.
struct WaitCase {
  const char* name;
  void (*before)();  // leaves the display outside (WAIT_FVR1) or inside (WAIT_FVR2) a retrace
  void (*wait)();
  bool inside;  // in the retrace when the wait is called
  int edges;
  bool in_retrace_after;
};

// WAIT_FVR1 returns when a retrace ends and WAIT_FVR2 when one begins. Called in the state they
// wait for, they let it pass and take the next one, hence 2 edges. WAIT_VR and WAIT_NVR only look
// at the current state and return at once, 0 edges, if it already fits.
TEST(RetraceWaits, ReturnJustAfterTheirEdge) {
  const WaitCase cases[] = {
      {"WAIT_FVR1 outside", WAIT_FVR1, WAIT_FVR1, false, 2, false},
      {"WAIT_FVR1 inside", WAIT_FVR2, WAIT_FVR1, true, 1, false},
      {"WAIT_FVR2 outside", WAIT_FVR1, WAIT_FVR2, false, 1, true},
      {"WAIT_FVR2 inside", WAIT_FVR2, WAIT_FVR2, true, 2, true},
      {"WAIT_VR outside", WAIT_FVR1, WAIT_VR, false, 1, true},
      {"WAIT_VR inside", WAIT_FVR2, WAIT_VR, true, 0, true},
      {"WAIT_NVR outside", WAIT_FVR1, WAIT_NVR, false, 0, false},
      {"WAIT_NVR inside", WAIT_FVR2, WAIT_NVR, true, 1, false},
  };
  // A poll costs one I/O step; a wait may take a few of them after its edge.
  const int64_t slack = 8 * pc::kIoStepNs;
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool inside = false, inside_after = false;
    int64_t called = 0, due = 0, returned = 0;
    ProgramRun run = RunProgram(
        [&] {
          _SET_X_MODE(0x0201);
          c.before();
          INB(0x3CC);  // some other work between the two waits
        },
        [&] {
          pc::Machine& m = pc::Machine::active();
          called = m.now_ns();
          inside = m.vga().in_retrace(called);
          due = called;
          // Steps from edge to edge, starting at the moment of the call. With 0 edges the deadline
          // is the call itself.
          for (int i = 0; i < c.edges; i++) due = m.vga().next_retrace_edge(due).value_or(due);
          c.wait();
          returned = m.now_ns();
          inside_after = m.vga().in_retrace(returned);
        });
    // Fatal, unlike the checks below: from the wrong starting state the number of edges would mean
    // nothing.
    ASSERT_EQ(inside, c.inside);
    // The lower bound catches a wait that returns before its edge, the upper one a wait that runs
    // on to a later edge.
    EXPECT_GE(returned, due);
    EXPECT_LE(returned, due + slack) << "returned " << (returned - due) << " ns after its edge";
    EXPECT_EQ(inside_after, c.in_retrace_after);
    for (const TraceEvent& e : run.events) EXPECT_EQ(Describe(e), "IN 3DA");
  }
}

// Two waits back to back: the second one's first poll must see the display as it is.
TEST(RetraceWaits, WaitRightAfterAnotherWaitSeesTheCurrentState) {
  int64_t called = 0, returned = 0;
  RunProgram(
      [] {
        _SET_X_MODE(0x0201);
        // Done in the setup, so that the body starts just after a retrace has begun.
        WAIT_FVR2();
      },
      [&] {
        called = pc::Machine::active().now_ns();
        WAIT_VR();    // already in the retrace: returns at once
        WAIT_FVR1();  // and then only waits for that retrace to end
        returned = pc::Machine::active().now_ns();
      });
  // In nanoseconds, so 2 ms: far longer than the retrace pulse, far shorter than the 14 ms or so
  // of a frame at 70 Hz.
  EXPECT_LT(returned - called, 2'000'000) << "a whole frame was waited";
}

}  // namespace
