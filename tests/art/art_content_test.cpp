// Pictures from a content folder: logos from PNG pictures and words, fonts from PNG sheets,
// TrueType and font files, letter widths from the drawn glyphs, colour ramps from keys, and
// the one-line errors for files that cannot be used.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/artgen/content.h"

namespace {

namespace fs = std::filesystem;
using artgen::Bytes;
using artgen::Picture;
using artgen::Rgb6;

// The tests that draw from TrueType read the DejaVu fonts installed here; without them the drawing
// fails with a ContentError.
const std::string kFonts = "/usr/share/fonts/truetype/dejavu";

// The check is not fatal: a file that cannot be opened marks the test as failed and gives an empty
// string, so callers that index into the result assert its size first.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The numbers of one of the committed .inc files.
Bytes inc(const std::string& name) {
  const std::string text = slurp(std::string(SOURCE_DIR) + "/demo/art/" + name);
  Bytes out;
  // -1 means that no number is being read, which keeps a real 0 apart from a gap. A number is
  // stored only when the character after it arrives: "12, 7" and a newline give 12 at the comma
  // and 7 at the newline. Digits inside a comment would count as data too.
  int v = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v * 10) + (c - '0');
    } else if (v >= 0) {
      out.push_back(std::uint8_t(v));
      v = -1;
    }
  }
  return out;
}

// std::getline drops the line ends, so callers get bare text. A missing file and an empty one both
// fail the check here.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  EXPECT_FALSE(out.empty()) << path;
  return out;
}

Bytes intro_font() {
  const std::string f = slurp(std::string(SOURCE_DIR) + "/assets/VELTROK.FNT");
  return Bytes(f.begin(), f.end());
}

// A folder of its own for each test's fixtures.
class Content : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time in separate
    // processes out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("art_content_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // GoogleTest calls this after a fatal assertion in the test body as well, so a failed test
  // leaves no folder behind.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put(const std::string& name, const std::string& data) const {
    // The stream is a temporary that closes at the end of this statement, so the data is written
    // out before the next line of a test opens the file.
    std::ofstream(path(name), std::ios::binary).write(data.data(), std::streamsize(data.size()));
  }

  // Writes a picture in the given PNG layout (PNG_FORMAT_RGBA, _RGB, _GRAY ...).
  std::string png(const std::string& name, const Picture& p,
                  png_uint_32 format = PNG_FORMAT_RGBA) const {
    png_image image;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call; the same goes for the two further structures below.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(p.w);
    image.height = png_uint_32(p.h);
    image.format = PNG_FORMAT_RGBA;
    // Convert through libpng's own reader: write RGBA, read back in the wanted format.
    const std::string rgba = path(name + ".rgba.png");
    // The first 0 asks for no conversion to 8 bits, the second is the row stride and means rows
    // packed without padding, as Picture holds them.
    EXPECT_TRUE(png_image_write_to_file(&image, rgba.c_str(), 0, p.rgba.data(), 0, nullptr));
    if (format == PNG_FORMAT_RGBA) {
      fs::rename(rgba, path(name));
      return path(name);
    }
    png_image in;
    std::memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&in, rgba.c_str()));
    // The format has to be set between the two read calls: the first fills in the file's own
    // format, and both the buffer size and the conversion in the second follow from the one set
    // here.
    in.format = format;
    std::vector<std::uint8_t> buf(PNG_IMAGE_SIZE(in));
    // When the wanted format has no alpha, libpng blends transparent pixels onto this colour, so
    // they come out black.
    png_color black{0, 0, 0};
    EXPECT_TRUE(png_image_finish_read(&in, &black, buf.data(), 0, nullptr));
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = in.width;
    out.height = in.height;
    out.format = format;
    EXPECT_TRUE(png_image_write_to_file(&out, path(name).c_str(), 0, buf.data(), 0, nullptr));
    fs::remove(rgba);
    return path(name);
  }

  fs::path dir_;
};

// An opaque black picture. Black counts as background to the converters, so a test draws only the
// pixels it is interested in.
Picture blank(int w, int h) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
  // Every fourth byte, from index 3 on, is an alpha value; left at 0, the whole picture would be
  // transparent.
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
  return p;
}

// Nothing is clipped: the rectangle must lie inside the picture, or the writes run past its pixel
// buffer.
void fill(Picture& p, int x0, int y0, int w, int h, Rgb6 c) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * p.w + x) * 4];
      // Scales a 6-bit palette level to 8 bits, rounded to the nearest: 63 gives 255, and 40 gives
      // (10200 + 31) / 63 = 162.
      px[0] = std::uint8_t((c.r * 255 + 31) / 63);
      px[1] = std::uint8_t((c.g * 255 + 31) / 63);
      px[2] = std::uint8_t((c.b * 255 + 31) / 63);
      px[3] = 255;
    }
}

// A sheet of 26 bars: letter l is a block l % 7 + 3 pixels wide, 3 columns apart.
Picture bar_sheet(int letters, int width_of_first = 0) {
  // The 26 bars and their gaps take 229 columns, or 289 when the first bar is 63 wide, so the 402
  // columns always leave an empty stretch on the right.
  Picture p = blank(26 * 13 + 64, 37);
  int x = 0;
  for (int l = 0; l < letters; ++l) {
    const int w = l == 0 && width_of_first ? width_of_first : l % 7 + 3;
    fill(p, x, 2, w, 30, {40, 40, 40});
    x += w + 3;
  }
  return p;
}

// ---- Errors ----------------------------------------------------------------------------

TEST_F(Content, EachBadFileGivesOneLineNamingItAndWhatToDo) {
  const Bytes pal = artgen::make_pal();
  const Bytes pal2 = artgen::make_pal2();
  const std::string logo_300 = png("narrow.png", blank(300, 40));
  const std::string logo_41 = png("tall.png", blank(320, 41));
  put("text.png", "this is not a picture\n");
  {
    // A real PNG cut short in its picture data.
    const std::string whole = slurp(png("whole.png", bar_sheet(26)));
    // Half the file still begins with the PNG signature, so it passes as a PNG and fails only
    // while its data is read. That separates this case from text.png, which is refused as no
    // picture at all.
    put("cut.png", whole.substr(0, whole.size() / 2));
  }
  const std::string sheet_25 = png("sheet25.png", bar_sheet(25));
  const std::string sheet_27 = png("sheet27.png", [] {
    Picture p = bar_sheet(26);
    // The bars end at column 225 and the speck covers columns 358-361, so background parts them
    // and the speck counts as a 27th letter.
    fill(p, 26 * 13 + 20, 0, 4, 4, {63, 0, 0});  // a speck after Z
    return p;
  }());
  // A glyph cell has 64 columns, and two stay free after the letter, which leaves 62; 63 is the
  // first width that is too much.
  const std::string sheet_wide = png("wide.png", bar_sheet(26, 63));
  const std::string sheet_tall = png("tall_sheet.png", blank(400, 40));
  // A font is 26 glyphs of 37 rows by 64 columns and one closing byte: 26 * 2368 + 1 = 61569.
  // These two files miss that by one byte on either side.
  put("short.fnt", std::string(61568, '\x21'));
  put("long.fnt", std::string(61570, '\x21'));

  const struct {
    // The name appears only in the trace of a failure. The run functions hold the locals above by
    // reference, so they must be called inside this test.
    const char* name;
    std::string file;  // the path the line must start with
    std::function<void()> run;
    const char* says;  // part of the line
  } cases[] = {
      {"logo too narrow", logo_300, [&] { artgen::logo_from_png(logo_300, pal); },
       "the logo is 300 x 40 pixels; make it 320 x 40"},
      {"logo too tall", logo_41, [&] { artgen::logo_from_png(logo_41, pal); },
       "the logo is 320 x 41 pixels; make it 320 x 40"},
      {"logo missing", path("none.png"), [&] { artgen::logo_from_png(path("none.png"), pal); },
       "cannot be read (No such file or directory)"},
      {"logo not a PNG", path("text.png"), [&] { artgen::logo_from_png(path("text.png"), pal); },
       "is not a PNG picture"},
      {"logo damaged", path("cut.png"), [&] { artgen::logo_from_png(path("cut.png"), pal); },
       "the PNG cannot be read ("},
      {"sheet with 25 letters", sheet_25, [&] { artgen::font_from_sheet(sheet_25, pal2); },
       "found 25 letters, not 26 (line 1 (rows 0-36): 25 at columns 0-2 6-9"},
      {"sheet with a speck", sheet_27, [&] { artgen::font_from_sheet(sheet_27, pal2); },
       "found 27 letters, not 26"},
      {"sheet letter too wide", sheet_wide, [&] { artgen::font_from_sheet(sheet_wide, pal2); },
       "the letter at pixel 0,0 (line 1, columns 0-62) is 63 pixels wide; a letter is at most "
       "62"},
      {"sheet too tall", sheet_tall, [&] { artgen::font_from_sheet(sheet_tall, pal2); },
       "the sheet is 40 pixels high; its letters stand in lines of 37 rows"},
      {"sheet missing", path("none.png"), [&] { artgen::font_from_sheet(path("none.png"), pal2); },
       "cannot be read"},
      {"font file short", path("short.fnt"), [&] { artgen::font_from_file(path("short.fnt")); },
       "the file is 61568 bytes; a font file of the intro's format is exactly 61569 bytes"},
      {"font file long", path("long.fnt"), [&] { artgen::font_from_file(path("long.fnt")); },
       "the file is 61570 bytes"},
      {"TrueType not a font", path("text.png"), [&] { artgen::font_from_ttf(path("text.png")); },
       "cannot be read as a TrueType font"},
      {"logo words in a missing font", path("none.ttf"),
       [&] { artgen::logo_from_words("OWL", path("none.ttf"), pal); },
       "cannot be read as a TrueType font"},
      {"logo words with a sign", "the logo's words \"OWL@HOME\"",
       [&] { artgen::logo_from_words("OWL@HOME", kFonts + "/DejaVuSans-Bold.ttf", pal); },
       "hold '@': use the letters A-Z"},
      {"logo words too long", "the logo's words",
       [&] {
         // Fifty-two letters in 277 columns would have little more than five columns each, gaps
         // included.
         artgen::logo_from_words("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                 kFonts + "/DejaVuSans-Bold.ttf", pal);
       },
       "do not fit its 277 columns"},
      {"logo words empty", "the logo's words",
       [&] { artgen::logo_from_words("  ", kFonts + "/DejaVuSans-Bold.ttf", pal); }, "do not fit"},
      {"letter width too small", "the letter I is given a width of 1",
       [&] {
         artgen::Widths w = artgen::kLetterUnits;
         // Entry 8 is the letter I. One unit is four columns, of which the gap takes two, so a
         // width of 1 would leave two columns to draw in.
         w[8] = 1;
         artgen::font_from_ttf(kFonts + "/DejaVuSans-Bold.ttf", {}, w);
       },
       "; a letter drawn from a TrueType font needs 2 to 16 units"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      // Reached only when the call returned without throwing. An exception of another type is not
      // caught below, and GoogleTest reports it as a failure.
      ADD_FAILURE() << "no error";
    } catch (const artgen::ContentError& e) {
      const std::string line = e.what();
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      // rfind with position 0 can match only at the very start, so this tests that the line begins
      // with the file's path, or with the words at fault where no file is.
      EXPECT_EQ(line.rfind(c.file, 0), 0u) << line;
      EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
  }
}

// ---- Logo ------------------------------------------------------------------------------

TEST_F(Content, CommittedLogoGoesToPngAndBackUnchangedWithNoError) {
  const Bytes logo = inc("logo.inc"), pal = inc("pal.inc");
  ASSERT_EQ(logo.size(), 12800u);
  const Picture picture = artgen::logo_picture(logo, pal);
  // As RGB, and as RGBA with a transparent background of another colour.
  Picture clear = picture;
  // Turns the planar logo into one byte per pixel, row by row, so that index i here and the four
  // bytes at 4 * i in the picture mean the same pixel.
  const Bytes chunky = artgen::from_planar(logo, 320, 40);
  int background = 0;
  for (int i = 0; i < 12800; ++i)
    if (chunky[i] == 255) {
      // The red stays in the file while the alpha is 0, so the logo comes back unchanged only if
      // transparency decides before colour does.
      clear.rgba[4 * i + 0] = 200;
      clear.rgba[4 * i + 3] = 0;
      ++background;
    }
  // Without a background pixel the transparent variant would equal the plain one and prove
  // nothing.
  ASSERT_GT(background, 0);
  for (const auto& [name, p, format] :
       {std::tuple{"rgb.png", picture, PNG_FORMAT_RGB}, {"rgba.png", clear, PNG_FORMAT_RGBA}}) {
    SCOPED_TRACE(name);
    const artgen::Logo back = artgen::logo_from_png(png(name, p, format), pal);
    EXPECT_EQ(back.planar, logo);
    // Exactly zero is right here: the picture holds palette colours only, and going from 6 bits to
    // 8 and back loses nothing.
    EXPECT_EQ(back.mean_error, 0.0);
    EXPECT_EQ(back.max_error, 0.0);
    // Background pixels are left out of the count, and so out of the mean error.
    EXPECT_EQ(back.pixels, 12800 - background);
  }
}

TEST_F(Content, LogoColoursTakeTheNearestRampColourAndReportTheError) {
  // A ramp of greys 1-62 (level i/2, rounded); three pixels off the ramp.
  const Bytes pal = artgen::pal_with_ramp({{0, 0, 0}, {31, 31, 31}});
  Picture p = blank(320, 40);
  fill(p, 10, 5, 1, 1, {10, 10, 10});  // on the ramp
  fill(p, 11, 5, 1, 1, {10, 10, 13});  // 3 levels off in blue
  fill(p, 12, 5, 1, 1, {63, 0, 0});    // far off: red
  const artgen::Logo logo = artgen::logo_from_png(png("logo.png", p, PNG_FORMAT_RGB), pal);
  const Bytes px = artgen::from_planar(logo.planar, 320, 40);
  EXPECT_EQ(logo.pixels, 3);
  const int on = px[5 * 320 + 10], off = px[5 * 320 + 11], red = px[5 * 320 + 12];
  EXPECT_EQ(pal[3 * on], 10);
  EXPECT_EQ(pal[3 * on + 2], 10);
  // In squared distance, grey 11 is 1 + 1 + 4 = 6 away from (10, 10, 13), while greys 10 and 12
  // are both 9 away.
  EXPECT_EQ(pal[3 * off], 11);  // the grey 11 lies nearer than the grey 10
  // For a grey g the squared distance to (63, 0, 0) is (63 - g)^2 + 2g^2, which is least at g =
  // 21: 1764 + 882 = 2646, an error of about 51.4.
  EXPECT_EQ(pal[3 * red], 21);  // sqrt(42^2 + 21^2 * 2) is the least
  // The untouched black became index 255, the background, although the ramp itself has a black to
  // offer.
  EXPECT_EQ(px[0], 255);
  EXPECT_NEAR(logo.max_error, std::sqrt(42.0 * 42 + 21 * 21 * 2), 1e-9);
  // The pixel that lies on the ramp counts with an error of 0, so the sum is divided by three: (0
  // + 2.45 + 51.44) / 3 is about 17.96.
  EXPECT_NEAR(logo.mean_error, (0 + std::sqrt(1.0 + 1 + 4) + logo.max_error) / 3, 1e-9);
}

TEST(LogoFromWords, OtherWordsAndFontKeepToTheLogoArea) {
  // The same keys go into the palette and into the drawing call, so that the shading and the
  // colours it is matched against agree.
  const artgen::Keys ramp = {{2, 2, 12}, {40, 14, 40}, {63, 58, 40}};
  const Bytes pal = artgen::pal_with_ramp(ramp);
  const Bytes logo =
      artgen::logo_from_words("night owl bbs", kFonts + "/DejaVuSerif-Bold.ttf", pal, ramp);
  ASSERT_EQ(logo.size(), 12800u);
  const Bytes px = artgen::from_planar(logo, 320, 40);
  // The starting values lie outside the picture on the opposite side, so the first drawn pixel
  // replaces both.
  int first = 320, last = -1, pixels = 0;
  std::vector<bool> used(256);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 320; ++x) {
      const int b = px[y * 320 + x];
      if (b == 255) continue;
      // Fatal, because a wrong index tends to repeat and would otherwise report up to 12800 times.
      // Drawn pixels must use the ramp's own entries, 1 to 62.
      ASSERT_TRUE(b >= 1 && b <= 62) << b;
      ASSERT_GE(y, 1);
      first = std::min(first, x), last = std::max(last, x);
      used[b] = true;
      ++pixels;
    }
  // Together with the next check this makes the words span at least 269 columns, 28 to 296, so a
  // logo drawn too small fails as surely as one that runs past column 300.
  EXPECT_LE(first, 28);
  EXPECT_GE(last, 296);
  EXPECT_LE(last, 300);
  // At least a sixth of the picture, 2133 pixels, must be drawn, which thin or broken letters
  // would miss.
  EXPECT_GT(pixels, 320 * 40 / 6);
  EXPECT_GE(std::count(used.begin(), used.end(), true), 30) << "shaded over the ramp";
}

TEST(TestContent, LogoIsItsOwnAndSitsOnItsRampWithASmallError) {
  const std::string file = std::string(SOURCE_DIR) + "/tests/make/content/logo.png";
  const artgen::Keys ramp = {{2, 2, 12}, {14, 6, 30}, {40, 14, 40}, {62, 36, 20}, {63, 58, 40}};
  const artgen::Logo logo = artgen::logo_from_png(file, artgen::pal_with_ramp(ramp));
  // The test content has to differ from the committed logo, or a build that ignored the content
  // folder would go unnoticed.
  EXPECT_NE(logo.planar, inc("logo.inc"));
  EXPECT_GT(logo.pixels, 3000);
  // An error above zero shows that the picture holds colours off the ramp, so the nearest-colour
  // search has real work to do; the two limits below keep the loss small.
  EXPECT_GT(logo.max_error, 0.0);
  EXPECT_LT(logo.mean_error, 0.5);
  EXPECT_LT(logo.max_error, 10.0);
}

// ---- Font ------------------------------------------------------------------------------

TEST_F(Content, IntroFontGoesToASheetAndBackUnchanged) {
  const Bytes font = intro_font(), pal2 = inc("pal2.inc");
  ASSERT_EQ(font.size(), 61569u);
  for (int per_line : {26, 13, 9}) {
    SCOPED_TRACE(per_line);
    const Picture sheet = artgen::sheet_picture(font, pal2, per_line);
    // The number of lines is rounded up: 26, 13 and 9 letters per line give 1, 2 and 3 lines, so
    // heights of 37, 74 and 111. With 9 the last line is short by one letter.
    EXPECT_EQ(sheet.h, 37 * ((26 + per_line - 1) / per_line));
    const std::string file = png("sheet" + std::to_string(per_line) + ".png", sheet);
    EXPECT_EQ(artgen::font_from_sheet(file, pal2), font);
  }
}

TEST_F(Content, SheetLettersKeepTheirRowsAndStartAtColumnZero) {
  // Two lines of 13 bars; bar l stands on rows l % 5 to 36 - l % 3 of its line and starts
  // after a run of background of its own length.
  Picture p = blank(13 * 20, 74);
  const Bytes pal2 = artgen::make_pal2();
  // The bars take the colour of palette entry 25, so the index expected back is known.
  const Rgb6 grey{pal2[3 * 25], pal2[3 * 25 + 1], pal2[3 * 25 + 2]};
  int x = 0;
  for (int l = 0; l < 26; ++l) {
    if (l == 13) x = 0;
    // The gap is 1 to 4 columns, never 0, so neighbouring bars cannot merge into one letter. The
    // first bar of each line is also set in from the edge, which shows that the reader removes the
    // margin.
    x += 1 + l % 4;
    // Letter 7, for example, covers rows 2 to 35 and is 3 columns wide.
    const int top = l % 5, bottom = 36 - l % 3, w = 2 + l % 6;
    fill(p, x, (l / 13) * 37 + top, w, bottom - top + 1, grey);
    x += w;
  }
  const Bytes font = artgen::font_from_sheet(png("bars.png", p, PNG_FORMAT_RGB), pal2);
  for (int l = 0; l < 26; ++l) {
    SCOPED_TRACE(l);
    const int top = l % 5, bottom = 36 - l % 3, w = 2 + l % 6;
    for (int r = 0; r < 37; ++r)
      for (int c = 0; c < 64; ++c) {
        // The rows are those of the sheet, but the columns count from 0 wherever the bar stood:
        // letters lose their left margin and keep their height on the line.
        const bool in = r >= top && r <= bottom && c < w;
        ASSERT_EQ(font[l * 2368 + r * 64 + c], in ? 25 : 33) << r << "," << c;
      }
  }
  // The closing byte after the 26 glyphs holds the background index as well.
  EXPECT_EQ(font[61568], 33);
}

TEST(Widths, TakenFromTheIntroFontAreTheIntroTable) {
  const artgen::Widths w = artgen::widths_from_font(intro_font());
  EXPECT_EQ(w, artgen::kLetterUnits);
  // ... as the intro compiles it in.
  std::string table;
  // Lines that start with a comment sign are skipped and the others joined with nothing between
  // them, so the comparison covers the table's exact spacing and commas, not just its numbers.
  for (const std::string& line : lines(std::string(SOURCE_DIR) + "/demo/art/widths.inc"))
    if (line.rfind("//", 0) != 0) table += line;
  std::string ours;
  for (int u : w) ours += (ours.empty() ? "" : ", ") + std::to_string(u);
  EXPECT_EQ(table, ours);
}

TEST(Widths, LeaveTwoColumnsAfterTheLastDrawnOneInWholeUnits) {
  // Letter l of a made-up font has one pixel, at column cases[l].last; widths up to 16.
  const struct {
    // The width is last + 1 drawn columns plus 2 free ones, rounded up to units of four and held
    // to 16. Column 5 needs 8 columns, so 2 units; column 6 needs 9, so 3; column 62 would need 17
    // units and gets 16.
    int last, units;
  } cases[] = {{0, 1},   {1, 1},   {2, 2},   {5, 2},   {6, 3},   {29, 8}, {30, 9}, {45, 12},
               {57, 15}, {58, 16}, {61, 16}, {62, 16}, {63, 16}, {-1, 0}};  // -1: an empty glyph,
                                                                            // the letter is missing
  Bytes font(61569, 33);
  // Each pixel stands on a different row, so the result must not depend on the row. Its index 0 is
  // a drawn black, distinct from the background 33.
  for (std::size_t l = 0; l < std::size(cases); ++l)
    if (cases[l].last >= 0) font[l * 2368 + (l % 37) * 64 + cases[l].last] = 0;
  const artgen::Widths w = artgen::widths_from_font(font);
  for (std::size_t l = 0; l < std::size(cases); ++l)
    EXPECT_EQ(w[l], cases[l].units) << "last drawn column " << cases[l].last;
}

TEST(FontFromTtf, AnotherFontFillsTheWidthsItIsGivenWithTheGap) {
  artgen::Widths mono;
  // Equal widths with one exception, so a converter that fell back on the intro's own table would
  // be caught.
  mono.fill(8);
  mono[8] = 4;  // a narrow I
  const artgen::ScrollerColours colours{{{8, 16, 28}, {60, 63, 63}}, {{20, 2, 10}, {63, 40, 50}}};
  const Bytes pal2 = artgen::make_pal2(colours);
  for (const auto& [ttf, widths] :
       {std::pair{"DejaVuSerif-Bold.ttf", artgen::kLetterUnits}, {"DejaVuSansMono.ttf", mono}}) {
    SCOPED_TRACE(ttf);
    const Bytes font = artgen::font_from_ttf(kFonts + "/" + ttf, colours, widths);
    ASSERT_EQ(font.size(), 61569u);
    // Measuring the drawn glyphs gives back the requested widths only if each letter's last drawn
    // column falls in the right unit, with the two-column gap kept.
    EXPECT_EQ(artgen::widths_from_font(font), widths);
    for (int l = 0; l < 26; ++l) {
      // An empty glyph keeps top at 37 and bottom at -1 and so fails the checks on height below.
      int face = 0, rim = 0, top = 37, bottom = -1;
      for (int r = 0; r < 37; ++r)
        for (int c = 0; c < 64; ++c) {
          const int b = font[l * 2368 + r * 64 + c];
          if (b == 33) continue;
          ASSERT_LT(b, 32);
          // Indexes 12 to 31 belong to the face and 1 to 11 to the rim. The four skipped ones, 0,
          // 2, 6 and 15, are black in the palette and count for neither.
          face += b >= 12 && b != 15;
          rim += b < 12 && b != 0 && b != 2 && b != 6;
          top = std::min(top, r), bottom = std::max(bottom, r);
        }
      // The letter's box is 4 * units columns by 37 rows, and more than a sixth of it must be
      // face: for 8 units, more than 197 pixels.
      EXPECT_GT(face, 4 * widths[l] * 37 / 6) << char('A' + l);
      EXPECT_GT(rim, 20) << char('A' + l);
      EXPECT_LE(top, 1) << char('A' + l);
      EXPECT_GE(bottom, 35) << char('A' + l);
    }
  }
}

TEST(FontFromFile, GivesTheFileAsItIs) {
  const Bytes font = artgen::font_from_file(std::string(SOURCE_DIR) + "/assets/VELTROK.FNT");
  EXPECT_EQ(font, intro_font());
}

// ---- Colours ---------------------------------------------------------------------------

Rgb6 colour(const Bytes& pal, int i) {
  return {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
}

TEST(Spread, HitsItsKeysAtItsEdgesAndEvenStepsAndRoundsHalvesUp) {
  const Rgb6 black{0, 0, 0}, white{63, 63, 63}, red{63, 0, 0}, blue{0, 0, 40};
  // Black to white over 64 colours: each level once.
  const Bytes grey = artgen::spread({black, white}, 64);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(colour(grey, i), (Rgb6{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)}));
  // Three keys over 5 colours: the keys at 0, 2 and 4, halfway between them in between.
  const Bytes three = artgen::spread({red, blue, white}, 5);
  EXPECT_EQ(colour(three, 0), red);
  // Blue's share is half of 40, so 20 exactly; only red falls on a half.
  EXPECT_EQ(colour(three, 1), (Rgb6{32, 0, 20}));  // 31.5 rounds up
  EXPECT_EQ(colour(three, 2), blue);
  EXPECT_EQ(colour(three, 3), (Rgb6{32, 32, 52}));  // 31.5 and 51.5
  EXPECT_EQ(colour(three, 4), white);
  // One key, and one colour.
  EXPECT_EQ(artgen::spread({blue}, 3), (Bytes{0, 0, 40, 0, 0, 40, 0, 0, 40}));
  EXPECT_EQ(artgen::spread({red, blue}, 1), (Bytes{63, 0, 0}));
  // More keys than colours: the first and the last still end it.
  const Bytes few = artgen::spread({red, blue, white, black}, 2);
  EXPECT_EQ(colour(few, 0), red);
  EXPECT_EQ(colour(few, 1), black);
  EXPECT_THROW(artgen::spread({}, 4), std::invalid_argument);
  EXPECT_THROW(artgen::spread({red}, 0), std::invalid_argument);
}

TEST(Palettes, FromKeysKeepTheirBlacksAndTheIntroColoursOutsideTheirRanges) {
  const Rgb6 a{10, 20, 30}, b{60, 50, 40};
  const Bytes pal = artgen::pal_with_ramp({a, b});
  ASSERT_EQ(pal.size(), 768u);
  EXPECT_EQ(colour(pal, 0), (Rgb6{0, 0, 0}));
  // The keys fill entries 1 to 62, while 0 stays black and 63 keeps its fixed grey.
  EXPECT_EQ(colour(pal, 1), a);
  EXPECT_EQ(colour(pal, 62), b);
  EXPECT_EQ(colour(pal, 63), (Rgb6{58, 58, 58}));
  for (int i = 64; i < 256; ++i) EXPECT_EQ(colour(pal, i), (Rgb6{0, 0, 0}));

  const Bytes own = artgen::make_pal2();
  EXPECT_EQ(artgen::make_pal2({}), own);
  // Each palette sets one set of keys and leaves the other empty, so a key that leaked into the
  // other range would show up against the intro's own colours below.
  const Bytes face = artgen::make_pal2({{a, b}, {}});
  const Bytes rim = artgen::make_pal2({{}, {b, a}});
  for (int i : {0, 2, 6, 15}) {
    EXPECT_EQ(colour(face, i), (Rgb6{0, 0, 0}));
    EXPECT_EQ(colour(rim, i), (Rgb6{0, 0, 0}));
  }
  EXPECT_EQ(colour(face, 20), a);
  EXPECT_EQ(colour(face, 31), b);
  EXPECT_EQ(colour(rim, 1), b);
  EXPECT_EQ(colour(rim, 11), a);
  for (int i : {1, 3, 4, 5, 7, 8, 9, 10, 11}) EXPECT_EQ(colour(face, i), colour(own, i));
  // Entry 15 was checked as black above. Entry 19 is left out, so nothing here fixes its value.
  for (int i = 12; i <= 31; ++i)
    if (i != 15 && i != 19) {
      EXPECT_EQ(colour(rim, i), colour(own, i)) << i;
    }
  // The upper half's sky is the face tinted cool: a grey face gives blue-greys.
  const Bytes grey = artgen::make_pal2({{{12, 12, 12}, {60, 60, 60}}, {}});
  for (int i : {12, 13, 14, 16, 17, 18}) {
    const Rgb6 c = colour(grey, i);
    EXPECT_TRUE(c.b > c.g && c.g > c.r) << i;
    if (i > 12) {
      // Green must rise from entry to entry. Entry 16 is compared with 14 because 15 between them
      // is black, and 12 has no predecessor.
      EXPECT_GT(c.g, colour(grey, i == 16 ? 14 : i - 1).g) << i;
    }
  }

  const Bytes balls = artgen::ballpal_from({b, a});
  // 31 colours of three bytes: black, then the ramp over entries 1 to 30.
  ASSERT_EQ(balls.size(), 93u);
  EXPECT_EQ(colour(balls, 0), (Rgb6{0, 0, 0}));
  EXPECT_EQ(colour(balls, 1), b);
  EXPECT_EQ(colour(balls, 30), a);
  const Bytes sprites = artgen::balls_from(balls, {b, a});
  ASSERT_EQ(sprites.size(), 7040u);
  // Sprite pixels are indexes into those 31 colours, so anything above 30 would point past the
  // palette.
  EXPECT_LE(*std::max_element(sprites.begin(), sprites.end()), 30);
  EXPECT_NE(sprites, artgen::make_balls());
}

}  // namespace
