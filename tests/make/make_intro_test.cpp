// The maker's settings file, its scroll text, FILE_ID.DIZ and the archive.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/make-intro/content.h"
#include "tools/make-intro/error.h"
#include "tools/make-intro/ini.h"
#include "tools/make-intro/message.h"
#include "tools/make-intro/zip.h"

namespace {

using make_intro::Error;

// What a call throws, or "" when it does not.
template <typename F>
std::string error_of(F&& f) {
  // An empty result means nothing was thrown, so a missing error shows up as a mismatch with the
  // expected text. Exceptions of other types pass through and fail the test.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The order here is visible to users: the messages about unknown settings and sections list the
// names in this order.
const std::vector<make_intro::Known> kKnown = {{"board", {"name", "title"}},
                                               {"logo", {"png", "words"}}};

TEST(Ini, ReadsSectionsKeysAndQuotedValuesWithTheirPlaces) {
  // The text mixes CR LF with LF, both comment signs, and capitals in the section and key, which
  // are looked up in lower case below.
  const make_intro::Settings s = make_intro::parse_ini(
      "; a comment\r\n[Board]\r\n  Name =  NIGHT OWL BBS \r\n# another\n[logo]\nwords = \"  OWL  "
      "\"\n",
      "intro.ini", kKnown);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at("board.name").value, "NIGHT OWL BBS");
  // The place is that of the value, not the key, counted from 1: after two spaces, "Name", a
  // space, "=" and two more spaces, the N stands in column 11.
  EXPECT_EQ(s.at("board.name").place.str(), "intro.ini:3:11");
  // Quotes keep the outer spaces, which are trimmed from the unquoted board name above.
  EXPECT_EQ(s.at("logo.words").value, "  OWL  ");
}

TEST(Ini, EachFaultNamesItsLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[board]\nnmae = X\n",
       "intro.ini:2:1: unknown setting 'nmae' in [board]; it knows name, title"},
      {"[colour]\n", "intro.ini:1:1: unknown section [colour]; the sections are [board], [logo]"},
      {"name = X\n", "intro.ini:1:1: 'name' comes before any [section]; put it under one"},
      {"[board]\njust words\n",
       "intro.ini:2:1: not a setting: write KEY = VALUE, a [section] or a ; comment"},
      {"[board\n", "intro.ini:1:1: a section header wants a closing ']'"},
      {"[board] x\n", "intro.ini:1:9: nothing may follow ']' on its line"},
      {"[board]\n = X\n", "intro.ini:2:2: a setting wants a name before '='"},
      {"[board]\nname = A\n\nname = B\n",
       "intro.ini:4:1: 'name' is set twice in [board] (first at line 2); keep one"},
  };
  // Whole messages are compared, so a change of wording in the parser needs the same change here.
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { make_intro::parse_ini(c.text, "intro.ini", kKnown); }), c.error)
        << c.text;
}

// The intro's own text written as a maker writes it gives the intro's own 292 bytes.
TEST(Message, TheIntrosOwnTextComesOutAsItsMessage) {
  const std::string text =
      "CALL AURORA VAULT FOR FRESH FILES ALL NIGHT\n{flip}\n"
      "CODE BY EMBERFIELD        GRAPHICS BY GREY LANTERN        MUSIC BY LOWTIDE\n{/flip}\n"
      "greets to {flip} OAK        SILVER FIN        MOONRAKE        PAPER LIGHTHOUSE"
      "        KITEFISH        AND EVERY BOARD IN THE NORTH {/flip}\n";
  const std::string m = make_intro::compile_message(text, "message.txt");
  // The blanks a maker types around a marker are replaced by fixed runs: 8 spaces before FFh, 16
  // before FEh and none after either. The marker bytes are separate literals because in "\xFFCODE"
  // the C would be read as a further hex digit. The closing zero is added as a counted string,
  // since a plain "\0" would append nothing.
  const std::string expected =
      "CALL AURORA VAULT FOR FRESH FILES ALL NIGHT" + std::string(8, ' ') + "\xFF" +
      "CODE BY EMBERFIELD        GRAPHICS BY GREY LANTERN        MUSIC BY LOWTIDE" +
      std::string(16, ' ') + "\xFE" + "GREETS TO" + std::string(8, ' ') + "\xFF" +
      "OAK        SILVER FIN        MOONRAKE        PAPER LIGHTHOUSE        KITEFISH        AND "
      "EVERY BOARD IN THE NORTH" +
      std::string(16, ' ') + "\xFE" + std::string(1, '\0');
  EXPECT_EQ(m, expected);
  EXPECT_EQ(m.size(), 292u);
  const std::array<int, 26> widths = {8, 7,  8, 8,  6, 6, 8, 7, 3, 6,  8, 6, 12,
                                      7, 10, 7, 10, 7, 8, 7, 8, 9, 12, 7, 7, 7};
  EXPECT_EQ(make_intro::pass_units(m, widths), 1929);  // 3858 frames
}

TEST(Message, LineBreaksCountAsSpacesAndTheEndsAreTrimmed) {
  // CR LF counts as one space, not two. The length 12 is eleven characters plus the closing zero,
  // which a string built without a length would lose.
  EXPECT_EQ(make_intro::compile_message("\n  hello\r\nworld  \n\n", "t"),
            std::string("HELLO WORLD\0", 12));
  // Each line break gives its own space, so an empty line between A and B leaves two.
  EXPECT_EQ(make_intro::compile_message("A\n\nB", "t"), std::string("A  B\0", 5));
}

TEST(Message, EachFaultNamesItsLineAndColumn) {
  // Columns count from 1, and a two-byte UTF-8 letter is reported as one character. A text that
  // ends too early is reported just past its end: "A {flip} B" has ten characters, so the error is
  // at column 11.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"HELLO\nWORLD 2",
       "t:2:7: \"2\" is not in the font, which has the letters A-Z; write it as "
       "words or leave it out"},
      {"caf\xC3\xA9",
       "t:1:4: \"\xC3\xA9\" is not in the font, which has the letters A-Z; write it "
       "as words or leave it out"},
      {"A\tB", "t:1:2: a tab; use spaces (each counts as one)"},
      {"A {flip} B {flip} C {/flip}",
       "t:1:12: {flip} while the band is already turning (opened at t:1:3); close it with {/flip} "
       "first"},
      {"A {/flip}", "t:1:3: {/flip} without a {flip} before it; remove it or open one"},
      {"{flip} A {/flip}", "t:1:1: {flip} follows nothing; put some text before it"},
      {"A {flip}{/flip}", "t:1:9: {/flip} follows another marker; put some text before it"},
      {"A {flip} B",
       "t:1:11: the text ends while the band is turning ({flip} at t:1:3); add "
       "{/flip} before the end"},
      {"A {flop}", "t:1:3: unknown marker; the markers are {flip} and {/flip}"},
      {" \n ", "t:1:1: the text has no letters; write the scroll text"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { make_intro::compile_message(c.text, "t"); }), c.error) << c.text;
}

TEST(Message, TheLongestTextFitsAndOneMoreLetterIsRefused) {
  // The closing zero takes one byte of the limit, so 65535 letters fit. One more makes 65537 bytes
  // with the zero, reported at the first letter too many, column 65536.
  const std::string longest(make_intro::kMessageLimit - 1, 'A');
  EXPECT_EQ(make_intro::compile_message(longest, "t").size(), make_intro::kMessageLimit);
  EXPECT_EQ(error_of([&] { make_intro::compile_message(longest + "A", "t"); }),
            "t:1:65536: the text makes 65537 bytes, more than the 65536 the intro can hold; "
            "shorten it by 1 characters");
}

TEST(Message, TheIncFileHoldsTheSameBytes) {
  const std::string m = make_intro::compile_message("AB  CD {flip} E F {/flip}", "t");
  // Runs of spaces and marker bytes get literals of their own, while the single space in "E F"
  // stays inside. The split after \xFF matters because E is a hex digit. The closing zero is not
  // written out, as the joined literals end in one anyway.
  EXPECT_EQ(make_intro::message_inc(m),
            "// Made by make-intro from the content's text: edit the text, not this file.\n"
            "\"AB\"\n\"  \"\n\"CD\"\n\"        \"\n\"\\xFF\"\n\"E F\"\n\"                \"\n"
            "\"\\xFE\"\n");
}

TEST(Diz, WrittenFromTheNameAndTextInTenLinesOf45) {
  const std::string diz = make_intro::make_diz(
      "NIGHT OWL BBS", make_intro::compile_message(
                           std::string(300, 'X') + " " + std::string(80, 'Y') + " CALL US", "t"));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < diz.size();) {
    const std::size_t end = diz.find("\r\n", at);
    // This must stop the test: with no CR LF found, end + 2 would wrap round to 1 and the loop
    // would start over.
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(diz.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_LE(lines.size(), 10u);
  for (const std::string& l : lines) EXPECT_LE(l.size(), 45u) << l;
  // The name is centred in 45 columns: (45 - 13) / 2 = 16 spaces.
  EXPECT_EQ(lines[0], std::string(16, ' ') + "NIGHT OWL BBS");
  EXPECT_EQ(lines[2], std::string(45, 'X'));
  EXPECT_EQ(lines[4], "CALL US");
}

TEST(Diz, AMakersOwnIsCheckedAndGivenCrLf) {
  // LF becomes CR LF, and the empty line at the end is dropped.
  EXPECT_EQ(make_intro::check_diz("ONE\nTWO\n\n", "d"), "ONE\r\nTWO\r\n");
  EXPECT_EQ(error_of([] { make_intro::check_diz(std::string(46, 'x'), "d"); }),
            "d:1:46: the line is 46 characters long; boards show 45, so break it");
  // The line break after the eleventh line does not count as a twelfth, and the error points to
  // the first line too many.
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "line\n";
  EXPECT_EQ(error_of([&] { make_intro::check_diz(eleven, "d"); }),
            "d:11:1: FILE_ID.DIZ has 11 lines; boards show 10, so keep it to 10");
  EXPECT_EQ(error_of([] { make_intro::check_diz("ok\n\x01", "d"); }),
            "d:2:1: FILE_ID.DIZ may hold printable ASCII only");
}

TEST(DosName, LettersAndDigitsUpperCaseAtMostEight) {
  // Spaces are dropped before the cut to eight, so NIGHTOWLBBS becomes NIGHTOWL. A name with no
  // letter or digit falls back to INTRO, as the last check shows.
  EXPECT_EQ(make_intro::dos_name("Night Owl BBS"), "NIGHTOWL");
  EXPECT_EQ(make_intro::dos_name("The 2nd Reality!"), "THE2NDRE");
  EXPECT_EQ(make_intro::dos_name("***"), "INTRO");
}

// The archive read back with zlib: names in order, sizes, CRCs and contents.
TEST(Zip, HoldsTheFilesInOrderAndTheyInflateToTheirBytes) {
  // The process number in the name keeps test runs at the same time out of each other's folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("zip-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A long repetitive file that must shrink, an empty one and a very short one.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"INTRO.EXE", std::string(5000, 'M') + "Z"}, {"EMPTY", ""}, {"FILE_ID.DIZ", "x\r\n"}};
  // The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
  // zip_folder() reads them.
  for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  const std::string zip =
      make_intro::zip_folder(dir.string(), {"INTRO.EXE", "EMPTY", "FILE_ID.DIZ"});
  // The folder goes before the first check, so a failed ASSERT, which returns at once, leaves
  // nothing behind.
  std::filesystem::remove_all(dir);

  auto u16 = [&](std::size_t at) {
    // Each char passes through uint8_t first. Where char is signed, a byte of 80h or more would
    // otherwise spread its sign over the upper bits.
    return unsigned(uint8_t(zip[at])) | unsigned(uint8_t(zip[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t at = 0;
  for (const auto& [name, bytes] : files) {
    ASSERT_EQ(u32(at), 0x04034B50u) << name;
    // The sizes are read from the local header in front of the data, so they must be filled in
    // there; the walk to the next file depends on csize.
    const unsigned method = u16(at + 8), csize = u32(at + 18), size = u32(at + 22);
    const unsigned name_len = u16(at + 26), extra = u16(at + 28);
    EXPECT_EQ(zip.substr(at + 30, name_len), name);
    EXPECT_EQ(size, bytes.size());
    const std::string packed = zip.substr(at + 30 + name_len + extra, csize);
    std::string data;
    if (method == 0) {
      data = packed;
    } else {
      ASSERT_EQ(method, 8u);
      data.resize(size);
      z_stream z{};
      // Minus 15 asks zlib for raw deflate data with a 32K window: zip entries carry no zlib
      // header or checksum.
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      z.avail_in = uInt(packed.size());
      z.next_out = reinterpret_cast<Bytef*>(data.data());
      z.avail_out = uInt(data.size());
      // The output space is exactly the size in the header, so data that would inflate to more
      // cannot reach Z_STREAM_END.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
      inflateEnd(&z);
    }
    EXPECT_EQ(data, bytes) << name;
    // The CRC covers the original bytes, not the packed ones.
    EXPECT_EQ(u32(at + 14),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
    at += 30 + name_len + extra + csize;
  }
  EXPECT_EQ(u32(at), 0x02014B50u) << "the central directory follows the last file";
  // The end record is 22 bytes long when the archive has no comment, so it is looked for at
  // exactly that distance from the end.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(u32(end), 0x06054B50u);
  EXPECT_EQ(u16(end + 10), 3u);
  // After the loop, at stands just past the last file, which is where the end record must say the
  // central directory begins.
  EXPECT_EQ(u32(end + 16), at);
  // The first file alone has 5001 bytes, so the archive can only be this small if it was really
  // compressed.
  EXPECT_LT(zip.size(), 600u) << "the repeated bytes are deflated";
}

}  // namespace
