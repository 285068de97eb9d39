// A content folder read into the tables of a made intro.
//
// The folder holds intro.ini and the files it names (paths relative to the folder). An entry
// that is left out keeps the intro's own content, taken from the source tree. make() checks
// everything before anything is written; generated_files() gives the files that the builds
// take in place of the intro's own (docs/make.md).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace make_intro {

using Bytes = std::vector<std::uint8_t>;

struct Content {
  std::string name;      // the board's name, as written
  std::string dos_name;  // the name made into an 8.3 base name: NAME.zip, NAME.mp4
  std::string title;     // the web page's title, HTML-escaped
  std::string message;   // MESSAGE: letters, spaces, FFh, FEh, and the end byte
  std::array<int, 26> widths{};
  Bytes logo;     // 12800 bytes, planar rows, 255 background
  Bytes pal;      // 768
  Bytes pal2;     // 96
  Bytes ballpal;  // 93
  Bytes font;     // 61569
  std::string song_inc;
  std::string diz;  // FILE_ID.DIZ, CR LF lines
  long key_at = 0;  // the frame of the headless runs' key: the start-up and one pass
  std::vector<std::string> report;  // lines that say what was made of what

  // The folder's own files (demo/art/*.inc, ...), by path relative to the content tree:
  // include/demo/art/logo.inc, include/playrout/song.inc, VELTROK.FNT, title.txt, ...
  std::map<std::string, std::string> files;
};

// Reads `content_dir` (see docs/make.md) with the intro's own content from `source_root`
// (the top of the project's tree). Throws Error on anything wrong, with nothing written.
Content read_content(const std::string& content_dir, const std::string& source_root);

// Writes `files` under `dir`, leaving a file that already holds the same bytes untouched
// (so that a build sees only what changed) and removing nothing else. Throws Error.
void write_files(const std::string& dir, const std::map<std::string, std::string>& files);

// The 8.3 base name of a board: its letters and digits, upper case, at most 8; "INTRO" when
// none are left.
std::string dos_name(const std::string& board);

// FILE_ID.DIZ written from the board's name and its text: the name centred, then the text's
// words wrapped to 45 columns, at most 10 lines in all, CR LF line ends.
std::string make_diz(const std::string& board, const std::string& message);

// A FILE_ID.DIZ of the maker's: checked (at most 10 lines of 45 printable ASCII characters)
// and given CR LF line ends. Throws Error with line and column.
std::string check_diz(const std::string& text, const std::string& file);

}  // namespace make_intro
