/*
 * Turns a content folder into the tables, include files and small text files that an intro is
 * built from, and writes them out. read_content parses the settings, then settles colours, font
 * and widths, message, logo, song and archive text in one Content, and ends by filling its map
 * from relative path to file bytes. The order matters: the palettes feed the letter sheet and the
 * logo, and the font and widths must be known before the message can be checked and timed.
 * write_files takes that map and replaces the files whose bytes differ. Problems found on the way
 * are thrown as Error, with the place in the input where there is one.
 */
#include "tools/make-intro/content.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo/demo.h"
#include "tools/artgen/content.h"
#include "tools/make-intro/error.h"
#include "tools/make-intro/ini.h"
#include "tools/make-intro/message.h"
#include "tools/songc/songc.h"

namespace make_intro {

namespace fs = std::filesystem;

namespace {

// parse_ini refuses a section or key that is not in this table, so a new setting needs an entry
// here as well as the code in read_content that looks it up as "section.key". Entries must be
// lower case, because the parser lowers what it read before it compares.
const std::vector<Known> kKnown = {
    {"board", {"name", "title"}},
    {"message", {"file"}},
    {"logo", {"png", "words", "font"}},
    {"font", {"file", "ttf", "sheet", "widths"}},
    {"colours", {"scroller", "scroller_rim", "lines", "balls"}},
    {"song", {"file"}},
    {"archive", {"diz"}},
};

constexpr const char* kIni = "intro.ini";

std::string read_file(const fs::path& path, const std::string& shown, const std::string& hint) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // Opening a folder as a stream can succeed on some systems, so it is ruled out by name here. The
  // overload with an error code keeps the test itself from throwing.
  if (fs::is_directory(path, ec)) throw Error(shown + ": is a folder, not a file; " + hint);
  if (!in) throw Error(shown + ": cannot read it (" + std::strerror(errno) + "); " + hint);
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, not of `in`, so it comes back as an empty string
  // and not as an error.
  text << in.rdbuf();
  if (in.bad()) throw Error(shown + ": cannot read it (" + std::strerror(errno) + "); " + hint);
  return text.str();
}

// One of the intro's own tables, as its bytes.
template <typename T, std::size_t N>
Bytes table(const T (&values)[N]) {
  return Bytes(values, values + N);
}

// Each input character is looked at once, so the '&' of an entity just written is not escaped
// again: "a<b" gives "a&lt;b".
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\\':
        out += "&#92;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A board name or title: printable ASCII, 1 to 40 characters.
std::string check_name(const Setting& s, const char* what) {
  if (s.value.empty())
    throw Error(s.place.str() + ": the " + std::string(what) + " is empty; write one");
  // The size is in bytes, so a UTF-8 letter counts as more than one until the loop below refuses
  // it.
  if (s.value.size() > 40)
    throw Error(s.place.str() + ": the " + std::string(what) + " has " +
                std::to_string(s.value.size()) + " characters; keep it to 40");
  for (std::size_t i = 0; i < s.value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s.value[i]);
    if (c < 0x20 || c > 0x7E)
      throw Error(s.place.file + ":" + std::to_string(s.place.line) + ":" +
                  std::to_string(s.place.column + int(i)) + ": the " + what +
                  " may hold printable ASCII only (letters, digits, spaces, punctuation)");
  }
  return s.value;
}

// The words of a list setting (spaces, tabs or commas between), each with its place.
std::vector<std::pair<std::string, Place>> words_of(const Setting& s) {
  std::vector<std::pair<std::string, Place>> out;
  const std::string& v = s.value;
  // Runs of separators are skipped as a whole, so no word is ever empty: "1, 2,,3" gives three
  // words. parse_widths relies on this, since std::stoi throws on an empty string.
  auto apart = [&](std::size_t i) { return v[i] == ' ' || v[i] == ',' || v[i] == '\t'; };
  for (std::size_t i = 0; i < v.size();) {
    if (apart(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < v.size() && !apart(j)) ++j;
    out.push_back({v.substr(i, j - i), Place{s.place.file, s.place.line, s.place.column + int(i)}});
    i = j;
  }
  return out;
}

// "#RRGGBB #RRGGBB ..." as DAC colours (0-63 a component).
std::vector<artgen::Rgb6> parse_colours(const Setting& s) {
  std::vector<artgen::Rgb6> out;
  for (const auto& [token, at] : words_of(s)) {
    // The length is tested first and `ok` ends the loop at the first bad digit, so the indexing
    // stays inside the token and std::stoi below sees hex digits only.
    bool ok = token.size() == 7 && token[0] == '#';
    for (std::size_t k = 1; ok && k < 7; ++k)
      ok = std::isxdigit(static_cast<unsigned char>(token[k]));
    if (!ok)
      throw Error(at.str() + ": \"" + token + "\" is not a colour; write colours as #RRGGBB");
    const std::string& hex = token;  // (clang 14 captures no structured binding)
    // Scales 0-255 to 0-63, with 127 added to round to the nearest level: FFh gives 16192 / 255 =
    // 63, and 80h gives 8191 / 255 = 32.
    auto level = [&hex](std::size_t k) {
      const int byte = std::stoi(hex.substr(k, 2), nullptr, 16);
      return std::uint8_t((byte * 63 + 127) / 255);
    };
    out.push_back({level(1), level(3), level(5)});
  }
  if (out.empty()) throw Error(s.place.str() + ": no colours; write one or more as #RRGGBB");
  if (out.size() > 32)
    throw Error(s.place.str() + ": " + std::to_string(out.size()) + " colours; give at most 32");
  return out;
}

std::array<int, 26> parse_widths(const Setting& s) {
  std::array<int, 26> out{};
  std::size_t n = 0;
  for (const auto& [token, at] : words_of(s)) {
    // At most six digits keeps std::stoi within an int. A sign is not a digit, so "-3" is refused
    // here and not by the range test.
    bool digits = token.size() <= 6;
    for (char c : token) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits)
      throw Error(at.str() + ": widths are 26 whole numbers, 'A' to 'Z', in units of 4 pixels");
    const int w = std::stoi(token);
    // Tested before out[n] is written, so a 27th number ends in a message and not in a write past
    // the array.
    if (n == 26)
      throw Error(at.str() + ": more than 26 widths; give one for each letter 'A' to 'Z'");
    // n is still the index of the current letter here, so 'A' + n names it: with n = 2 the message
    // speaks of 'C'.
    if (w < 1 || w > 16)
      throw Error(at.str() + ": the width of " + std::string(1, char('A' + n)) + " is " +
                  std::to_string(w) + "; widths are 1 to 16 units (4 to 64 pixels)");
    out[n++] = w;
  }
  if (n != 26)
    throw Error(s.place.str() + ": " + std::to_string(n) +
                " widths; give 26, one for each letter 'A' to 'Z'");
  return out;
}

// Where in the text file the letter L is first written, for messages.
std::string first_use(const std::string& text, const std::string& file, char letter) {
  // Counts lines and columns from 1, in bytes, and matches either case, as `letter` is a capital
  // while the text may be written in small letters. A carriage return takes no column. If the
  // letter is not found, the file's name alone is returned.
  int line = 1, column = 1;
  for (char c : text) {
    if (std::toupper(static_cast<unsigned char>(c)) == letter &&
        std::isalpha(static_cast<unsigned char>(c)))
      return file + ":" + std::to_string(line) + ":" + std::to_string(column);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c != '\r') {
      ++column;
    }
  }
  return file;
}

}  // namespace

std::string dos_name(const std::string& board) {
  std::string out;
  for (char c : board) {
    // Stops at eight characters kept, not eight read, so spaces and punctuation cost nothing:
    // "AURORA VAULT" gives "AURORAVA".
    if (out.size() == 8) break;
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      out += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return out.empty() ? "INTRO" : out;
}

std::string make_diz(const std::string& board, const std::string& message) {
  constexpr std::size_t kWidth = 45;
  std::vector<std::string> lines;
  const std::string name = board.substr(0, kWidth);
  // Half of the free columns go in front, rounded down: a name of 12 characters gets (45 - 12) / 2
  // = 16 spaces.
  lines.push_back(std::string((kWidth - name.size()) / 2, ' ') + name);
  lines.push_back("");
  std::string line;
  std::string word;
  std::string text;
  // Whatever is not a capital letter becomes a space, so the control bytes and the end byte of a
  // compiled message part words and never reach the text.
  for (char c : message) text += (c >= 'A' && c <= 'Z') ? c : ' ';
  std::istringstream in(text);
  // The name and the blank line count towards the 8, and two more lines follow the loop, which
  // gives the limit of 10. Words that no longer fit are dropped.
  while (in >> word && lines.size() < 8) {
    if (word.size() > kWidth) word.resize(kWidth);
    // The 1 is the space between words: a line of 40 takes a word of 4 (45 columns), but a word of
    // 5 would make 46 and starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // When the loop ended because 8 lines were full, the line begun after the eighth is left out
  // here.
  if (!line.empty() && lines.size() < 8) lines.push_back(line);
  lines.push_back("");
  lines.push_back("  an advert intro: 386, VGA, AdLib optional");
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string check_diz(const std::string& text, const std::string& file) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    // Dropping the CR lets files with LF or CR LF ends through alike; the CR LF pair is put back
    // when the lines are joined.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    // For a last line without a newline this goes one past the size, which ends the loop. Blank
    // lines at the end are then removed, so they do not count towards the 10.
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) throw Error(file + ":1:1: FILE_ID.DIZ is empty; write up to 10 lines");
  if (lines.size() > 10)
    throw Error(file + ":11:1: FILE_ID.DIZ has " + std::to_string(lines.size()) +
                " lines; boards show 10, so keep it to 10");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    for (std::size_t k = 0; k < l.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(l[k]);
      if (c < 0x20 || c > 0x7E)
        throw Error(file + ":" + std::to_string(i + 1) + ":" + std::to_string(k + 1) +
                    ": FILE_ID.DIZ may hold printable ASCII only");
    }
    if (l.size() > 45)
      throw Error(file + ":" + std::to_string(i + 1) + ":46: the line is " +
                  std::to_string(l.size()) + " characters long; boards show 45, so break it");
    out += l + "\r\n";
  }
  return out;
}

Content read_content(const std::string& content_dir, const std::string& source_root) {
  const fs::path dir(content_dir);
  const fs::path src(source_root);
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    throw Error(content_dir + ": not a folder; give the content folder (it holds intro.ini)");
  const fs::path ini_path = dir / kIni;
  const std::string ini_name = (fs::path(content_dir) / kIni).string();
  Settings s;
  // exists() follows links, so it is false for a link whose target is gone. The second test sends
  // such a link to read_file, which reports it; otherwise the settings would quietly count as
  // absent. With no file at all, `s` stays empty and the intro's own content is used throughout.
  if (fs::exists(ini_path, ec) || fs::is_symlink(ini_path, ec))
    s = parse_ini(read_file(ini_path, ini_name, "the content folder's settings file"), ini_name,
                  kKnown);
  // Ask this before using s[...], because operator[] on a map would add an empty setting for a key
  // that is not there, and later has() calls would then find it.
  auto has = [&](const char* key) { return s.count(key) != 0; };
  // A file that a setting names: relative paths from the content folder.
  auto named = [&](const char* key, std::string* shown) {
    const Setting& v = s.at(key);
    if (v.value.empty()) throw Error(v.place.str() + ": no file named; write a file name");
    const fs::path p = dir / v.value;  // (an absolute name stays as it is)
    *shown = p.lexically_normal().string();
    if (!fs::exists(p, ec))
      throw Error(v.place.str() + ": " + *shown + " is not there; check the name");
    return p;
  };
  auto source = [&](const std::string& rel) {
    return read_file(src / rel, (src / rel).string(), "the source tree is incomplete");
  };

  Content c;
  std::vector<std::string>& report = c.report;

  // ---- Board ----
  c.name = has("board.name") ? check_name(s["board.name"], "board's name") : "AURORA VAULT";
  c.dos_name = dos_name(c.name);
  const std::string title = has("board.title") ? check_name(s["board.title"], "title") : c.name;
  c.title = html_escape(title);

  // ---- Colours ----
  const std::string pal_inc = source("demo/art/pal.inc");
  const std::string pal2_inc = source("demo/art/pal2.inc");
  const std::string ballpal_inc = source("demo/art/ballpal.inc");
  c.pal = table(PAL);
  c.pal2 = table(PAL2);
  c.ballpal = table(BALLPAL);
  const std::string balls_inc = source("demo/art/balls.inc");
  Bytes balls;
  artgen::ScrollerColours scroller;
  artgen::Keys lines;  // the logo's shading follows the ramp lines' colours
  try {
    if (has("colours.lines")) {
      lines = parse_colours(s["colours.lines"]);
      c.pal = artgen::pal_with_ramp(lines);
    }
    if (has("colours.scroller")) scroller.face = parse_colours(s["colours.scroller"]);
    if (has("colours.scroller_rim")) scroller.rim = parse_colours(s["colours.scroller_rim"]);
    // Face and rim share one palette, so either setting rebuilds all of it. The one not given
    // keeps the value that ScrollerColours starts with.
    if (has("colours.scroller") || has("colours.scroller_rim"))
      c.pal2 = artgen::make_pal2(scroller);
    if (has("colours.balls")) {
      c.ballpal = artgen::ballpal_from(parse_colours(s["colours.balls"]));
      // The ball pictures are made from the new palette, so the two tables must change together;
      // both are written out under the same condition at the end.
      balls = artgen::balls_from(c.ballpal);
    }
  } catch (const artgen::ContentError& e) {
    throw Error(e.what());
  }

  // ---- Font and widths ----
  std::string font_from = "the intro's own";
  // Counts the font sources that are set; at most one may be, and a count above zero also decides
  // later whether widths.inc is written anew.
  const int fonts = int(has("font.file")) + int(has("font.ttf")) + int(has("font.sheet"));
  if (fonts > 1) throw Error(ini_name + ": [font] takes one of file, ttf and sheet; keep one");
  const bool widths_given = has("font.widths");
  if (widths_given) c.widths = parse_widths(s["font.widths"]);
  try {
    std::string shown;
    if (has("font.file")) {
      c.font = artgen::font_from_file(named("font.file", &shown).string());
      font_from = shown;
    } else if (has("font.ttf")) {
      // Drawn to fill the widths: the given ones, or the intro's own.
      if (!widths_given) c.widths = artgen::kLetterUnits;
      // A TrueType font needs the widths before it is drawn. The other two sources work the other
      // way round, and their widths are measured from the finished font further down.
      c.font = artgen::font_from_ttf(named("font.ttf", &shown).string(), scroller, c.widths);
      font_from = shown + " (TrueType, drawn as the intro's own)";
    } else if (has("font.sheet")) {
      c.font = artgen::font_from_sheet(named("font.sheet", &shown).string(), c.pal2);
      font_from = shown + " (a sheet of letters)";
    } else {
      const std::string f = source("assets/VELTROK.FNT");
      c.font.assign(f.begin(), f.end());
    }
  } catch (const artgen::ContentError& e) {
    throw Error(e.what());
  }
  // This must come before the widths are measured and before the message check, which indexes the
  // font by glyph, row and column and relies on its full size.
  if (c.font.size() != std::size_t(artgen::kFontBytes))
    throw Error(font_from + ": the font has " + std::to_string(c.font.size()) + " bytes, not " +
                std::to_string(artgen::kFontBytes));
  std::string widths_from = "as given";
  // Given widths win over all others. Without them, a font file or sheet is measured, a TrueType
  // font keeps the widths it was drawn to, and the intro's own font takes its own table.
  if (!widths_given && (has("font.file") || has("font.sheet"))) {
    c.widths = artgen::widths_from_font(c.font);
    // A letter the font lacks gets no width from it; the text may not use it (below), and
    // the table holds a space's width for it.
    for (int& w : c.widths)
      if (w == 0) w = 6;
    widths_from = "taken from the drawn letters";
  } else if (!widths_given && has("font.ttf")) {
    widths_from = "the intro's own";
  } else if (!widths_given) {
    std::copy(std::begin(WIDTH_TABLE), std::end(WIDTH_TABLE), c.widths.begin());
    widths_from = "the intro's own";
  }
  report.push_back("font: " + font_from + "; widths " + widths_from);

  // ---- Message ----
  std::string text, text_file;
  if (has("message.file")) {
    const fs::path p = named("message.file", &text_file);
    text = read_file(p, text_file, "check the name in [message]");
    c.message = compile_message(text, text_file);
  } else {
    // The + 1 takes the terminating zero along, so the end byte is part of the string.
    c.message.assign(reinterpret_cast<const char*>(MESSAGE),
                     std::strlen(reinterpret_cast<const char*>(MESSAGE)) + 1);
  }
  // Every letter the text uses must be drawn in the font, within its width.
  for (char l = 'A'; l <= 'Z'; ++l) {
    if (c.message.find(l) == std::string::npos) continue;
    const std::size_t glyph = std::size_t(l - 'A') * artgen::kGlyphBytes;
    // A width unit is 4 pixels, so a width of 6 searches 24 columns. Pixels to the right of the
    // width do not count as drawn.
    const int cols = 4 * c.widths[std::size_t(l - 'A')];
    bool drawn = false;
    // One pixel that differs from the background is enough, and both loops stop at it. A blank
    // letter that was given the width 6 above still fails here if the text uses it.
    for (int row = 0; row < artgen::kGlyphRows && !drawn; ++row)
      for (int col = 0; col < cols && !drawn; ++col)
        drawn =
            c.font[glyph + std::size_t(artgen::kGlyphCols * row + col)] != artgen::kFontBackground;
    if (!drawn)
      throw Error((text_file.empty() ? ini_name : first_use(text, text_file, l)) + ": \"" +
                  std::string(1, l) + "\" is not in the font (" + font_from +
                  " leaves it blank); draw it or leave it out of the text");
  }
  const long units = pass_units(c.message, c.widths);
  // Each unit takes two frames, so a pass of 500 units gives 142 + 1000 = 1142.
  c.key_at = 142 + 2 * units;  // the start-up, about 121 frames, one pass and a margin
  report.push_back("text: " + std::to_string(c.message.size()) + " bytes of " +
                   std::to_string(kMessageLimit) + "; one pass " + std::to_string(units) +
                   " units, " + std::to_string(2 * units) + " frames");

  // ---- Logo ----
  if (has("logo.png") && has("logo.words"))
    throw Error(s["logo.words"].place.str() + ": [logo] takes png or words, not both; keep one");
  if (has("logo.font") && !has("logo.words"))
    throw Error(s["logo.font"].place.str() + ": a logo font goes with words = ...; add them");
  try {
    std::string shown;
    if (has("logo.png")) {
      // The picture is matched to c.pal, so the ramp colours must already be in it; the same goes
      // for the logo drawn from words.
      const artgen::Logo logo = artgen::logo_from_png(named("logo.png", &shown).string(), c.pal);
      c.logo = logo.planar;
      char line[200];
      std::snprintf(line, sizeof line,
                    "logo: %s put onto colours 1-62, error %.2f mean, %.0f at most (DAC levels)",
                    shown.c_str(), logo.mean_error, logo.max_error);
      report.push_back(line);
    } else if (has("logo.words")) {
      const Setting& w = s["logo.words"];
      if (w.value.empty()) throw Error(w.place.str() + ": no words; write the logo's words");
      const std::string ttf = has("logo.font")
                                  ? named("logo.font", &shown).string()
                                  : std::string(artgen::kFontDir) + "/" + artgen::kLetterFont;
      // `lines` is empty when no line colours were set, while c.pal then holds the intro's own
      // palette.
      c.logo = artgen::logo_from_words(w.value, ttf, c.pal, lines);
      report.push_back("logo: \"" + w.value + "\" drawn in " + ttf);
    }
  } catch (const artgen::ContentError& e) {
    throw Error(e.what());
  }

  // ---- Song ----
  if (has("song.file")) {
    std::string shown;
    const fs::path p = named("song.file", &shown);
    const std::string song = read_file(p, shown, "check the name in [song]");
    try {
      c.song_inc = songc::compile_song(song, shown);
    } catch (const songc::Error& e) {
      throw Error(e.what());
    }
    report.push_back("song: " + shown);
  } else {
    c.song_inc = source("playrout/song.inc");
  }

  // ---- Archive ----
  if (has("archive.diz")) {
    std::string shown;
    const fs::path p = named("archive.diz", &shown);
    c.diz = check_diz(read_file(p, shown, "check the name in [archive]"), shown);
  } else {
    // Uses the final message, so a text from [message] also shows up in the archive's description.
    c.diz = make_diz(c.name, c.message);
  }

  // ---- The files the builds take ----
  auto& f = c.files;
  // An empty c.logo means that no logo setting was given, and the source text is then used as it
  // stands.
  f["include/demo/art/logo.inc"] =
      c.logo.empty() ? source("demo/art/logo.inc") : artgen::to_inc(c.logo);
  f["include/demo/art/pal.inc"] = has("colours.lines") ? artgen::to_inc(c.pal) : pal_inc;
  f["include/demo/art/pal2.inc"] =
      has("colours.scroller") || has("colours.scroller_rim") ? artgen::to_inc(c.pal2) : pal2_inc;
  f["include/demo/art/ballpal.inc"] =
      has("colours.balls") ? artgen::to_inc(c.ballpal) : ballpal_inc;
  f["include/demo/art/balls.inc"] = has("colours.balls") ? artgen::to_inc(balls) : balls_inc;
  f["include/demo/art/message.inc"] =
      has("message.file") ? message_inc(c.message) : source("demo/art/message.inc");
  // Any font setting writes the table anew, even when the widths are the intro's own, so it always
  // agrees with c.widths.
  if (has("font.widths") || fonts) {
    std::string w = "// Made by make-intro: letter widths in units of four pixels, 'A' to 'Z'.\n";
    for (int i = 0; i < 26; ++i)
      w += std::to_string(c.widths[std::size_t(i)]) + (i < 25 ? ", " : "\n");
    f["include/demo/art/widths.inc"] = w;
  } else {
    f["include/demo/art/widths.inc"] = source("demo/art/widths.inc");
  }
  f["include/playrout/song.inc"] = c.song_inc;
  f["VELTROK.FNT"] = std::string(c.font.begin(), c.font.end());
  f["title.txt"] = c.title + "\n";
  f["FILE_ID.DIZ"] = c.diz;
  f["name.txt"] = c.dos_name + "\n";
  f["key-at.txt"] = std::to_string(c.key_at) + "\n";
  // Joined here, after the last report line was added; a line pushed later would be missing from
  // report.txt.
  std::string r;
  for (const std::string& line : report) r += line + "\n";
  f["report.txt"] = r;
  // Must stay after logo.inc was chosen above: filling in the intro's own logo earlier would make
  // that test take it for a custom one. Callers thus get a filled c.logo in either case.
  if (c.logo.empty()) c.logo = table(LOGO);
  return c;
}

void write_files(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, bytes] : files) {
    const fs::path p = fs::path(dir) / rel;
    std::error_code ec;
    // A folder that is already there is not an error, so `ec` is set only when the path cannot be
    // made.
    fs::create_directories(p.parent_path(), ec);
    if (ec)
      throw Error(p.parent_path().string() + ": cannot make the folder (" + ec.message() + ")");
    {
      // The braces close the old file before it is replaced. A file that cannot be opened, such as
      // one not made yet, goes on to be written.
      std::ifstream in(p, std::ios::binary);
      if (in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == bytes) continue;
      }
    }
    // The bytes go to a neighbour in the same folder and are then renamed over the target, so a
    // failed write leaves the old file as it was.
    const fs::path tmp = p.string() + ".new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the test after it also catches an error that shows up only
    // then, such as a full disk.
    out.close();
    if (!out) throw Error(tmp.string() + ": cannot write it (" + std::strerror(errno) + ")");
    fs::rename(tmp, p, ec);
    if (ec) throw Error(p.string() + ": cannot put it in place (" + ec.message() + ")");
  }
}

}  // namespace make_intro
