// The songs outside the intro's own: the worked example of docs/song.md, taken from the page
// itself (its rows as the page tables them), and the short song of the content folder that
// the intro maker's tests use.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/songc/songc.h"

namespace {

// The body of the first fenced block of `markdown` whose info string is `info`.
std::string fenced_block(const std::string& markdown, const std::string& info) {
  std::string open = "\n```" + info + "\n";
  size_t start = markdown.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  size_t end = markdown.find("\n```\n", start);
  return end == std::string::npos ? "" : markdown.substr(start, end + 1 - start);
}

songc::Result compiled(const std::string& text, const std::string& name) {
  songc::Result r = songc::compile(text);
  for (const songc::Diagnostic& e : r.errors) ADD_FAILURE() << songc::format(name, e);
  return r;
}

TEST(SongDoc, TheWorkedExampleCompilesAndItsRowsAreAsTabled) {
  const std::string page = test_files::slurp(SOURCE_DIR "/docs/song.md");
  const std::string song = fenced_block(page, "song");
  ASSERT_NE(song, "") << "docs/song.md has no ```song block";
  songc::Result r = compiled(song, "docs/song.md");
  ASSERT_TRUE(r.ok);

  // The table after the example: "| row | cell | cell | cell | cell |", where a cell with a
  // note shows its two bytes in backticks ("`03 00`"), and "—" an empty cell.
  const std::string after = page.substr(page.find("\n```song\n"));
  int rows = 0;
  for (const std::string& line : test_files::lines_of(after)) {
    if (line.size() < 4 || line.compare(0, 2, "| ") != 0 ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
      continue;
    std::vector<std::string> cells;
    for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      cells.push_back(line.substr(at, bar - at));
    ASSERT_EQ(cells.size(), 5u) << line;
    const int row = std::stoi(cells[0]);
    for (int channel = 0; channel < 4; channel++) {
      const std::string& text = cells[1 + channel];
      const uint8_t* cell = &r.song.patterns[24 * row + 4 * channel];
      size_t tick = text.find('`');
      if (tick != std::string::npos) {
        ASSERT_EQ(text.size() > tick + 6 && text[tick + 3] == ' ' && text[tick + 6] == '`', true)
            << line;
        EXPECT_EQ(cell[0], std::stoi(text.substr(tick + 1, 2), nullptr, 16)) << line;
        EXPECT_EQ(cell[1], std::stoi(text.substr(tick + 4, 2), nullptr, 16)) << line;
      } else {
        EXPECT_NE(text.find("—"), std::string::npos) << line;
        EXPECT_EQ(cell[0], 0xF0) << line << ": channel " << channel;
      }
    }
    rows++;
  }
  EXPECT_GE(rows, 4) << "the rows table after the example was not found";
}

TEST(SongDoc, TheContentFolderSongCompilesWithinTheIntrosData) {
  const std::string path = SOURCE_DIR "/tests/tools/make-intro/content/song.song";
  songc::Result r = compiled(songc::read_song(path), path);
  ASSERT_TRUE(r.ok);
  // Its own song: four channels played, instruments of its own, a few patterns long.
  EXPECT_GE(r.facts.positions, 2);
  for (int c = 0; c < songc::kChannels; c++) EXPECT_NE(r.facts.instruments[c], 0u) << c;
  // (Under the intro's own song's name, so that only the tables can tell the two apart.)
  EXPECT_NE(songc::compile_song(songc::read_song(path), "assets/song/aurora.song"),
            test_files::slurp(SOURCE_DIR "/playrout/song.inc"));
}

}  // namespace
