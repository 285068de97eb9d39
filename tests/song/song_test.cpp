// The song as the player holds it: remade from its notation byte for byte, and the facts of
// its shape read from the compiled tables themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "playrout/playrout.h"
#include "tools/songc/songc.h"

namespace {

std::string slurp(const std::string& path) {
  // Binary mode keeps line ends as they are, which the byte comparisons need. A file that cannot
  // be opened comes back as an empty string, so callers check for that or fail on the comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const BYTE* record(int n) {
  // A record is 45 bytes: 17 for the name with its zero, then two operator blocks of 14 at offsets
  // 17 and 31.
  return BANK + 45 * n;
}
const BYTE* cell(int pattern, int row, int c) {
  // Six cells of 4 bytes make a row of 24, and 64 rows make a pattern of 1536. Pattern 1, row 2,
  // cell 3 is at 1536 + 48 + 12 = 1596.
  return PATTERNS + 1536 * pattern + 24 * row + 4 * c;
}

TEST(Song, CompilerRemakesTheCommittedTables) {
  std::string text = slurp(SOURCE_DIR "/assets/song/aurora.song");
  ASSERT_FALSE(text.empty());
  songc::Result r = songc::compile(text);
  // The diagnostics are reported before the assertion on r.ok ends the test, so a song that does
  // not compile shows its messages.
  for (const songc::Diagnostic& e : r.errors) ADD_FAILURE() << songc::format("aurora.song", e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(songc::emit(r.song, "assets/song/aurora.song"), slurp(SOURCE_DIR "/playrout/song.inc"));
  // The same text from the library's one call, named by a full path.
  EXPECT_EQ(songc::compile_song(text, SOURCE_DIR "/assets/song/aurora.song"),
            slurp(SOURCE_DIR "/playrout/song.inc"));
  // And the tables built into the player are those bytes.
  EXPECT_EQ(0, std::memcmp(r.song.bank.data(), BANK, sizeof BANK));
  EXPECT_EQ(0, std::memcmp(r.song.positions.data(), POSITIONS, sizeof POSITIONS));
  EXPECT_EQ(0, std::memcmp(r.song.patterns.data(), PATTERNS, sizeof PATTERNS));
}

TEST(Song, WindowsLineEndsAndTabsReadAsTheSameSong) {
  std::string text = slurp(SOURCE_DIR "/assets/song/aurora.song");
  // Line ends of two bytes, and tabs for the runs of spaces (none is inside a name).
  std::string windows;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') {
      windows += "\r\n";
    } else if (text.compare(i, 2, "  ") == 0) {
      windows += '\t';
      i++;
    } else {
      windows += text[i];
    }
  }
  songc::Result r = songc::compile(windows);
  for (const songc::Diagnostic& e : r.errors) ADD_FAILURE() << songc::format("aurora.song", e);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0, std::memcmp(r.song.patterns.data(), PATTERNS, sizeof PATTERNS));
  EXPECT_EQ(0, std::memcmp(r.song.positions.data(), POSITIONS, sizeof POSITIONS));
}

TEST(Song, PositionListAsPrintedThenEndMarkerThenZeros) {
  const BYTE order[49] = {0, 1,  2,  3,  4,  5,  3,  4,  5,  6,  6,  7,  7,  6,  6, 7, 8,
                          9, 10, 11, 12, 9,  10, 11, 12, 13, 6,  6,  7,  7,  6,  6, 7, 8,
                          9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 15, 16, 17, 17, 18};
  EXPECT_TRUE(std::equal(order, order + 49, POSITIONS));
  EXPECT_EQ(POSITIONS[49], 0xFF);
  for (int i = 50; i < 64; i++) EXPECT_EQ(POSITIONS[i], 0) << i;
  EXPECT_EQ(std::count(POSITIONS, POSITIONS + 49, 6), 8);
  EXPECT_EQ(std::count(POSITIONS, POSITIONS + 49, 7), 6);
}

TEST(Song, CellsFollowTheFormat) {
  for (int p = 0; p < 19; p++)
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 6; c++) {
        const BYTE* x = cell(p, r, c);
        int note = x[0] >> 4;
        // An empty cell is exactly F0 00 00 00. Semitones 12 to 14 fail the check below, and so
        // does a 15 with anything left over in the other bytes.
        bool empty_cell = x[0] == 0xF0 && x[1] == 0 && x[2] == 0 && x[3] == 0;
        SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(r) + " cell " +
                     std::to_string(c));
        if (c >= 4 || p == 18) {
          EXPECT_TRUE(empty_cell);  // cells 4-5 and all of pattern 18
        }
        EXPECT_TRUE(note <= 11 || empty_cell);
        EXPECT_LE(x[0] & 15, 7);
        EXPECT_LT(x[1], 32);
        EXPECT_EQ(x[2], 0);
        EXPECT_EQ(x[3], 0);
      }
}

TEST(Song, NotesSemitonesOctavesAndInstrumentsPerChannel) {
  int notes = 0;
  std::set<int> semitones, octaves;
  std::set<int> instruments[4];
  for (int p = 0; p < 18; p++)
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 4; c++) {
        const BYTE* x = cell(p, r, c);
        // The shift binds tighter than the comparison, so this tests the high nibble for 15, the
        // mark of an empty cell.
        if (x[0] >> 4 == 15) continue;
        notes++;
        semitones.insert(x[0] >> 4);
        octaves.insert(x[0] & 15);
        instruments[c].insert(x[1]);
      }
  EXPECT_EQ(notes, 2464);
  EXPECT_EQ(semitones.size(), 12u);
  EXPECT_EQ(octaves, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(instruments[0], (std::set<int>{15}));
  EXPECT_EQ(instruments[1], (std::set<int>{8, 15, 17, 23}));
  EXPECT_EQ(instruments[2], (std::set<int>{0, 15, 17}));
  EXPECT_EQ(instruments[3], (std::set<int>{8, 15, 17, 23}));
  // Every stored pattern plays something, and the song's patterns all have notes.
  for (int p = 0; p < 18; p++) {
    int n = 0;
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 4; c++) n += cell(p, r, c)[0] >> 4 != 15;
    EXPECT_GT(n, 0) << "pattern " << p;
  }
}

TEST(Song, BankHoldsTwentyFiveNamedRecordsAndSevenDefaults) {
  std::set<std::string> names;
  for (int n = 0; n < 25; n++) {
    const BYTE* r = record(n);
    EXPECT_EQ(r[16], 0) << n;
    // The length is bounded at 17, so a name without its zero cannot run on into the operator
    // bytes.
    size_t len = strnlen(reinterpret_cast<const char*>(r), 17);
    EXPECT_GE(len, 1u) << n;
    EXPECT_LE(len, 16u) << n;
    std::string name(reinterpret_cast<const char*>(r), len);
    EXPECT_NE(name.rfind("DEFAULT", 0), 0u) << n;
    EXPECT_TRUE(
        std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 32 && ch < 127; }));
    names.insert(name);
  }
  // Names go into a set, so a size of 25 also proves that no two records share one.
  EXPECT_EQ(names.size(), 25u);
  BYTE defaults[45] = {};
  std::memcpy(defaults, "DEFAULT #1      ", 16);
  // In both operator blocks byte 4 is the multiplier and bytes 7 to 10 the envelope. The player
  // packs these defaults as 01h, 88h and 88h, the values its worked example expects.
  for (int op : {17, 31}) {
    defaults[op + 4] = 1;
    defaults[op + 7] = defaults[op + 8] = defaults[op + 9] = defaults[op + 10] = 8;
  }
  for (int n = 25; n < 32; n++) EXPECT_TRUE(std::equal(defaults, defaults + 45, record(n))) << n;
}

TEST(Song, EveryParameterInRange) {
  // Largest value of each byte of an operator block; on/off bytes are 0 or 1.
  const int max[14] = {1, 1, 1, 1, 15, 3, 63, 15, 15, 15, 15, 7, 1, 3};
  for (int n = 0; n < 32; n++) {
    for (int b = 0; b < 14; b++) {
      EXPECT_LE(record(n)[17 + b], max[b]) << "record " << n << " modulator byte " << b;
      EXPECT_LE(record(n)[31 + b], max[b]) << "record " << n << " carrier byte " << b;
    }
    // Offsets 42 and 43 are bytes 11 and 12 of the carrier block. The table above would allow 7
    // and 1 there, but in the carrier they must be 0.
    EXPECT_EQ(record(n)[42], 0) << n;
    EXPECT_EQ(record(n)[43], 0) << n;
  }
}

TEST(Song, FactsFromTheCompilerAgree) {
  songc::Facts f = songc::gather(BANK, POSITIONS, PATTERNS, 25);
  EXPECT_EQ(f.positions, 49);
  EXPECT_EQ(f.notes, 2464);
  EXPECT_EQ(std::popcount(f.semitones), 12);
  // The facts are bit sets: octaves 1 to 7 set bits 1 to 7, which is FEh, and channel 0's single
  // instrument is bit 15.
  EXPECT_EQ(f.octaves, 0xFEu);
  EXPECT_EQ(f.notes_per_pattern[18], 0);
  EXPECT_EQ(f.instruments[0], 1u << 15);
}

}  // namespace
