/*
 * Turns scroll text into a checked byte string, writes that string out as C++ literals, and adds
 * up its width. compile_message walks the text once with a Reader that keeps offset, line and
 * column in step, so an error can name the place. Spaces wait for no lookahead: they are appended
 * at once and trimmed when a marker or the end follows. message_inc expects the end byte last and
 * leaves it out, while pass_units counts it like a space.
 */
#include "tools/make-intro/message.h"

#include <cctype>
#include <cstdio>

#include "tools/make-intro/error.h"

namespace make_intro {

namespace {

constexpr char kFlipOn = '\xFF';
constexpr char kFlipOff = '\xFE';

// Holds references, so it must not outlive the two strings it was made from.
struct Reader {
  const std::string& text;
  const std::string& file;
  std::size_t at = 0;
  int line = 1;
  int column = 1;

  std::string where() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
  }
  [[noreturn]] void fail(const std::string& what) const { throw Error(where() + ": " + what); }
};

// The character at `r` as the writer sees it, for messages: one UTF-8 sequence.
std::string shown(const Reader& r) {
  const unsigned char c = static_cast<unsigned char>(r.text[r.at]);
  std::size_t n = 1;
  // The lead byte tells the sequence's length: C3h starts two bytes, E2h three. substr stops at
  // the end of the text if the sequence is cut short.
  if (c >= 0xC0 && c < 0xE0)
    n = 2;
  else if (c >= 0xE0 && c < 0xF0)
    n = 3;
  else if (c >= 0xF0 && c < 0xF8)
    n = 4;
  if (c < 0x20 || c == 0x7F) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", c);
    return std::string("the control character ") + hex;
  }
  return "\"" + r.text.substr(r.at, n) + "\"";
}

void drop_trailing_spaces(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

}  // namespace

std::string compile_message(const std::string& text, const std::string& file) {
  Reader r{text, file};
  std::string out;
  bool flip = false, after_marker = false, any_letter = false;
  std::string flip_opened_at;
  // Starts false, so a marker before the first letter is refused just as one straight after
  // another marker is.
  bool letters_since_marker = false;
  // Where the text first leaves no room for the end byte: the start of the character (or
  // marker) whose bytes went past it.
  std::string overflow_at;
  int last_line = 1, last_column = 1;
  // Runs before each character, so last_line and last_column still belong to the one that brought
  // `out` to its present size. The place is only a candidate: trimming may yet make the text fit.
  auto note_overflow = [&] {
    if (overflow_at.empty() && out.size() >= kMessageLimit)
      overflow_at = file + ":" + std::to_string(last_line) + ":" + std::to_string(last_column);
    last_line = r.line;
    last_column = r.column;
  };
  while (r.at < text.size()) {
    note_overflow();
    const char c = text[r.at];
    if (c == '\r' && r.at + 1 < text.size() && text[r.at + 1] == '\n') {
      ++r.at;  // CR LF is one line break
      continue;
    }
    if (c == '\n' || c == '\r' || c == ' ') {
      // Leading spaces find `out` empty and spaces after a marker find after_marker set, so
      // neither is stored; others are kept, runs included.
      if (!after_marker && !out.empty()) out += ' ';
      ++r.at;
      if (c == ' ') {
        ++r.column;
      } else {
        ++r.line;
        r.column = 1;
      }
      continue;
    }
    if (c == '{') {
      // With no closing brace the name stays empty and fails the marker test, so `close` is a real
      // position from there on.
      const std::size_t close = text.find('}', r.at);
      const std::string name =
          close == std::string::npos ? std::string() : text.substr(r.at + 1, close - r.at - 1);
      std::string lowered;
      for (char ch : name) lowered += char(std::tolower(static_cast<unsigned char>(ch)));
      if (lowered != "flip" && lowered != "/flip")
        r.fail("unknown marker; the markers are {flip} and {/flip}");
      const bool on = lowered == "flip";
      if (on && flip)
        r.fail("{flip} while the band is already turning (opened at " + flip_opened_at +
               "); close it with {/flip} first");
      if (!on && !flip) r.fail("{/flip} without a {flip} before it; remove it or open one");
      if (!letters_since_marker)
        r.fail(std::string(on ? "{flip}" : "{/flip}") + " follows " +
               (out.empty() ? "nothing" : "another marker") + "; put some text before it");
      // The writer's own spaces go first so that the gap is exact: "AB  {flip}" gives AB, eight
      // spaces and FFh.
      drop_trailing_spaces(out);
      out.append(on ? 8 : 16, ' ');
      out += on ? kFlipOn : kFlipOff;
      if (on) flip_opened_at = r.where();
      flip = on;
      after_marker = true;
      letters_since_marker = false;
      r.column += int(close - r.at + 1);
      r.at = close + 1;
      continue;
    }
    // The test below 80h keeps out accented letters that a locale's isalpha might accept.
    if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      out += char(std::toupper(static_cast<unsigned char>(c)));
      after_marker = false;
      any_letter = letters_since_marker = true;
      ++r.at;
      ++r.column;
      continue;
    }
    if (c == '\t') r.fail("a tab; use spaces (each counts as one)");
    r.fail(shown(r) +
           " is not in the font, which has the letters A-Z; write it as words or "
           "leave it out");
  }
  if (flip)
    throw Error(r.where() + ": the text ends while the band is turning ({flip} at " +
                flip_opened_at + "); add {/flip} before the end");
  // The loop looks only at the characters before the current one, so the last one needs this call.
  note_overflow();
  drop_trailing_spaces(out);
  if (!any_letter) throw Error(file + ":1:1: the text has no letters; write the scroll text");
  out += '\0';
  // The size includes the end byte: 65536 letters make 65537 bytes and must lose one.
  if (out.size() > kMessageLimit)
    throw Error((overflow_at.empty() ? r.where() : overflow_at) + ": the text makes " +
                std::to_string(out.size()) + " bytes, more than the " +
                std::to_string(kMessageLimit) + " the intro can hold; shorten it by " +
                std::to_string(out.size() - kMessageLimit) + " characters");
  return out;
}

std::string message_inc(const std::string& message) {
  // Words with their single spaces in one literal, each longer run of spaces and each marker
  // in one of its own; the end byte is the last literal's terminating zero.
  std::string out =
      "// Made by make-intro from the content's text: edit the text, not this file.\n";
  std::string run;
  auto flush = [&] {
    if (!run.empty()) out += "\"" + run + "\"\n";
    run.clear();
  };
  // The end byte is left to the compiler, which closes the joined literals with a zero.
  const std::size_t n = message.empty() ? 0 : message.size() - 1;
  for (std::size_t i = 0; i < n;) {
    const char c = message[i];
    // A marker needs its own literal because a hex escape takes in every hex digit after it:
    // "\xFFA" would be read as one number.
    if (c == kFlipOn || c == kFlipOff) {
      flush();
      out += c == kFlipOn ? "\"\\xFF\"\n" : "\"\\xFE\"\n";
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && message[j] == ' ') ++j;
    // A single space fails this test and joins the words in `run`.
    if (j - i >= 2) {
      flush();
      run.assign(j - i, ' ');
      flush();
      i = j;
      continue;
    }
    run += c;
    ++i;
  }
  flush();
  // Keeps the output a valid string literal when there is nothing before the end byte.
  if (n == 0) out += "\"\"\n";
  return out;
}

// With widths of 5 for A and B, "A B" and its end byte take 5 + 6 + 5 + 6 = 22 units.
long pass_units(const std::string& message, const std::array<int, 26>& widths) {
  long units = 0;
  for (char c : message) {
    if (c >= 'A' && c <= 'Z')
      units += widths[std::size_t(c - 'A')];
    else
      units += 6;  // a space, a marker or the end byte
  }
  return units;
}

}  // namespace make_intro
