/*
 * Reads the text of a settings file line by line into a map from "section.key" to a value and its
 * place. parse_ini carries the current section from each header to the settings below it and
 * checks both against the caller's list of known names. The first line that breaks a rule ends the
 * reading through fail, which throws Error with file, line and column.
 */
#include "tools/make-intro/ini.h"

#include <algorithm>
#include <cctype>

#include "tools/make-intro/error.h"

namespace make_intro {

std::string Place::str() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

[[noreturn]] void fail(const Place& at, const std::string& what) {
  throw Error(at.str() + ": " + what);
}

std::string list(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

}  // namespace

Settings parse_ini(const std::string& text, const std::string& file,
                   const std::vector<Known>& known) {
  Settings out;
  // Points into `known`, so that list must not change during the call. It stays null until the
  // first header, which is how a setting before any section is noticed.
  const Known* section = nullptr;
  std::vector<std::string> sections;
  for (const Known& k : known) sections.push_back("[" + k.section + "]");
  int line_no = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    // The mark is looked for on the first line only. Its three bytes count as columns, so text
    // right after it is at column 4.
    if (line_no == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) first = 3;  // a UTF-8 mark
    const Place here{file, line_no, int(first) + 1};
    // ';' and '#' start a comment only as the first character, so a value may hold them, as
    // "#FF8000" does.
    if (first == line.size() || line[first] == ';' || line[first] == '#') continue;
    if (line[first] == '[') {
      const std::size_t close = line.find(']', first);
      if (close == std::string::npos) fail(here, "a section header wants a closing ']'");
      for (std::size_t i = close + 1; i < line.size(); ++i)
        if (!blank(line[i]))
          fail({file, line_no, int(i) + 1}, "nothing may follow ']' on its line");
      const std::string name = lower(line.substr(first + 1, close - first - 1));
      section = nullptr;
      for (const Known& k : known)
        if (k.section == name) section = &k;
      if (!section)
        fail(here, "unknown section [" + name + "]; the sections are " + list(sections));
      continue;
    }
    // The first '=' parts key from value, so a value may contain more of them.
    const std::size_t eq = line.find('=', first);
    if (eq == std::string::npos)
      fail(here, "not a setting: write KEY = VALUE, a [section] or a ; comment");
    std::size_t key_end = eq;
    while (key_end > first && blank(line[key_end - 1])) --key_end;
    const std::string key = lower(line.substr(first, key_end - first));
    if (key.empty()) fail(here, "a setting wants a name before '='");
    if (!section) fail(here, "'" + key + "' comes before any [section]; put it under one");
    if (std::find(section->keys.begin(), section->keys.end(), key) == section->keys.end())
      fail(here, "unknown setting '" + key + "' in [" + section->section + "]; it knows " +
                     list(section->keys));
    std::size_t v = eq + 1;
    while (v < line.size() && blank(line[v])) ++v;
    std::size_t v_end = line.size();
    while (v_end > v && blank(line[v_end - 1])) --v_end;
    std::string value = line.substr(v, v_end - v);
    // Blanks were trimmed before the quotes come off, so those inside the quotes survive. A lone
    // quote is shorter than 2 and stays in the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    const std::string full = section->section + "." + key;
    const Place value_at{file, line_no, int(v) + 1};
    // The full name is compared, so a repeat is found even when the section's header is written a
    // second time further down.
    if (out.count(full))
      fail(here, "'" + key + "' is set twice in [" + section->section + "] (first at line " +
                     std::to_string(out[full].place.line) + "); keep one");
    out[full] = Setting{value, value_at};
  }
  return out;
}

}  // namespace make_intro
