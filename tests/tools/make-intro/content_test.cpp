// A content folder read into the tables of a made intro: what is left out keeps the intro's
// own, bytes included, and each fault of intro.ini or the files it names is one line with
// its place.
#include "tools/make-intro/content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tools/make-intro/error.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a scratch folder of its own, removed afterwards. A test puts intro.ini and
// the files it names there, then calls read(), which takes the source tree as its second folder,
// or error() where the read is expected to throw.
class Content : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::scratch_folder("make-content"); }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // a read follows. Opening it empties an earlier file of that name, which lets a test put
    // intro.ini again and again.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  make_intro::Content read() { return make_intro::read_content(dir_.string(), SOURCE_DIR); }
  // Only make_intro::Error is turned into text; an exception of another type leaves this method
  // and fails the test.
  std::string error() {
    try {
      read();
    } catch (const make_intro::Error& e) {
      return e.what();
    }
    return "";
  }
  std::string at(const std::string& rest) { return (dir_ / rest).string(); }
  fs::path dir_;
};

TEST_F(Content, AnEmptyFolderGivesTheIntrosOwnFilesByteForByte) {
  // Nothing has been put in the folder, not even an intro.ini, so a missing one is no fault.
  const make_intro::Content c = read();
  const fs::path src = SOURCE_DIR;
  for (const char* table : {"logo", "pal", "pal2", "ballpal", "balls", "message", "widths"})
    EXPECT_EQ(c.files.at(std::string("include/demo/art/") + table + ".inc"),
              test_files::slurp(src / "demo/art" / (std::string(table) + ".inc")))
        << table;
  EXPECT_EQ(c.files.at("include/playrout/song.inc"), test_files::slurp(src / "playrout/song.inc"));
  EXPECT_EQ(c.files.at("VELTROK.FNT"), test_files::slurp(src / "assets/VELTROK.FNT"));
  EXPECT_EQ(c.files.at("title.txt"), "AURORA VAULT\n");
  EXPECT_EQ(c.files.at("name.txt"), "AURORAVA\n");
  EXPECT_EQ(c.key_at, 4000) << "the headless runs' own key: the start-up and one pass";
  EXPECT_EQ(c.message.size(), 292u);
}

TEST_F(Content, TextWidthsAndNameGoIntoTheirTablesAndTheRestStays) {
  // Z alone is 16 units wide and the other letters 4, so a width given to the wrong letter would
  // change key_at below.
  put("intro.ini",
      "[board]\nname = Owls & <Friends>\n[message]\nfile = t.txt\n[font]\nwidths = 4 4 4 4 4 4 4 "
      "4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 16\n");
  put("t.txt", "zz top {flip} hi {/flip}");
  const make_intro::Content c = read();
  EXPECT_EQ(c.files.at("title.txt"), "Owls &amp; &lt;Friends&gt;\n");
  // The DOS name comes from the name as written, not from the escaped title: its letters in
  // capitals, without spaces and signs, cut to eight.
  EXPECT_EQ(c.dos_name, "OWLSFRIE");
  EXPECT_EQ(c.files.at("include/demo/art/widths.inc"),
            "// Made by make-intro: letter widths in units of four pixels, 'A' to 'Z'.\n"
            "4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 16\n");
  // ZZ TOP, 8 spaces, FFh, HI, 16 spaces, FEh, the end byte: two Zs of 16 units, five letters
  // of 4, and 6 for each of the 28 other bytes.
  EXPECT_EQ(c.message, "ZZ TOP        \xFFHI                \xFE" + std::string(1, '\0'));
  // That is 32 + 20 + 168 = 220 units, doubled to 440, and 582 in all. The control bytes and the
  // end byte count 6 each, just as a space does.
  EXPECT_EQ(c.key_at, 142 + 2 * (2 * 16 + 5 * 4 + 6 * 28));
  EXPECT_EQ(c.files.at("include/demo/art/logo.inc"),
            test_files::slurp(fs::path(SOURCE_DIR) / "demo/art/logo.inc"));
}

TEST_F(Content, ColoursAreReadAsHexAndBroughtToTheDacsLevels) {
  put("intro.ini", "[colours]\nballs = #000000, #FFFFFF\n");
  const make_intro::Content c = read();
  // Three bytes a colour make 31 colours, so index 90 is the red of the last one. The check is
  // fatal because the indexes below need this size. White's FFh becomes 63, the top level of a
  // 6-bit DAC.
  ASSERT_EQ(c.ballpal.size(), 93u);
  EXPECT_EQ(c.ballpal[0], 0) << "colour 0 is the balls' black background";
  EXPECT_EQ(c.ballpal[90], 63);
  EXPECT_NE(c.files.at("include/demo/art/balls.inc"),
            test_files::slurp(fs::path(SOURCE_DIR) / "demo/art/balls.inc"))
      << "the sprites are shaded again along the new colours";
}

// A sheet of letters and a logo of words: the font is the sheet's, its widths come from its
// drawn letters (every letter of the fixture is 30 pixels wide: 8 units), and the logo is
// drawn anew.
TEST_F(Content, ASheetGivesTheFontAndItsWidthsAndWordsGiveTheLogo) {
  // The sheet lies in the source tree, not in the scratch folder, so intro.ini names it by its
  // path from SOURCE_DIR.
  const fs::path sheet = fs::path(SOURCE_DIR) / "tests/tools/make-intro/sheet/font.png";
  put("intro.ini", "[font]\nsheet = " + sheet.string() + "\n[logo]\nwords = Owl 2\n");
  const make_intro::Content c = read();
  // 30 pixels are 7.5 units of four, and the width is a whole number of units, here 8.
  for (int w : c.widths) EXPECT_EQ(w, 8);
  EXPECT_NE(c.files.at("VELTROK.FNT"),
            test_files::slurp(fs::path(SOURCE_DIR) / "assets/VELTROK.FNT"));
  // 26 letters of 2368 bytes and one byte more: 26 * 2368 + 1 = 61569, the size that the font file
  // made by hand in the next test has too.
  EXPECT_EQ(c.files.at("VELTROK.FNT").size(), 61569u);
  EXPECT_NE(c.files.at("include/demo/art/logo.inc"),
            test_files::slurp(fs::path(SOURCE_DIR) / "demo/art/logo.inc"));
  EXPECT_EQ(c.logo.size(), 12800u);
  EXPECT_NE(c.report[0].find("(a sheet of letters); widths taken from the drawn letters"),
            std::string::npos)
      << c.report[0];
}

TEST_F(Content, EachFaultIsOneLineWithItsPlace) {
  // A font in which only Q is blank. The value 33 counts as blank here, and each other letter gets
  // one byte of another value at its start; Q, letter 16, would have its own at 16 * 2368 = 37888.
  // The size must be exact, or the file would be refused before its letters are looked at.
  std::string blank_q(26 * 2368 + 1, char(33));
  for (int l = 0; l < 26; ++l)
    if (l != 'Q' - 'A') blank_q[std::size_t(l) * 2368] = 5;  // one pixel in column 0
  put("q.fnt", blank_q);
  put("t.txt", "A QUIET NIGHT");
  struct Case {
    std::string ini;
    std::string error;  // with @ for the folder
  } cases[] = {
      {"[font]\nfile = q.fnt\nttf = x.ttf\n",
       "@/intro.ini: [font] takes one of file, ttf and sheet; keep one"},
      {"[logo]\npng = a.png\nwords = OWL\n",
       "@/intro.ini:3:9: [logo] takes png or words, not both; keep one"},
      {"[logo]\nfont = x.ttf\n", "@/intro.ini:2:8: a logo font goes with words = ...; add them"},
      {"[font]\nwidths = 1 2 3\n",
       "@/intro.ini:2:10: 3 widths; give 26, one for each letter 'A' to 'Z'"},
      {"[font]\nwidths = 1 2 x\n",
       "@/intro.ini:2:14: widths are 26 whole numbers, 'A' to 'Z', in units of 4 pixels"},
      {"[font]\nwidths = 1 2 17\n",
       "@/intro.ini:2:14: the width of C is 17; widths are 1 to 16 units (4 to 64 pixels)"},
      {"[colours]\nlines = #102030 red\n",
       "@/intro.ini:2:17: \"red\" is not a colour; write colours as #RRGGBB"},
      {"[colours]\nlines =\n", "@/intro.ini:2:8: no colours; write one or more as #RRGGBB"},
      {"[board]\nname = " + std::string(41, 'N') + "\n",
       "@/intro.ini:2:8: the board's name has 41 characters; keep it to 40"},
      {"[board]\nname = caf\xC3\xA9\n",
       "@/intro.ini:2:11: the board's name may hold printable ASCII only (letters, digits, spaces, "
       "punctuation)"},
      {"[message]\nfile =\n", "@/intro.ini:2:7: no file named; write a file name"},
      {"[font]\nfile = q.fnt\n[message]\nfile = t.txt\n",
       "@/t.txt:1:3: \"Q\" is not in the font (@/q.fnt leaves it blank); draw it or leave it out "
       "of the text"},
      {"[font]\nfile = t.txt\n",
       "@/t.txt: the file is 13 bytes; a font file of the intro's format is exactly 61569 bytes"},
  };
  // Places are line and column, both counted from 1: in "widths = 1 2 17" the 17 starts at column
  // 14. The files x.ttf and a.png are not in the folder, so the conflicts that name them must be
  // reported ahead of a missing file.
  for (const Case& c : cases) {
    put("intro.ini", c.ini);
    std::string want = c.error;
    // Repeated because a message can name the folder twice, as the one for the blank Q does. The
    // loop ends when no @ is left, so the folder's own path must not hold one.
    for (std::size_t p; (p = want.find('@')) != std::string::npos;)
      want.replace(p, 1, dir_.string());
    const std::string got = error();
    // Only the start is compared, so a message may say more after it; the next check keeps that
    // rest on the same line.
    EXPECT_EQ(got.substr(0, want.size()), want) << c.ini;
    EXPECT_EQ(got.find('\n'), std::string::npos) << got;
  }
}

TEST_F(Content, WriteFilesLeavesAFileThatHoldsTheSameBytesUntouched) {
  const fs::path gen = dir_ / "gen";
  make_intro::write_files(gen.string(), {{"a/b.inc", "1"}, {"c", "2"}});
  const auto before = fs::last_write_time(gen / "a/b.inc");
  // Set back an hour, so that a rewrite would show even where file times are coarse.
  fs::last_write_time(gen / "a/b.inc", before - std::chrono::hours(1));
  // One call with both cases: a/b.inc has the same bytes and must keep its old time, while c has
  // new bytes and must be replaced, with no c.new left beside it.
  make_intro::write_files(gen.string(), {{"a/b.inc", "1"}, {"c", "3"}});
  EXPECT_EQ(fs::last_write_time(gen / "a/b.inc"), before - std::chrono::hours(1));
  EXPECT_EQ(test_files::slurp(gen / "c"), "3");
  EXPECT_FALSE(fs::exists(gen / "c.new"));
}

}  // namespace
