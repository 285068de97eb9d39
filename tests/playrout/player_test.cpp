// The player's register traffic and its counters, observed at the chip ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <vector>

#include "demo/demo.h"
#include "machine/vga.h"
#include "playrout/playrout.h"
#include "tests/playrout/player_harness.h"

namespace player_test {
namespace {

using W = RegWrite;

// The player keeps its state in globals. Resetting before a test makes it independent of test
// order, and resetting after it leaves the starting values for other tests in the same program.
class Player : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  void TearDown() override { reset_state(); }
};

pc::Options no_card() {
  pc::Options o;
  o.sound_card = false;
  return o;
}

// Notes in cells 0-3 of a row of the compiled song.
int notes_in_row(int pattern, int row) {
  int n = 0;
  // A cell is 4 bytes, a row 24 and a pattern 64 rows, or 1536 bytes. The high nibble of a cell's
  // first byte is the semitone, and 15 there means no note. Pattern 0, row 2, cell 3 starts at 48
  // + 12 = 60.
  for (int c = 0; c < 4; c++) n += (PATTERNS[1536 * pattern + 24 * row + 4 * c] >> 4) != 15;
  return n;
}

TEST_F(Player, RegisterWriteIsAddressDataWithSixAndThirtyFiveDataPortReads) {
  pc::Machine m;
  Traffic t = run(m, [] {
    SELECT_REG(0xB0);
    WRITE_REG(0x31);
  });
  // One register write makes 43 port events: the select, 6 reads, the data, 35 reads. Later tests
  // use 43 as the stride from one register write to the next, so a change to the delays moves
  // their indexes too.
  ASSERT_EQ(t.events.size(), 1u + 6u + 1u + 35u);
  EXPECT_EQ(t.events[0].kind, pc::TraceEvent::kOut);
  EXPECT_EQ(t.events[0].where, 0x388);
  EXPECT_EQ(t.events[0].value, 0xB0u);
  for (int i = 1; i <= 6; i++) {
    EXPECT_EQ(t.events[i].kind, pc::TraceEvent::kIn) << i;
    EXPECT_EQ(t.events[i].where, 0x389) << i;
  }
  EXPECT_EQ(t.events[7].kind, pc::TraceEvent::kOut);
  EXPECT_EQ(t.events[7].where, 0x389);
  EXPECT_EQ(t.events[7].value, 0x31u);
  for (int i = 8; i < 43; i++) {
    EXPECT_EQ(t.events[i].kind, pc::TraceEvent::kIn) << i;
    EXPECT_EQ(t.events[i].where, 0x389) << i;
  }
}

TEST_F(Player, WorkedExampleDefaultRecordOnChannelZero) {
  pc::Machine m;
  std::vector<W> chip;
  m.on_opl_write = [&](int64_t, uint8_t reg, uint8_t value) { chip.push_back({reg, value}); };
  Traffic t = run(m, [] {
    CHANNEL = 0;
    CINST = 25;
    FRQ_LSB = 0xB8;
    FRQ_MSB = 0x01;
    OCTAVE = 4;
    PLAY_INST();
  });
  // Channel 0 uses operator offsets 0 and 3, hence 20h to 80h and E0h, then 23h to 83h and E3h.
  // The channel registers A0h and C0h are written once, among the first operator's. B0h comes
  // first with the key-on bit (20h) clear and last with it set: 20h | 4 << 2 | 1 = 31h.
  const std::vector<W> expected = {{0xB0, 0x11}, {0x20, 0x01}, {0x40, 0x00}, {0x60, 0x88},
                                   {0x80, 0x88}, {0xA0, 0xB8}, {0xC0, 0x00}, {0xE0, 0x00},
                                   {0x23, 0x01}, {0x43, 0x00}, {0x63, 0x88}, {0x83, 0x88},
                                   {0xE3, 0x00}, {0xB0, 0x31}};
  EXPECT_EQ(t.writes, expected);
  EXPECT_EQ(chip, expected);  // and every one of them reached the chip
  EXPECT_EQ(t.events.size(), 14u * 43u);
  EXPECT_EQ(CHANNEL, 0);  // inputs left alone
  EXPECT_EQ(CINST, 25);
}

// A record from the song's bank, packed field by field into channel 3's registers:
// NOISE SNARE has key scale rate and multiplier 15 on the modulator, feedback 7.
TEST_F(Player, SnareRecordOnChannelThreeUsesThatChannelsOperators) {
  pc::Machine m;
  Traffic t = run(m, [] {
    CHANNEL = 3;
    CINST = 23;
    FRQ_LSB = 0x26;  // D: 126h
    FRQ_MSB = 0x01;
    OCTAVE = 4;
    PLAY_INST();
  });
  // Channel 3's operators sit at offsets 8 and 0Bh, not 3 and 6. The modulator's 1Fh is the key
  // scale rate bit 10h plus multiplier 15, and C3h gets feedback 7 shifted left by one, 0Eh.
  const std::vector<W> expected = {{0xB3, 0x11}, {0x28, 0x1F}, {0x48, 0x00}, {0x68, 0xF6},
                                   {0x88, 0xF8}, {0xA3, 0x26}, {0xC3, 0x0E}, {0xE8, 0x00},
                                   {0x2B, 0x11}, {0x4B, 0x02}, {0x6B, 0xF6}, {0x8B, 0xF8},
                                   {0xEB, 0x00}, {0xB3, 0x31}};
  EXPECT_EQ(t.writes, expected);
}

struct KeyOnCase {
  int note;
  BYTE octave;
  WORD channel;
  BYTE key_on;
};

TEST_F(Player, KeyOnByteCarriesBlockAndHighFNumberBits) {
  // The expected byte is 20h | octave << 2 | high frequency byte. Octave 7 gives 20h | 1Ch | 1 =
  // 3Dh. Octave 9 gives 24h, whose 20h merges with the key-on bit because the parts are ORed;
  // adding them would give 45h.
  const KeyOnCase cases[] = {
      {0, 1, 0, 0x25},   // C 106h, block 1
      {9, 4, 1, 0x31},   // A 1B8h, block 4
      {11, 7, 2, 0x3D},  // B 1EEh, block 7
      {6, 0, 3, 0x21},   // F# 172h, block 0
      {0, 9, 0, 0x25},   // an octave of 9 overlaps the key-on bit: block 1
  };
  for (const KeyOnCase& c : cases) {
    pc::Machine m;
    Traffic t = run(m, [&] {
      CHANNEL = c.channel;
      CINST = 25;
      FRQ_LSB = static_cast<BYTE>(BASEFREQS[c.note] & 0xFF);
      FRQ_MSB = static_cast<BYTE>(BASEFREQS[c.note] >> 8);
      OCTAVE = c.octave;
      PLAY_INST();
    });
    ASSERT_EQ(t.writes.size(), 14u);
    // The opening key-off value is 11h for each octave in the table, so it does not follow the
    // note about to be played.
    EXPECT_EQ(t.writes.front(), (W{static_cast<uint8_t>(0xB0 + c.channel), 0x11}));
    EXPECT_EQ(t.writes[5], (W{static_cast<uint8_t>(0xA0 + c.channel),
                              static_cast<uint8_t>(BASEFREQS[c.note] & 0xFF)}));
    EXPECT_EQ(t.writes.back(), (W{static_cast<uint8_t>(0xB0 + c.channel), c.key_on}))
        << "note " << c.note << " octave " << int(c.octave);
  }
}

TEST_F(Player, SameNoteTwiceIsVoicedTwiceInFull) {
  pc::Machine m;
  Traffic t = run(m, [] {
    CHANNEL = 1;
    CINST = 17;
    FRQ_LSB = 0xB8;
    FRQ_MSB = 1;
    OCTAVE = 5;
    PLAY_INST();
    PLAY_INST();
  });
  ASSERT_EQ(t.writes.size(), 28u);
  // A voice is 14 writes, so the second call's writes begin at index 14. Comparing the halves
  // shows that nothing is skipped when the instrument and note have not changed.
  EXPECT_TRUE(std::equal(t.writes.begin(), t.writes.begin() + 14, t.writes.begin() + 14));
  EXPECT_EQ(t.writes[14], (W{0xB1, 0x11}));  // keyed off again before the reload
}

TEST_F(Player, RetraceWaitLetsARetraceInProgressEndAndReturnsAsTheNextBegins) {
  const int64_t slack = 8 * pc::kIoStepNs;  // a poll costs one I/O step
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "called during a retrace" : "called outside a retrace");
    pc::Machine m;
    // was_inside starts as the opposite of what is wanted, so the assertion after the run fails if
    // the body never got as far as sampling it.
    bool was_inside = !inside, inside_after = false;
    int64_t due = 0, returned = 0;
    run(m, [&] {
      BIOS_SET_MODE(0x13);
      // Bit 3 of port 3DAh is set during vertical retrace. Polling until it matches puts the
      // program in the wanted state before the wait under test is called.
      while (((INB(0x3DA) & 0x08) != 0) != inside) {
      }
      INB(0x388);  // some other work between this wait and the one under test
      pc::Machine& a = pc::Machine::active();
      const int64_t called = a.now_ns();
      was_inside = a.vga().in_retrace(called);
      due = called;
      // Called inside a retrace, the wait must pass two edges, the end of this retrace and the
      // start of the next. Called outside, the next edge is already the start it waits for.
      for (int edge = 0; edge < (inside ? 2 : 1); edge++)
        due = a.vga().next_retrace_edge(due).value_or(due);
      SNDVBL();
      returned = a.now_ns();
      inside_after = a.vga().in_retrace(returned);
    });
    ASSERT_EQ(was_inside, inside);
    EXPECT_GE(returned, due);
    EXPECT_LE(returned, due + slack) << "returned " << (returned - due) << " ns after the edge";
    EXPECT_TRUE(inside_after);
  }
}

TEST_F(Player, DetectionFindsTheChipByItsTimerFlags) {
  pc::Machine m;
  bool absent = true;
  Traffic t = run(m, [&] { absent = DETECT_ADLIB(); });
  EXPECT_FALSE(absent);
  // The top three bits of the status byte are the timer flags. They must be clear after the timer
  // reset and read C0h, the interrupt and timer 1 flags, once timer 1 has run out.
  EXPECT_EQ(TEMPBYTE1 & 0xE0, 0x00);
  EXPECT_EQ(TEMPBYTE2 & 0xE0, 0xC0);
  const std::vector<W> expected = {{0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF},
                                   {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
  EXPECT_EQ(t.writes, expected);
  // Exactly two status reads, each a single read of 388h between the writes.
  std::vector<size_t> status_reads;
  for (size_t i = 0; i < t.events.size(); i++)
    if (t.events[i].kind == pc::TraceEvent::kIn && t.events[i].where == 0x388)
      status_reads.push_back(i);
  ASSERT_EQ(status_reads.size(), 2u);
  // Two register writes of 43 events come first, so this read has index 86. The second read
  // follows two more writes and the first read itself: 4 * 43 + 1 = 173.
  EXPECT_EQ(status_reads[0], 2u * 43u);  // after 04h<-60h, 04h<-80h
  EXPECT_EQ(status_reads[1], 4u * 43u + 1u);
  // The second read comes after a retrace wait, i.e. well past timer 1's 80 us step.
  EXPECT_GT(t.events[status_reads[1]].time_ns - t.events[status_reads[1] - 1].time_ns, 80000);
}

TEST_F(Player, DetectionWithoutACardReportsAbsent) {
  pc::Machine m(no_card());
  bool absent = false;
  Traffic t = run(m, [&] { absent = DETECT_ADLIB(); });
  EXPECT_TRUE(absent);
  // With no card both reads give FFh. Its top bits are E0h, which matches neither the 00h nor the
  // C0h that a chip gives in the test above.
  EXPECT_EQ(TEMPBYTE1, 0xFF);
  EXPECT_EQ(TEMPBYTE2, 0xFF);
  EXPECT_EQ(t.writes.size(), 6u);  // the same traffic goes out regardless
}

TEST_F(Player, ResetClearsRegistersUpToF3hThenSetsBD) {
  pc::Machine m;
  std::vector<W> chip;
  m.on_opl_write = [&](int64_t, uint8_t reg, uint8_t value) { chip.push_back({reg, value}); };
  Traffic t = run(m, [] { RESET_SOUND(); });
  // Registers 0 to F3h are 244 writes, and the closing write to BDh makes 245. BDh is therefore
  // written twice, first with 0 in the sweep and then with C0h.
  ASSERT_EQ(t.writes.size(), 245u);
  for (int r = 0; r <= 0xF3; r++) EXPECT_EQ(t.writes[r], (W{static_cast<uint8_t>(r), 0})) << r;
  EXPECT_EQ(t.writes.back(), (W{0xBD, 0xC0}));
  EXPECT_EQ(chip, t.writes);
  EXPECT_EQ(t.events.size(), 245u * 43u);
}

struct InitCase {
  bool card;
  BYTE first_position;
  bool expect_absent;
  size_t expect_writes;  // detection alone, or detection and the reset
  BYTE expect_first;     // POSITIONS[0] afterwards
};

TEST_F(Player, SoundInitResetsOnlyWhenTheChipIsThere) {
  const InitCase cases[] = {
      {true, 0x00, false, 6 + 245, 0x00},
      {true, 0xFF, false, 6 + 245, 0x00},  // a leading end marker becomes pattern 0
      {false, 0x00, true, 6, 0x00},
      {false, 0xFF, true, 6, 0xFF},  // without a chip the list is left alone
  };
  for (const InitCase& c : cases) {
    reset_state();
    POSITIONS[0] = c.first_position;
    // Both counters start off zero so that a zero afterwards proves a write. SOUNDTIMER is cleared
    // with or without a card, while CURRENT_POS keeps its 7 when no card is found.
    SOUNDTIMER = 5;
    CURRENT_POS = 7;
    pc::Options o;
    o.sound_card = c.card;
    pc::Machine m(o);
    bool absent = !c.expect_absent;
    Traffic t = run(m, [&] { absent = SOUND_INIT(); });
    EXPECT_EQ(absent, c.expect_absent);
    EXPECT_EQ(t.writes.size(), c.expect_writes);
    EXPECT_EQ(POSITIONS[0], c.expect_first);
    EXPECT_EQ(SOUNDTIMER, 0);
    EXPECT_EQ(CURRENT_POS, c.card ? 0 : 7);  // the counters are only set when found
  }
}

TEST_F(Player, RowsArePlayedOnEveryEighthTick) {
  {
    pc::Machine m;
    // The counters are program globals, so what SOUND_INIT sets here outlives this machine and
    // carries on through the new machine made for each tick below.
    run(m, [] { SOUND_INIT(); });
  }
  for (int tick = 1; tick <= 24; tick++) {
    pc::Machine m;
    Traffic t = run(m, [] { PLAY_SONG(); });
    // Ticks 8, 16 and 24 play rows 0, 1 and 2 of pattern 0; other ticks must write nothing. A note
    // costs 14 register writes, so a row with two notes would give 28.
    size_t expected = tick % 8 ? 0 : 14u * notes_in_row(0, tick / 8 - 1);
    EXPECT_EQ(t.writes.size(), expected) << "tick " << tick;
    EXPECT_EQ(SOUNDTIMER, tick % 8);
    EXPECT_EQ(EDIT_POS, tick / 8);
    if (tick == 8) {
      EXPECT_GT(t.writes.size(), 0u);  // row 0 of the opening has notes
    }
  }
}

TEST_F(Player, ARowIsDueOnlyWhenTheFrameCountEqualsTheSpeed) {
  // A count already past the speed runs on through 255 and 0 before the next row.
  SOUNDTIMER = 200;
  pc::Machine m;
  run(m, [] {
    // From 200 the byte counter needs 56 ticks to pass 255 and reach 0, then CURRENT_SPEED more.
    // At the speed of 8 seen in the test above, the row falls on tick 64 and the 63 ticks before
    // it must leave EDIT_POS at 0.
    for (int tick = 1; tick <= 255 - 200 + 1 + CURRENT_SPEED; tick++) {
      PLAY_SONG();
      EXPECT_EQ(EDIT_POS, tick == 255 - 200 + 1 + CURRENT_SPEED ? 1 : 0) << "tick " << tick;
    }
  });
}

TEST_F(Player, SemitoneTableHoldsTheHertzOfTheOctaveFromMiddleC) {
  for (int n = 0; n < 12; n++) {
    const double hertz = 440.0 * std::pow(2.0, (n - 9) / 12.0);
    // Semitone 9 is A at 440 Hz, so C is 440 * 2^(-9/12) = 261.6, stored as 262 or 106h.
    EXPECT_EQ(BASEFREQS[n], static_cast<WORD>(std::lround(hertz))) << "semitone " << n;
    // Below 512 the high byte is 0 or 1, so it cannot spill into the octave bits, which start at
    // bit 2 of the key-on byte.
    EXPECT_LT(BASEFREQS[n], 512);
  }
}

TEST_F(Player, RowCountersThroughAPattern) {
  struct Step {
    int rows_played;
    BYTE current_pos, edit_pos;
  };
  // The next row is the sum of the two counters. EDIT_POS climbs to 15 and stays there while
  // CURRENT_POS takes over: after 17 rows they are 2 and 15, after 63 they are 48 and 15. The 64th
  // row sets both back to 0.
  const Step steps[] = {{1, 0, 1}, {15, 0, 15}, {16, 1, 15}, {17, 2, 15}, {63, 48, 15}, {64, 0, 0}};
  pc::Machine m;
  run(m, [&] {
    CURRENT_PATT = 18;  // the empty pattern: only the counters move
    int played = 0;
    for (const Step& s : steps) {
      while (played < s.rows_played) {
        PLAY_PATTERN();
        played++;
      }
      EXPECT_EQ(CURRENT_POS, s.current_pos) << "after " << played << " rows";
      EXPECT_EQ(EDIT_POS, s.edit_pos) << "after " << played << " rows";
    }
  });
}

// POS_TOP + POS_EDIT is the index into POSITIONS. The next_ fields are what one pattern end must
// leave, with next_patt the entry at the new index.
struct PositionCase {
  const char* what;
  std::vector<BYTE> list;  // written over the start of POSITIONS
  BYTE pos_top, pos_edit;  // before the pattern's last row
  BYTE next_top, next_edit, next_patt;
};

TEST_F(Player, PositionAdvancesOnTheTickThatPlaysRowSixtyThree) {
  // POS_EDIT rises to 5 and then POS_TOP moves instead: 0 + 5 becomes 1 + 5, entry 6 of the list,
  // pattern 3. An FFh at the next index, or an index of 64, returns both to 0. The last case
  // starts at 58 + 5 = 63, so its next index falls outside the 64 entries.
  const PositionCase cases[] = {
      {"first step", {}, 0, 0, 0, 1, 1},
      {"inside the window", {}, 0, 4, 0, 5, 5},
      {"window starts to slide", {}, 0, 5, 1, 5, 3},
      {"sliding window", {}, 10, 5, 11, 5, 8},
      {"shipped end marker back to position 0", {}, 43, 5, 0, 0, 0},
      {"one pattern repeats for ever", {7, 0xFF}, 0, 0, 0, 0, 7},
      {"a pattern listed twice is played twice", {4, 4, 9, 0xFF}, 0, 0, 0, 1, 4},
      {"end marker after a slid window", {1, 2, 3, 4, 5, 6, 8, 0xFF}, 1, 5, 0, 0, 1},
      {"a list without its end marker starts over", std::vector<BYTE>(64, 2), 58, 5, 0, 0, 2},
  };
  for (const PositionCase& c : cases) {
    reset_state();
    // An empty list copies nothing, so that case runs on the shipped order which reset_state has
    // just restored.
    std::copy(c.list.begin(), c.list.end(), POSITIONS);
    POS_TOP = c.pos_top;
    POS_EDIT = c.pos_edit;
    GET_CURRENT_PATT();
    // 48 + 15 is row 63, the pattern's last. With the timer one short of the speed, a single
    // PLAY_SONG plays that row and moves the position on.
    CURRENT_POS = 48;
    EDIT_POS = 15;
    SOUNDTIMER = CURRENT_SPEED - 1;
    pc::Machine m;
    run(m, [] { PLAY_SONG(); });
    EXPECT_EQ(POS_TOP, c.next_top) << c.what;
    EXPECT_EQ(POS_EDIT, c.next_edit) << c.what;
    EXPECT_EQ(CURRENT_PATT, c.next_patt) << c.what;
    // Both counters are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(CURRENT_POS + EDIT_POS, 0) << c.what;
    EXPECT_EQ(SOUNDTIMER, 0) << c.what;
  }
}

TEST_F(Player, ShippedSongEndsWithPatternEighteenThenStartsOver) {
  // Position 48 is POS_TOP 43 + POS_EDIT 5; the list holds pattern 18 there.
  POS_TOP = 43;
  POS_EDIT = 5;
  GET_CURRENT_PATT();
  EXPECT_EQ(CURRENT_PATT, 18);
  POS_EDIT = 4;
  GET_CURRENT_PATT();
  EXPECT_EQ(CURRENT_PATT, 17);
}

TEST_F(Player, EmptyRowWritesNothingAndKeepsLevels) {
  const BYTE levels[9] = {3, 0, 7, 1, 0, 0, 0, 0, 0};
  std::copy(levels, levels + 9, VUMETERS);
  CURRENT_PATT = 18;
  EDIT_POS = 4;
  pc::Machine m;
  Traffic t = run(m, [] { PLAY_PATTERN(); });
  EXPECT_TRUE(t.writes.empty());
  EXPECT_TRUE(std::equal(levels, levels + 9, VUMETERS));
  EXPECT_EQ(EDIT_POS, 5);
}

TEST_F(Player, NotesSetTheLevelsOfTheirChannelsOnly) {
  // One row of the song for each mix of channels with and without notes that it has.
  std::set<int> masks;
  for (int p = 0; p < 18; p++)
    for (int r = 0; r < 64; r++) {
      // Bit c is set when channel c has a note in the row. The set keeps the first row found for a
      // mask and skips later ones, so a mix is played once.
      int mask = 0;
      for (int c = 0; c < 4; c++) mask |= ((PATTERNS[1536 * p + 24 * r + 4 * c] >> 4) != 15) << c;
      if (mask == 0 || !masks.insert(mask).second) continue;
      reset_state();
      const BYTE before[9] = {4, 4, 4, 4, 5, 6, 7, 8, 2};
      std::copy(before, before + 9, VUMETERS);
      CURRENT_PATT = static_cast<BYTE>(p);
      // Row r is split the way the player's counters hold it: row 10 is 0 + 10, and row 40 is 25 +
      // 15.
      CURRENT_POS = static_cast<BYTE>(r < 16 ? 0 : r - 15);
      EDIT_POS = static_cast<BYTE>(r < 16 ? r : 15);
      pc::Machine m;
      Traffic t = run(m, [] { PLAY_PATTERN(); });
      ASSERT_EQ(t.writes.size(), 14u * std::popcount(static_cast<unsigned>(mask)));
      for (int c = 0; c < 4; c++)
        EXPECT_EQ(VUMETERS[c], (mask >> c & 1) ? 9 : 4) << "pattern " << p << " row " << r;
      for (int c = 4; c < 9; c++) EXPECT_EQ(VUMETERS[c], before[c]);
      // The notes go to their own channels, in channel order.
      int w = 0;
      for (int c = 0; c < 4; c++)
        if (mask >> c & 1) {
          // A note's 14 writes begin with its channel's key-off, so the register at each multiple
          // of 14 names the channel that was voiced.
          EXPECT_EQ(t.writes[14 * w++].reg, CHANNEL_REGS[c][0]);
        }
    }
  EXPECT_TRUE(masks.count(0b1100));  // channels 2 and 3 alone
  EXPECT_GE(masks.size(), 8u);
}

TEST_F(Player, LevelsMoveTheSameWithoutAChip) {
  auto levels_over_ticks = [](const pc::Options& o) {
    // Without a card SOUND_INIT leaves the song counters as they are, so both runs must start from
    // the same reset state for the comparison to mean anything.
    reset_state();
    std::vector<std::vector<BYTE>> seen;
    pc::Machine m(o);
    run(m, [&] {
      SOUND_INIT();
      for (int tick = 0; tick < 8 * 80; tick++) {
        PLAY_SONG();
        MOVE_VU_METERS();
        seen.emplace_back(VUMETERS, VUMETERS + 9);
        // Entries 0 to 8 of a sample are the levels, entry 9 is the row and entry 10 the position.
        // A timing change therefore shows even where the levels agree.
        seen.back().push_back(CURRENT_POS + EDIT_POS);
        seen.back().push_back(POS_TOP + POS_EDIT);
      }
    });
    return seen;
  };
  std::vector<std::vector<BYTE>> with = levels_over_ticks(pc::Options{});
  std::vector<std::vector<BYTE>> without = levels_over_ticks(no_card());
  EXPECT_EQ(with, without);
  EXPECT_EQ(with.back()[10], 1);  // 80 rows: into the second position
}

}  // namespace
}  // namespace player_test
