// The songc program: the song's tables written from its notation, and a song with mistakes
// refused with one line per mistake and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Tests must pass different names: whatever an earlier run left under that name is deleted first,
// so a song.inc found there later was written by the current run. A folder that does not exist yet
// is no error for remove_all.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::path(BINARY_DIR) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(Songc, WritesTheTablesThePlayerIncludes) {
  fs::path dir = fresh_dir("songc_test_writes");
  test_process::Result r = test_process::run(
      {SONGC_TOOL, SOURCE_DIR "/assets/song/aurora.song", (dir / "song.inc").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("positions 49 ("), std::string::npos) << r.out;
  // The comparison is byte for byte, so a change to the song or to the form of the output needs
  // playrout/song.inc made again.
  EXPECT_EQ(test_files::slurp(dir / "song.inc"),
            test_files::slurp(SOURCE_DIR "/playrout/song.inc"));
}

TEST(Songc, RefusesAMistakenSongWithOneLineEachAndWritesNothing) {
  fs::path dir = fresh_dir("songc_test_refuses");
  std::string song = test_files::slurp(SOURCE_DIR "/assets/song/aurora.song");
  // Two mistakes: a note in pattern 0 and a field of instrument 0.
  size_t note = song.find("0: @15 A-2/16");
  // Both offsets are taken before any edit. They stay true because each replacement is as long as
  // what it replaces: "A-2" starts 7 characters into its match, "tl=34" 11 into the other.
  size_t field = song.find("mod mult=3 tl=34");
  ASSERT_NE(note, std::string::npos);
  ASSERT_NE(field, std::string::npos);
  song.replace(note + 7, 3, "H-2");
  song.replace(field + 11, 5, "tl=99");
  fs::path in = dir / "bad.song";
  test_files::put_file(in, std::vector<uint8_t>(song.begin(), song.end()));
  // Counts the newlines before an offset, plus one, so the expected line numbers follow the song
  // when lines are added above the mistakes.
  auto line_of = [&](size_t at) {
    return std::to_string(1 + std::count(song.begin(), song.begin() + at, '\n'));
  };

  test_process::Result r =
      test_process::run({SONGC_TOOL, in.string(), (dir / "song.inc").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, in.string() + ":" + line_of(field) +
                       ":14: tl=99 is out of range (tl is 0-63)\n" + in.string() + ":" +
                       line_of(note) +
                       ":8: unknown note \"H-2\" (notes are C-0 .. B-7, sharps as C#4)\n");
  EXPECT_FALSE(fs::exists(dir / "song.inc"));

  // The refused run left no song.inc in this folder, so the last check holds for this run too.
  r = test_process::run({SONGC_TOOL, (dir / "missing.song").string(), (dir / "song.inc").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, (dir / "missing.song").string() +
                       ": cannot read the song (No such file or directory; check its name)\n");
  EXPECT_FALSE(fs::exists(dir / "song.inc"));
}

}  // namespace
