// intro.ini: the content folder's one settings file, in the INI form that most programs of
// the era used: [section] headers, `key = value` lines, comments from ';' or '#' at the start
// of a line. Keys and sections are case-insensitive; a value may be put in double quotes to
// keep spaces at its ends.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace make_intro {

// Where a setting was written, for messages: file, line and column of its value (1-based).
struct Place {
  std::string file;
  int line = 0;
  int column = 0;
  std::string str() const;  // "FILE:LINE:COLUMN"
};

struct Setting {
  std::string value;
  Place place;
};

// The settings of one file, by "section.key" (both lower case).
using Settings = std::map<std::string, Setting>;

// What the format knows: for each section, its keys.
struct Known {
  std::string section;
  std::vector<std::string> keys;
};

// Reads `text` (from `file`, for messages). Throws Error (content.h) on a line that is not
// a section, a setting or a comment, on a section or key that `known` does not list, and on
// a setting given twice.
Settings parse_ini(const std::string& text, const std::string& file,
                   const std::vector<Known>& known);

}  // namespace make_intro
