// The song notation: what its phrases, suffixes and instruments compile to, and the
// mistakes the compiler refuses.
#include <gtest/gtest.h>

#include <string>

#include "tools/songc/songc.h"

namespace {

// Shared opening of the test songs. Instruments 3 and 9 are the declared ones, and the position
// list plays patterns 1 and 0, so a song that should compile must write both.
const char* kHead = R"(
instrument 3 "TEST ONE"
  mod mult=2 tl=40 ar=15 dr=4 sl=6 rr=5 vib=1
  car mult=1 tl=0 ar=12 dr=3 sl=2 rr=4 eg=1 wave=2
  fb=5 con=1
end
instrument 9 "TEST TWO"
end
positions
  1 0 1
end
)";

// Four channels, each resting for the full 64 rows that a channel must add up to.
std::string empty_pattern(int p) {
  return "pattern " + std::to_string(p) + "\n0: ./64\n1: ./64\n2: ./64\n3: ./64\nend\n";
}

// Supplies everything but pattern 1, so the caller's text decides whether the song compiles.
songc::Result compile_with(const std::string& pattern1) {
  return songc::compile(std::string(kHead) + empty_pattern(0) + pattern1);
}

// A row is 24 bytes, six cells of four, and a pattern is 64 rows or 1536 bytes. Byte k = 0 is the
// note and k = 1 the instrument; pattern 1, row 3, channel 0 starts at 1608.
uint8_t note_byte(const songc::Song& s, int pattern, int row, int channel, int k) {
  return s.patterns[1536 * pattern + 24 * row + 4 * channel + k];
}

TEST(Notation, InstrumentFieldsLandInTheirBytes) {
  songc::Result r = compile_with(empty_pattern(1));
  ASSERT_TRUE(r.ok) << r.errors.front();
  const uint8_t* rec = &r.song.bank[45 * 3];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec)), "TEST ONE");
  // Operator bytes in stored order, modulator at 17 and carrier at 31 of the record. The
  // instrument-wide fb=5 and con=1 land in modulator bytes 11 and 12, and the carrier's own two
  // stay 0.
  const uint8_t mod[14] = {0, 1, 0, 0, 2, 0, 40, 15, 4, 6, 5, 5, 1, 0};
  const uint8_t car[14] = {0, 0, 1, 0, 1, 0, 0, 12, 3, 2, 4, 0, 0, 2};
  for (int b = 0; b < 14; b++) {
    EXPECT_EQ(rec[17 + b], mod[b]) << b;
    EXPECT_EQ(rec[31 + b], car[b]) << b;
  }
  // A record declared with nothing is all zero past its name; undeclared ones are defaults.
  for (int b = 17; b < 45; b++) EXPECT_EQ(r.song.bank[45 * 9 + b], 0) << b;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.song.bank[45 * 4])), "DEFAULT #1      ");
  EXPECT_EQ(r.song.bank[45 * 4 + 17 + 7], 8);
  EXPECT_EQ(r.song.positions[0], 1);
  // The end marker follows the three listed positions, and the rest of the table is zero.
  EXPECT_EQ(r.song.positions[3], 0xFF);
  EXPECT_EQ(r.song.positions[4], 0);
  EXPECT_EQ(r.facts.named, 2);
}

TEST(Notation, PhrasesAndSuffixesExpandToRows) {
  // Channel 0 adds up to 64 rows: 4 for the padded phrase, 4 for its transposed copy, 4 for the
  // two repeats, 6 for two notes stretched by 3, and 46 of rest.
  songc::Result r = compile_with(R"(
def up (C-4 E-4 G-4)
def k D-1@9
pattern 1
0: @3 $up/4 $up^2/4 ($k .)*2 (A-2 B-2)~3 ./46
1: C#7@9/8 F-5 ./55
2: ./60 $k/4
3: ./64
end
)");
  ASSERT_TRUE(r.ok) << r.errors.front();
  struct Want {
    int row, channel;
    // Semitone in the high four bits, octave in the low four: G-4 is semitone 7, octave 4, so
    // 0x74.
    uint8_t note, inst;
  };
  const Want want[] = {
      {0, 0, 0x04, 3},  {1, 0, 0x44, 3},  {2, 0, 0x74, 3},  // C E G at octave 4
      {4, 0, 0x24, 3},  {5, 0, 0x64, 3},  {6, 0, 0x94, 3},  // up a tone: D F# A
      {8, 0, 0x21, 9},  {10, 0, 0x21, 9},                   // the phrase's own instrument
      {12, 0, 0x92, 9}, {15, 0, 0xB2, 9},                   // stretched by 3, @9 carried on
      {0, 1, 0x17, 9},  {8, 1, 0x55, 9},                    // C#7, then F-5 keeps @9
      {60, 2, 0x21, 9},
  };
  int notes = 0;
  for (const Want& w : want) {
    EXPECT_EQ(note_byte(r.song, 1, w.row, w.channel, 0), w.note) << w.row << "/" << w.channel;
    EXPECT_EQ(note_byte(r.song, 1, w.row, w.channel, 1), w.inst) << w.row << "/" << w.channel;
    notes++;
  }
  EXPECT_EQ(r.facts.notes_per_pattern[1], notes);  // and nothing else was written
  // Row 3 is the padding that /4 adds after three notes, and row 13 lies inside the stretched A-2.
  // Both must hold the empty note byte.
  EXPECT_EQ(note_byte(r.song, 1, 3, 0, 0), 0xF0);
  EXPECT_EQ(note_byte(r.song, 1, 13, 0, 0), 0xF0);
}

TEST(Notation, MistakesAreRefusedWithTheirLine) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // part of the error
  };
  // Valid channels 1 to 3 and the closing line, so that the fault in a case lies in its channel 0.
  const std::string ok_rest = "1: ./64\n2: ./64\n3: ./64\nend\n";
  const Case cases[] = {
      {"short channel", "pattern 1\n0: @3 C-4/63\n" + ok_rest, "63 rows"},
      {"long channel", "pattern 1\n0: @3 C-4/65\n" + ok_rest, "65 rows"},
      {"missing channel", "pattern 1\n0: ./64\n1: ./64\n2: ./64\nend\n", "missing"},
      {"unknown note", "pattern 1\n0: @3 H-4 ./63\n" + ok_rest, "unexpected 'H'"},
      {"flat spelling", "pattern 1\n0: @3 Db4 ./63\n" + ok_rest, "unknown note"},
      {"note before any instrument", "pattern 1\n0: C-4 ./63\n" + ok_rest, "before any"},
      {"undeclared instrument", "pattern 1\n0: C-4@5 ./63\n" + ok_rest, "undeclared"},
      {"instrument past the bank", "pattern 1\n0: C-4@32 ./63\n" + ok_rest, "above 31"},
      {"transposed out of range", "pattern 1\n0: @3 B-7^1 ./63\n" + ok_rest, "octaves 0-7"},
      {"unknown phrase", "pattern 1\n0: $nope ./63\n" + ok_rest, "unknown phrase"},
      {"phrase using itself", "def loop ($loop)\npattern 1\n0: $loop\n" + ok_rest, "nest"},
      {"padding too short", "pattern 1\n0: @3 (C-4 D-4 E-4)/2 ./62\n" + ok_rest, "shorter"},
      {"pattern past the area", "pattern 19\nend\n" + empty_pattern(1), "0-18"},
      {"pattern written twice", empty_pattern(1) + empty_pattern(1), "twice"},
      {"value out of range", "instrument 4 \"X\"\nmod tl=64\nend\n" + empty_pattern(1), "above 63"},
      {"unknown field", "instrument 4 \"X\"\nmod volume=3\nend\n" + empty_pattern(1),
       "unknown operator field"},
      {"name too long", "instrument 4 \"SEVENTEEN LETTERS\"\nend\n" + empty_pattern(1),
       "longer than 16"},
      {"expectation unmet", empty_pattern(1) + "expect notes 5\n", "expected 5, found 0"},
      {"channel instruments unmet",
       "pattern 1\n0: ./64\n1: C-4@3 ./63\n2: ./64\n3: ./64\nend\n"
       "expect channel 1 instruments 3 9\n",
       "exactly instruments 3 9"},
  };
  for (const Case& c : cases) {
    songc::Result r = compile_with(c.text);
    EXPECT_FALSE(r.ok) << c.what;
    std::string all;
    // All errors are joined, because one mistake may lead to further messages and the expected one
    // need not come first.
    for (const std::string& e : r.errors) all += e + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << c.what << ":\n" << all;
    EXPECT_NE(all.find("line "), std::string::npos) << c.what << ":\n" << all;
  }
}

TEST(Notation, PositionListNeedsWrittenPatternsAndRoomForItsEnd) {
  songc::Result r = songc::compile(std::string(kHead) + empty_pattern(0));  // 1 is missing
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().find("pattern 1"), std::string::npos) << r.errors.front();

  std::string long_list = "positions\n";
  // The table has 64 entries, so 64 positions leave no place for the 0xFF marker. They name only
  // pattern 0, which is written, so the length is the fault here.
  for (int i = 0; i < 64; i++) long_list += "0 ";
  r = songc::compile(long_list + "\nend\n" + empty_pattern(0));
  EXPECT_FALSE(r.ok);
}

}  // namespace
