// The song notation: what its phrases, suffixes and instruments compile to, and the
// mistakes the compiler refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/songc/songc.h"

namespace {

// Compiles short song texts and checks both outcomes: accepted songs by the bytes of their bank,
// patterns and position list, refused ones by the exact wording and place of their message. Texts
// are put together from fixed pieces, so a test spells out little more than the pattern or mistake
// it is about. The byte tests put this header first and go through compile_with; most of the
// mistake tests put their own text first and the rest of the song after it, which keeps line and
// column numbers countable. Tests that count messages call songc::compile, which returns the error
// list, while first_error goes through the throwing compile_song.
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

// Four channels of 64 rests each fill the pattern exactly. Patterns named in the position list
// have to be written even when silent, so the tests use this for the ones they do not care about.
std::string empty_pattern(int p) {
  return "pattern " + std::to_string(p) + "\n0: ./64\n1: ./64\n2: ./64\n3: ./64\nend\n";
}

// The header's list plays 1 0 1, so pattern1 must be a complete "pattern 1" block with its own
// "end". Pattern 0 is supplied here; passing another pattern 0 would write it twice, which the
// compiler refuses.
songc::Result compile_with(const std::string& pattern1) {
  return songc::compile(std::string(kHead) + empty_pattern(0) + pattern1);
}

// A cell is 4 bytes, a row 24 and a pattern 64 * 24 = 1536. Byte k=0 of a cell is the note and k=1
// the instrument. Pattern 1, row 8, channel 1, k=0 is byte 1536 + 192 + 4 = 1732. Nothing is range
// checked, so callers keep row below 64 and channel within 0-3.
uint8_t note_byte(const songc::Song& s, int pattern, int row, int channel, int k) {
  return s.patterns[1536 * pattern + 24 * row + 4 * channel + k];
}

TEST(Notation, InstrumentFieldsLandInTheirBytes) {
  songc::Result r = compile_with(empty_pattern(1));
  // The message is only evaluated when the assertion fails, so front() is not called on the empty
  // error list of a good compile. The assertion also ends the test before the tables are read.
  ASSERT_TRUE(r.ok) << r.errors.front().message;
  // Bank records are 45 bytes: 17 for the name and its terminating zero, 14 for the modulator,
  // then 14 for the carrier. Record 3 therefore starts at byte 135.
  const uint8_t* rec = &r.song.bank[45 * 3];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec)), "TEST ONE");
  // Byte order within an operator is am vib eg ksr mult ksl tl ar dr sl rr fb con wave, which is
  // not the order the header writes them in. The channel fields fb=5 and con=1 land in the
  // modulator's bytes 11 and 12; the carrier's stay 0.
  const uint8_t mod[14] = {0, 1, 0, 0, 2, 0, 40, 15, 4, 6, 5, 5, 1, 0};
  const uint8_t car[14] = {0, 0, 1, 0, 1, 0, 0, 12, 3, 2, 4, 0, 0, 2};
  for (int b = 0; b < 14; b++) {
    EXPECT_EQ(rec[17 + b], mod[b]) << b;
    EXPECT_EQ(rec[31 + b], car[b]) << b;
  }
  // A record declared with nothing is all zero past its name; undeclared ones are defaults.
  for (int b = 17; b < 45; b++) EXPECT_EQ(r.song.bank[45 * 9 + b], 0) << b;
  // This name is padded with spaces to the full 16 characters, so the comparison also needs the
  // 17th byte to be zero: the string is read up to its terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.song.bank[45 * 4])), "DEFAULT #1      ");
  // Offset 7 in the modulator is ar. A value of 8 tells a default record from one declared with no
  // fields, where the same byte is 0.
  EXPECT_EQ(r.song.bank[45 * 4 + 17 + 7], 8);
  EXPECT_EQ(r.song.positions[0], 1);
  // The three entries 1 0 1 are followed by the end mark 0xFF, and the byte after that is zero.
  EXPECT_EQ(r.song.positions[3], 0xFF);
  EXPECT_EQ(r.song.positions[4], 0);
  // Only the declared instruments 3 and 9 count as named, not the default records.
  EXPECT_EQ(r.facts.named, 2);
}

// Channel 0 adds up as 4 + 4 + 4 + 6 + 46 = 64 rows: two phrases padded by /4, two rows repeated
// twice, two notes stretched by 3, then rests. A change to one item has to be made up in the
// closing rests, or the channel is refused for its length.
TEST(Notation, PhrasesAndSuffixesExpandToRows) {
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
  ASSERT_TRUE(r.ok) << r.errors.front().message;
  // The note byte holds the semitone in its high half and the octave in its low half. F#4 is
  // semitone 6 of octave 4, so 0x64; B-2 is semitone 11, so 0xB2.
  struct Want {
    int row, channel;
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
  // Counted from the table rather than written as a number, so a row added to the table also
  // raises the total expected below.
  int notes = 0;
  for (const Want& w : want) {
    EXPECT_EQ(note_byte(r.song, 1, w.row, w.channel, 0), w.note) << w.row << "/" << w.channel;
    EXPECT_EQ(note_byte(r.song, 1, w.row, w.channel, 1), w.inst) << w.row << "/" << w.channel;
    notes++;
  }
  EXPECT_EQ(r.facts.notes_per_pattern[1], notes);  // and nothing else was written
  // Row 3 is the padding of $up/4, and row 13 is a gap opened by ~3 after the A-2 on row 12. Both
  // must hold the empty-cell value 0xF0.
  EXPECT_EQ(note_byte(r.song, 1, 3, 0, 0), 0xF0);
  EXPECT_EQ(note_byte(r.song, 1, 13, 0, 0), 0xF0);
}

// The rest of a song that the mistakes below are put in front of, so that their lines and
// columns count from the case's own first line.
const char* kRest = R"(
instrument 3 "TEST ONE"
  mod mult=2 tl=40
end
instrument 9 "TEST TWO"
end
positions
  1 0 1
end
pattern 0
0: ./64
1: ./64
2: ./64
3: ./64
end
)";

// Pattern 1 with `notes` on channel 0 (line 2, from column 4) and the others silent.
std::string channel0(const std::string& notes) {
  return "pattern 1\n0: " + notes + "\n1: ./64\n2: ./64\n3: ./64\nend\n";
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The one line a mistake is reported with, as compile_song throws it ("" if it compiles).
std::string first_error(const std::string& text) {
  // Other exception types are not caught here and leave the function. The text of what() is copied
  // into the returned string before the exception is gone.
  try {
    songc::compile_song(text, "song.song");
  } catch (const songc::Error& e) {
    return e.what();
  }
  return "";
}

// The whole line is compared, so rewording a message in the compiler means changing it here too.
// Columns count from 1 and point at the offending part: in "0: @3 H-4" the note is at column 7,
// while in "0: @3 C-4*" the bare suffix is at column 10.
TEST(Notation, MistakesAreRefusedWithTheirPlaceAndWhatToDo) {
  struct Case {
    const char* what;
    std::string text;   // put before kRest
    const char* error;  // the whole line
  };
  // Completes a pattern whose channel 0 the case writes itself. It brings the closing "end", so a
  // case adding it must not write its own.
  const std::string silent = "1: ./64\n2: ./64\n3: ./64\nend\n";
  const Case cases[] = {
      // Notes.
      {"unknown note", channel0("@3 H-4 ./63"),
       "song.song:2:7: unknown note \"H-4\" (notes are C-0 .. B-7, sharps as C#4)"},
      {"flat spelling", channel0("@3 Db4 ./63"),
       "song.song:2:7: unknown note \"Db4\" (notes are C-0 .. B-7, sharps as C#4; write this "
       "flat as C#4)"},
      {"small letters", channel0("@3 c-4 ./63"),
       "song.song:2:7: unknown note \"c-4\" (notes are C-0 .. B-7, sharps as C#4; note names "
       "are capitals, as in C-4)"},
      {"octave past the chip's", channel0("@3 C-8 ./63"),
       "song.song:2:7: note \"C-8\" is above the top octave (notes are C-0 .. B-7, sharps as "
       "C#4)"},
      {"phrase without its $", "def up (C-4 E-4)\n" + channel0("@3 up ./62"),
       "song.song:3:7: \"up\" is not a note (notes are C-0 .. B-7, sharps as C#4; a phrase is "
       "played as $up)"},
      {"stray character", channel0("@3 C-4 & ./62"),
       "song.song:2:11: unexpected \"&\" (a channel holds notes such as C-4, rests \".\", "
       "phrases $name, instruments @N and groups ( ))"},
      {"transposed out of range", channel0("@3 B-7^1 ./63"),
       "song.song:2:10: \"^1\" takes B-7 above B-7 (notes are C-0 .. B-7, sharps as C#4)"},
      {"transposed below the bottom", "def low (C-0 D-1)\n" + channel0("@3 $low^-3 ./62"),
       "song.song:3:11: \"^-3\" takes C-0 below C-0 (notes are C-0 .. B-7, sharps as C#4)"},
      // Instruments.
      {"note before any instrument", channel0("./2 C-4 ./61"),
       "song.song:2:8: C-4 has no instrument (set one first with @N, or write C-4@N)"},
      {"undeclared instrument", channel0("C-4@5 ./63"),
       "song.song:2:7: instrument 5 is not declared (declare it: instrument 5 \"NAME\", its "
       "fields, end)"},
      {"undeclared, set before", channel0("@7 ./8 C-4 ./55"),
       "song.song:2:4: instrument 7 is not declared (declare it: instrument 7 \"NAME\", its "
       "fields, end)"},
      {"instrument past the bank", channel0("C-4@32 ./63"),
       "song.song:2:7: instrument 32 is past the bank (instruments are 0-31)"},
      {"@ without a number", channel0("@ C-4 ./63"),
       "song.song:2:4: \"@\" needs an instrument number 0-31, as in @3"},
      {"declared past the bank", "instrument 40 \"X\"\nend\n",
       "song.song:1:12: instrument 40 is past the bank (instruments are 0-31)"},
      {"declared twice", "instrument 3 \"X\"\nend\n",
       "song.song:4:1: instrument 3 is declared twice (first at line 1)"},
      {"control character in a field", "instrument 4 \"X\"\n  mod t\x01l=3\nend\n",
       "song.song:2:7: unknown instrument field \"t\\x01l\" (after mod or car: am vib eg ksr "
       "mult ksl tl ar dr sl rr wave; on a line of their own: fb con)"},
      {"unknown field", "instrument 4 \"X\"\n  mod tl=3 volume=3\nend\n",
       "song.song:2:12: unknown instrument field \"volume\" (after mod or car: am vib eg ksr "
       "mult ksl tl ar dr sl rr wave; on a line of their own: fb con)"},
      {"operator field without its operator", "instrument 4 \"X\"\n  tl=3\nend\n",
       "song.song:2:3: tl is an operator field: write it after mod or car, as in mod tl=3"},
      {"channel field after an operator", "instrument 4 \"X\"\n  car fb=3\nend\n",
       "song.song:2:7: fb is a channel field: write it on a line of its own, without mod or "
       "car"},
      {"value out of range", "instrument 4 \"X\"\n  mod tl=64\nend\n",
       "song.song:2:7: tl=64 is out of range (tl is 0-63)"},
      {"switch out of range", "instrument 4 \"X\"\n  car ar=15 am=2\nend\n",
       "song.song:2:13: am=2 is out of range (am is 0-1)"},
      {"value not a number", "instrument 4 \"X\"\n  fb=-1\nend\n",
       "song.song:2:3: \"fb=-1\" needs a whole number (fb is 0-7)"},
      {"name too long", "instrument 4 \"SEVENTEEN LETTERS\"\nend\n",
       "song.song:1:14: the name \"SEVENTEEN LETTERS\" is longer than 16 characters"},
      {"name without quotes", "instrument 4 BASS\nend\n",
       "song.song:1:13: instrument 4 needs its name in double quotes, as in instrument 4 "
       "\"BASS\""},
      {"block without its end", "instrument 4 \"X\"\n  mod tl=3\npattern 1\n" + silent,
       "song.song:1:1: instrument 4 has no \"end\" (close it with a line \"end\" before line "
       "3)"},
      // Phrases and groups.
      {"unknown phrase", channel0("$nope ./63"),
       "song.song:2:4: unknown phrase $nope (define it on a line of its own: def nope notes...)"},
      {"phrase using itself", "def a ($b .)\ndef b (C-4@3 $a)\n" + channel0("$a"),
       "song.song:2:14: phrase $a plays itself ($a -> $b -> $a)"},
      {"phrase defined twice", "def a C-4\ndef a D-4\n",
       "song.song:2:5: phrase a is defined twice (first at line 1)"},
      {"open group", channel0("@3 (C-4 D-4 ./62"),
       "song.song:2:7: \"(\" is not closed (add \")\" where the group ends)"},
      {"group closed twice", channel0("@3 (C-4 D-4)) ./62"),
       "song.song:2:16: \")\" closes no \"(\" (remove it, or open the group with \"(\")"},
      {"open group in a phrase", "def a ((C-4 .)*2\n",
       "song.song:1:7: \"(\" is not closed (add \")\" where the group ends)"},
      // Suffixes.
      {"repeat without a count", channel0("@3 C-4* ./63"),
       "song.song:2:10: \"*\" needs a repeat count 1-64, as in $beat*4"},
      {"repeat of nought", channel0("@3 C-4*0 ./64"),
       "song.song:2:10: \"*0\": the repeat count must be 1-64 (a pattern has 64 rows)"},
      {"length past a pattern", channel0("@3 C-4/65"),
       "song.song:2:10: \"/65\": the length must be 1-64 (a pattern has 64 rows)"},
      {"stretch of nought", channel0("@3 (C-4 D-4)~0 ./62"),
       "song.song:2:16: \"~0\": the stretch must be 1-64 (a pattern has 64 rows)"},
      {"transpose without a number", channel0("@3 C-4^ ./63"),
       "song.song:2:10: \"^\" needs a number of semitones, as in $riff^7 or $riff^-12"},
      {"suffix after a space", channel0("@3 C-4 *2 ./62"),
       "song.song:2:11: \"*\" follows nothing (a suffix goes right after its note, rest, phrase "
       "or group, without a space)"},
      {"padding too short", channel0("@3 (C-4 D-4 E-4)/2 ./62"),
       "song.song:2:20: \"/2\" is shorter than the 3 rows it pads (write at least /3)"},
      {"repeats past a pattern", channel0("@3 (C-4 ./3)*17"),
       "song.song:2:7: this runs to 68 rows, more than a pattern's 64 (shorten it, or split it "
       "over two patterns)"},
      // Patterns and channels.
      {"short channel", channel0("@3 C-4/63"),
       "song.song:2:1: channel 0 of pattern 1 has 63 rows; a pattern has 64 (pad it with ./1)"},
      {"channel over two lines, too long", "pattern 1\n0: @3 C-4/32\n0: ./33\n" + silent,
       "song.song:3:1: channel 0 of pattern 1 runs to 65 rows by this line; a pattern has 64 "
       "(take 1 out)"},
      {"missing channel", "pattern 1\n0: ./64\n1: ./64\n2: ./64\nend\n",
       "song.song:1:1: pattern 1 has no channel 3 (write 3: ./64 for a silent one)"},
      {"channel past the four", "pattern 1\n0: ./64\n4: ./64\n" + silent,
       "song.song:3:1: channel 4 does not exist (the intro plays channels 0-3)"},
      {"line without a channel", "pattern 1\n@3 C-4/64\n" + silent,
       "song.song:2:1: expected a channel 0-3, a colon and its notes, as in 0: @3 C-4/64"},
      {"pattern past the area", "pattern 19\nend\n" + channel0("./64"),
       "song.song:1:9: pattern 19 is past the intro's 19 patterns (patterns are 0-18; play one "
       "pattern at more positions)"},
      {"pattern written twice", channel0("./64") + channel0("./64"),
       "song.song:7:1: pattern 1 is written twice (first at line 1)"},
      {"unknown statement", "tempo 6\n",
       "song.song:1:1: unknown statement \"tempo\" (a line starts with instrument, def, "
       "pattern, positions or expect)"},
      // The song as a whole.
      {"position past the patterns", channel0("./64") + "positions\n 0 19\nend\n",
       "song.song:8:4: \"19\" is not a pattern (patterns are 0-18)"},
      {"song too long", channel0("./64") + "positions\n" + repeat("1 ", 64) + "\nend\n",
       "song.song:8:127: the song is too long for the intro: the position list holds at most 63 "
       "entries (play fewer patterns, or fewer repeats)"},
      {"expectation unmet", channel0("./64") + "expect notes 5\n",
       "song.song:7:1: notes: expected 5, found 0 (change the song, or the expectation)"},
      {"channel instruments unmet",
       "pattern 1\n0: ./64\n1: C-4@3 ./63\n2: ./64\n3: ./64\nend\nexpect channel 1 "
       "instruments 3 9\n",
       "song.song:7:1: channel 1 does not use exactly instruments 3 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_error(c.text + kRest), c.error) << c.what;
}

TEST(Notation, AMistakeInAPhraseIsToldOnceNotAtEachUse) {
  // The phrase is 3 notes and 13 rests, 16 rows, and is played four times in all, which makes 64.
  // The channel's length is thus right and cannot bring a second message of its own.
  songc::Result r = songc::compile("def riff (C-4 D-4 H-4 ./13)\n" +
                                   channel0("@3 $riff $riff^2 $riff*2") + kRest);
  // Must be an ASSERT, since errors[0] is read next and needs an entry to be there.
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(songc::format("song.song", r.errors[0]),
            "song.song:1:19: unknown note \"H-4\" (notes are C-0 .. B-7, sharps as C#4)");
}

// One mistake gives one message: none follows from the phrase it was met in, on a line
// after it, nor from the lines of a block that has no "end".
TEST(Notation, AMistakeLeavesNoFalseMessagesAfterIt) {
  // In the first case C-4 is semitone 48 counted from C-0, and 48 + 95 = 143 lies past B-7 at 95;
  // the phrase is then played on two channels. In the second, the unclosed instrument 4 is used by
  // the pattern after it, which must not be told that it is undeclared.
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"a phrase that fails on two channels",
       "def b C-4@3\ndef a ($b^95)\npattern 1\n0: $a ./63\n1: $a ./63\n2: ./64\n3: ./64\nend\n",
       "song.song:2:10: \"^95\" takes C-4 above B-7 (notes are C-0 .. B-7, sharps as C#4)"},
      {"an instrument without its end",
       "instrument 4 \"X\"\n  mod tl=3\n  car tl=0\n" + channel0("@4 C-4 ./63"),
       "song.song:1:1: instrument 4 has no \"end\" (close it with a line \"end\" before line 4)"},
  };
  for (const Case& c : cases) {
    songc::Result r = songc::compile(c.text + kRest);
    // The second error is shown because it is the false one to look for. The size test keeps
    // errors[1] from being read when the count is wrong for being 0.
    ASSERT_EQ(r.errors.size(), 1u)
        << c.what << ": " << (r.errors.size() > 1 ? songc::format("song.song", r.errors[1]) : "");
    EXPECT_EQ(songc::format("song.song", r.errors[0]), c.error) << c.what;
  }
}

TEST(Notation, MistakesOfTheWholeFile) {
  const std::string empty =
      "song.song:1:1: the song is empty (a song declares instruments, writes patterns and lists "
      "them in a position list: see docs/song.md)";
  EXPECT_EQ(first_error(""), empty);
  EXPECT_EQ(first_error("; nothing but a comment\n\n   \n"), empty);
  // Given without kRest, so the pattern is complete but no position list exists. The complaint
  // concerns the file as a whole and is placed at 1:1.
  EXPECT_EQ(first_error(channel0("./64")),
            "song.song:1:1: the song has no position list (add positions, the pattern numbers "
            "in playing order, end)");

  // The folder serves twice: as the place where missing.song is looked for, and as the path that
  // is itself a directory. Nothing may create a missing.song in it, or the first case would find a
  // file.
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "notation_test_files";
  std::filesystem::create_directories(dir);
  struct Unreadable {
    std::filesystem::path path;
    const char* why;
  };
  const Unreadable unreadable[] = {
      {dir / "missing.song", "No such file or directory; check its name"},
      {dir, "Is a directory; it must be a text file"},
  };
  for (const Unreadable& u : unreadable) {
    try {
      songc::read_song(u.path);
      // Reached only if read_song returns without throwing, which is the failure here. The loop
      // still goes on to the next path.
      ADD_FAILURE() << u.path << " was read";
    } catch (const songc::Error& e) {
      EXPECT_EQ(std::string(e.what()), u.path.string() + ": cannot read the song (" + u.why + ")");
      EXPECT_EQ(e.diagnostic().line, 0);
    }
  }
}

TEST(Notation, PositionListNeedsWrittenPatternsAndRoomForItsEnd) {
  // Pattern 1 stands in the list twice but is written nowhere, and the first message has to name
  // it.
  songc::Result r = songc::compile(std::string(kHead) + empty_pattern(0));  // 1 is missing
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().message.find("pattern 1"), std::string::npos)
      << r.errors.front().message;

  std::string long_list = "positions\n";
  // 64 entries are one more than the 63 the list holds. They all play pattern 0, which is written,
  // so no entry is refused for a missing pattern.
  for (int i = 0; i < 64; i++) long_list += "0 ";
  r = songc::compile(long_list + "\nend\n" + empty_pattern(0));
  EXPECT_FALSE(r.ok);
}

}  // namespace
