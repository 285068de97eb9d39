/*
 * Turns the text of a song into byte tables for instruments, positions and patterns, and those
 * tables into C++ source or a summary. A line of notes passes through three stages: the parser
 * builds a tree of items, expansion flattens it into notes, rests and instrument changes, and the
 * pattern code packs these into 4-byte cells. Statements run in file order and share the phrases
 * and declared instruments found so far, so a phrase must be defined above the pattern that uses
 * it. Errors are collected while reading goes on, and the finished tables are then counted and
 * compared with the song's expectations.
 */
#include "tools/songc/songc.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace songc {
namespace {

// ---- Instrument records -------------------------------------------------------------------

// Operator block: byte offset within the 14-byte block, and the largest value.
struct Field {
  const char* key;
  int offset;
  int max;
};
// Offsets 11 and 12 are left out because they belong to the channel fields below, so a 'mod' or
// 'car' line rejects fb and con.
constexpr Field kOperatorFields[] = {
    {"am", 0, 1},  {"vib", 1, 1}, {"eg", 2, 1},  {"ksr", 3, 1}, {"mult", 4, 15}, {"ksl", 5, 3},
    {"tl", 6, 63}, {"ar", 7, 15}, {"dr", 8, 15}, {"sl", 9, 15}, {"rr", 10, 15},  {"wave", 13, 3}};
// Channel fields live in the modulator's block.
constexpr Field kChannelFields[] = {{"fb", 11, 7}, {"con", 12, 1}};
// Block starts within a record: 16 name bytes and a NUL come first, so the modulator begins at 17
// and the carrier 14 bytes later.
constexpr int kModulator = 17;
constexpr int kCarrier = 31;

// Fills a record for a number that has no instrument block. Both operators get the same values,
// and the fields not set here stay 0.
void default_record(uint8_t* record) {
  const char name[] = "DEFAULT #1      ";  // 16 characters, then the NUL
  for (int i = 0; i < 16; i++) record[i] = static_cast<uint8_t>(name[i]);
  record[16] = 0;
  for (int i = 17; i < kRecordSize; i++) record[i] = 0;
  for (int op : {kModulator, kCarrier}) {
    record[op + 4] = 1;   // multiplier
    record[op + 7] = 8;   // attack
    record[op + 8] = 8;   // decay
    record[op + 9] = 8;   // sustain level
    record[op + 10] = 8;  // release
  }
}

// ---- Notes and phrases --------------------------------------------------------------------

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};

// One step of a channel after expansion. A note or a rest takes one row; an instrument change
// takes none and affects only the notes after it.
struct Event {
  enum Kind { kNote, kRest, kInstrument } kind;
  int pitch = 0;  // octave * 12 + semitone
  int inst = -1;  // instrument for a note (-1: the channel's current one), or the new one
};

// A parsed element, not yet expanded. The kind decides which fields count: pitch and inst for a
// note, inst for an instrument change, phrase or group for the two that hold other items.
struct Item {
  enum Kind { kNote, kRest, kInstrument, kPhrase, kGroup } kind;
  int pitch = 0;
  int inst = -1;
  std::string phrase;
  std::vector<Item> group;
  struct Suffix {
    char op;  // '*' repeat, '/' pad to rows, '^' transpose, '~' stretch each row
    int value;
  };
  // Applied from left to right, so their order matters: C-4/4*2 pads one note to 4 rows and
  // doubles that to 8, while C-4*2/4 makes two notes and pads them to 4 rows.
  std::vector<Suffix> suffixes;
};

// Thrown by parsing and expansion alike. define() and pattern() catch it and add the line number,
// so the compile goes on with the next line.
struct ParseError {
  std::string message;
};

// Recursive descent over one piece of notation: parse_sequence() and parse_item() call each other
// for groups and share the read position i_.
class ItemParser {
 public:
  explicit ItemParser(const std::string& text) : s_(text) {}

  std::vector<Item> parse_all() {
    std::vector<Item> items = parse_sequence();
    skip_space();
    // parse_sequence() also stops at a ')', so a closing bracket that no group opened is still
    // unread here and becomes an error.
    if (i_ < s_.size()) fail(std::string("unexpected '") + s_[i_] + "'");
    return items;
  }

 private:
  // A reference and not a copy, so the text must outlive the parser. pattern() passes a temporary,
  // which works because it builds the parser and calls parse_all() in one expression.
  const std::string& s_;
  size_t i_ = 0;

  [[noreturn]] void fail(const std::string& message) {
    // The column counts from 1 in the text given to the parser, which begins after the colon or
    // the phrase name and not at the start of the source line.
    throw ParseError{message + " at column " + std::to_string(i_ + 1)};
  }
  void skip_space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
  }
  bool peek(char c) { return i_ < s_.size() && s_[i_] == c; }
  // Reads 1 to 4 digits, after a sign if the caller allows one. The limit keeps the value well
  // within int, so std::stoi cannot overflow.
  int number(bool allow_sign) {
    size_t start = i_;
    if (allow_sign && (peek('+') || peek('-'))) i_++;
    size_t digits = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) i_++;
    if (i_ == digits || i_ - digits > 4) fail("expected a number");
    return std::stoi(s_.substr(start, i_ - start));
  }

  std::vector<Item> parse_sequence() {
    std::vector<Item> items;
    for (;;) {
      skip_space();
      // The ')' is left unread, because only the caller knows whether a group is open.
      if (i_ >= s_.size() || peek(')')) return items;
      items.push_back(parse_item());
    }
  }

  Item parse_item() {
    Item item{};
    char c = s_[i_];
    if (c == '(') {
      i_++;
      item.kind = Item::kGroup;
      item.group = parse_sequence();
      if (!peek(')')) fail("missing ')'");
      i_++;
    } else if (c == '.') {
      i_++;
      item.kind = Item::kRest;
    } else if (c == '@') {
      i_++;
      item.kind = Item::kInstrument;
      item.inst = number(false);
    } else if (c == '$') {
      i_++;
      size_t start = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
        i_++;
      if (i_ == start) fail("expected a phrase name");
      item.kind = Item::kPhrase;
      item.phrase = s_.substr(start, i_ - start);
    } else if (c >= 'A' && c <= 'G') {
      // A natural note is written with a dash, so the name has two characters in either case. C#4
      // has semitone 1 and octave 4, which gives pitch 4 * 12 + 1 = 49.
      if (i_ + 2 > s_.size()) fail("incomplete note");
      std::string name = s_.substr(i_, 2);
      int semitone = -1;
      for (int n = 0; n < 12; n++)
        if (name == kNoteNames[n]) semitone = n;
      if (semitone < 0) fail("unknown note '" + name + "'");
      i_ += 2;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_])))
        fail("expected an octave digit");
      int octave = s_[i_++] - '0';
      item.kind = Item::kNote;
      item.pitch = octave * 12 + semitone;
      if (peek('@')) {
        i_++;
        item.inst = number(false);
      }
    } else {
      fail(std::string("unexpected '") + c + "'");
    }
    // No space is skipped here, so a suffix must touch its item: in "C-4 *2" the star would start
    // a new item and fail. Only a transposition may carry a sign.
    while (peek('*') || peek('/') || peek('^') || peek('~')) {
      char op = s_[i_++];
      item.suffixes.push_back({op, number(op == '^')});
    }
    return item;
  }
};

struct Phrases {
  std::map<std::string, std::vector<Item>> defs;
};

int rows_of(const std::vector<Event>& events) {
  int rows = 0;
  for (const Event& e : events) rows += e.kind != Event::kInstrument;
  return rows;
}

void expand(const Item& item, const Phrases& phrases, int depth, std::vector<Event>& out);

void expand_all(const std::vector<Item>& items, const Phrases& phrases, int depth,
                std::vector<Event>& out) {
  for (const Item& item : items) expand(item, phrases, depth, out);
}

// Builds the item's events in a list of their own, applies the suffixes to that list and then
// appends it to out. This keeps the suffixes off earlier items, and an item that throws adds
// nothing.
void expand(const Item& item, const Phrases& phrases, int depth, std::vector<Event>& out) {
  // Groups add a level just as phrases do, so the limit bounds nested brackets too. Without it a
  // phrase that reaches itself would recurse until the stack runs out.
  if (depth > 32) throw ParseError{"phrases nest too deeply (a phrase that uses itself?)"};
  std::vector<Event> events;
  switch (item.kind) {
    case Item::kNote:
      events.push_back({Event::kNote, item.pitch, item.inst});
      break;
    case Item::kRest:
      events.push_back({Event::kRest, 0, -1});
      break;
    case Item::kInstrument:
      events.push_back({Event::kInstrument, 0, item.inst});
      break;
    case Item::kPhrase: {
      auto it = phrases.defs.find(item.phrase);
      if (it == phrases.defs.end()) throw ParseError{"unknown phrase $" + item.phrase};
      expand_all(it->second, phrases, depth + 1, events);
      break;
    }
    case Item::kGroup:
      expand_all(item.group, phrases, depth + 1, events);
      break;
  }
  for (const Item::Suffix& suffix : item.suffixes) {
    if (suffix.op == '*') {
      if (suffix.value < 1 || suffix.value > 64) throw ParseError{"repeat count out of 1-64"};
      // The copy is needed because a vector may not insert a range of its own elements, and
      // because events grows with each pass.
      std::vector<Event> once = events;
      for (int n = 1; n < suffix.value; n++) events.insert(events.end(), once.begin(), once.end());
    } else if (suffix.op == '/') {
      // The value is the total to reach, not an amount to add: a group of 3 rows with /8 gains 5
      // rests, and an exact fit gains none.
      int rows = rows_of(events);
      if (suffix.value < rows)
        throw ParseError{"padding to " + std::to_string(suffix.value) +
                         " rows is shorter than the " + std::to_string(rows) + " rows it pads"};
      for (int n = rows; n < suffix.value; n++) events.push_back({Event::kRest, 0, -1});
    } else if (suffix.op == '~') {
      if (suffix.value < 1 || suffix.value > 64) throw ParseError{"stretch out of 1-64"};
      std::vector<Event> stretched;
      for (const Event& e : events) {
        // The event keeps the first row of its stretch and rests fill the others, so C-4~3 is the
        // note and two rests. An instrument change has no row to stretch.
        stretched.push_back(e);
        if (e.kind == Event::kInstrument) continue;
        for (int n = 1; n < suffix.value; n++) stretched.push_back({Event::kRest, 0, -1});
      }
      events = std::move(stretched);
    } else {
      // Works on expanded events, so a phrase or group moves as a whole. The range is 0 to 95: B-7
      // is 95, and B-7^1 fails.
      for (Event& e : events) {
        if (e.kind != Event::kNote) continue;
        e.pitch += suffix.value;
        if (e.pitch < 0 || e.pitch > 7 * 12 + 11)
          throw ParseError{"transposed note leaves octaves 0-7"};
      }
    }
  }
  out.insert(out.end(), events.begin(), events.end());
}

// ---- Statements ---------------------------------------------------------------------------

std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Takes digits alone, so a result is never negative and callers need to test just the upper bound.
// At most six digits keep std::stoi in range.
std::optional<int> to_int(const std::string& s) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::stoi(s);
}

// Kept until the tables are complete, so an expect line may stand above the things it counts.
struct Expectation {
  int line;
  std::vector<std::string> words;
};

// Holds the state of one compile. run() is good for a single call, since it moves the result out
// at the end.
class Compiler {
 public:
  Result run(const std::string& text) {
    // Instrument blocks later overwrite their own records, so a number without a block still has a
    // filled entry in the bank.
    for (int i = 0; i < kInstruments; i++) default_record(&result_.song.bank[kRecordSize * i]);
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
      line_no_++;
      // The first ';' starts a comment even inside a quoted instrument name.
      size_t semi = raw.find(';');
      if (semi != std::string::npos) raw.resize(semi);
      lines_.push_back({line_no_, raw});
    }
    // statement() returns the index of the next line to read, which for a block is the one after
    // its 'end'. A block without an end yields an index beyond the list, and the loop stops.
    size_t at = 0;
    while (at < lines_.size()) at = statement(at);
    if (!positions_seen_) error(0, "no position list");
    // Patterns that the song leaves out still need valid empty cells, because gather() and emit()
    // go through the whole table.
    for (int p = 0; p < kPatterns; p++) {
      if (pattern_seen_.count(p)) continue;
      fill_empty(p);
    }
    // Checked after all statements, so the position list may stand above the patterns it names.
    // The loop covers the listed entries and leaves out the end mark and the unused slots.
    for (int i = 0; i < positions_count_; i++) {
      if (!pattern_seen_.count(result_.song.positions[i]))
        error(positions_line_, "position " + std::to_string(i) + " names pattern " +
                                   std::to_string(result_.song.positions[i]) +
                                   ", which is not written");
    }
    // Facts are gathered even after errors, so the caller can report them. Expectations wait for a
    // song without errors, where a mismatch cannot be a mere consequence of an earlier one.
    result_.facts = gather(result_.song.bank.data(), result_.song.positions.data(),
                           result_.song.patterns.data(), static_cast<int>(declared_.size()));
    if (result_.errors.empty())
      for (const Expectation& e : expectations_) check(e);
    result_.ok = result_.errors.empty();
    return std::move(result_);
  }

 private:
  struct Line {
    int no;
    std::string text;
  };
  std::vector<Line> lines_;
  int line_no_ = 0;
  Result result_;
  Phrases phrases_;
  // Numbers that have had an instrument statement. A number declared twice counts once in the
  // facts.
  std::set<int> declared_;
  // Patterns whose head line was accepted. One with bad notes is included, so that it is not also
  // reported as unwritten.
  std::set<int> pattern_seen_;
  bool positions_seen_ = false;
  int positions_count_ = 0;
  int positions_line_ = 0;
  std::vector<Expectation> expectations_;

  void error(int line, const std::string& message) {
    result_.errors.push_back((line ? "line " + std::to_string(line) + ": " : "") + message);
  }

  // Index of the matching "end" line after `at`, or lines_.size().
  size_t block_end(size_t at) {
    for (size_t j = at + 1; j < lines_.size(); j++) {
      std::vector<std::string> w = split_words(lines_[j].text);
      if (w.size() == 1 && w[0] == "end") return j;
    }
    // The block then takes in the rest of the song, and the statements further down are read as
    // its content.
    error(lines_[at].no, "block without 'end'");
    return lines_.size();
  }

  size_t statement(size_t at) {
    const Line& line = lines_[at];
    std::vector<std::string> w = split_words(line.text);
    if (w.empty()) return at + 1;
    if (w[0] == "instrument") {
      size_t end = block_end(at);
      instrument(at, end);
      return end + 1;
    }
    if (w[0] == "positions") {
      size_t end = block_end(at);
      positions(at, end);
      return end + 1;
    }
    if (w[0] == "pattern") {
      size_t end = block_end(at);
      pattern(at, end);
      return end + 1;
    }
    if (w[0] == "def") {
      define(line);
      return at + 1;
    }
    if (w[0] == "expect") {
      expectations_.push_back({line.no, w});
      return at + 1;
    }
    error(line.no, "unknown statement '" + w[0] + "'");
    return at + 1;
  }

  void instrument(size_t at, size_t end) {
    const Line& head = lines_[at];
    // Skips the 10 letters of the keyword. The number is then read up to white space, so a space
    // must stand between it and the quoted name.
    std::string rest = head.text.substr(head.text.find("instrument") + 10);
    std::istringstream in(rest);
    std::string number;
    in >> number;
    std::optional<int> n = to_int(number);
    if (!n || *n >= kInstruments) {
      error(head.no, "instrument number must be 0-31");
      return;
    }
    if (!declared_.insert(*n).second) error(head.no, "instrument " + number + " declared twice");
    size_t q1 = rest.find('"');
    size_t q2 = q1 == std::string::npos ? q1 : rest.find('"', q1 + 1);
    if (q2 == std::string::npos) {
      error(head.no, "instrument name in double quotes expected");
      return;
    }
    std::string name = rest.substr(q1 + 1, q2 - q1 - 1);
    if (name.size() > 16) error(head.no, "name longer than 16 characters");
    // The test holds whether char is signed or not: a byte above 0x7F is either negative and so
    // below 0x20, or it is above 0x7E.
    for (char c : name)
      if (c < 0x20 || c > 0x7E) error(head.no, "name holds a character outside printable ASCII");
    // Clears the default record first, so a field that the block does not give is 0 and not its
    // default. Copying stops at 16 characters, which leaves byte 16 as the NUL that emit() relies
    // on.
    uint8_t* record = &result_.song.bank[kRecordSize * *n];
    for (int i = 0; i < kRecordSize; i++) record[i] = 0;
    for (size_t i = 0; i < name.size() && i < 16; i++) record[i] = static_cast<uint8_t>(name[i]);
    result_.song.names[*n] = name;
    for (size_t j = at + 1; j < end; j++) {
      std::vector<std::string> w = split_words(lines_[j].text);
      if (w.empty()) continue;
      // A base of -1 marks a line of channel fields.
      int base = -1;
      size_t first = 0;
      if (w[0] == "mod" || w[0] == "car") {
        base = w[0] == "mod" ? kModulator : kCarrier;
        first = 1;
      }
      for (size_t k = first; k < w.size(); k++) assign(lines_[j].no, record, base, w[k]);
    }
  }

  // Stores one field. "car tl=20" has base 31 and offset 6, so byte 37 becomes 20; "fb=3" on a
  // line without an operator goes to byte 17 + 11 = 28. A value above the field's limit is
  // reported and not stored.
  void assign(int line, uint8_t* record, int base, const std::string& pair) {
    size_t eq = pair.find('=');
    std::optional<int> value = eq == std::string::npos ? std::nullopt : to_int(pair.substr(eq + 1));
    if (!value) {
      error(line, "expected key=value, got '" + pair + "'");
      return;
    }
    std::string key = pair.substr(0, eq);
    auto set = [&](const Field& f, int at) {
      if (*value > f.max)
        error(line, key + "=" + std::to_string(*value) + " is above " + std::to_string(f.max));
      else
        record[at + f.offset] = static_cast<uint8_t>(*value);
    };
    if (base >= 0) {
      for (const Field& f : kOperatorFields)
        if (key == f.key) return set(f, base);
    } else {
      for (const Field& f : kChannelFields)
        if (key == f.key) return set(f, kModulator);
    }
    error(line, "unknown " + std::string(base >= 0 ? "operator" : "channel") + " field '" + key +
                    "'" + (base < 0 ? " (operator fields follow 'mod' or 'car')" : ""));
  }

  void positions(size_t at, size_t end) {
    if (positions_seen_) error(lines_[at].no, "a second position list");
    positions_seen_ = true;
    positions_line_ = lines_[at].no;
    std::vector<int> list;
    for (size_t j = at + 1; j < end; j++)
      for (const std::string& word : split_words(lines_[j].text)) {
        std::optional<int> p = to_int(word);
        if (!p || *p >= kPatterns)
          error(lines_[j].no, "'" + word + "' is not a pattern number 0-18");
        else
          list.push_back(*p);
      }
    // One slot of the table is kept for the 0xFF end mark. A list that fails here leaves the table
    // and the count as they were.
    if (list.empty() || list.size() > kPositions - 1) {
      error(positions_line_, "the position list needs 1 to 63 entries");
      return;
    }
    result_.song.positions.fill(0);
    for (size_t i = 0; i < list.size(); i++)
      result_.song.positions[i] = static_cast<uint8_t>(list[i]);
    result_.song.positions[list.size()] = 0xFF;
    positions_count_ = static_cast<int>(list.size());
  }

  // Parses the phrase without expanding it; names inside it are looked up when a pattern uses it.
  // A phrase may therefore refer to one defined further down, as long as both stand above that
  // pattern.
  void define(const Line& line) {
    std::istringstream in(line.text);
    std::string def, name;
    in >> def >> name;
    bool good = !name.empty();
    for (char c : name) good = good && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!good) return error(line.no, "def needs a phrase name of letters, digits and _");
    if (phrases_.defs.count(name)) return error(line.no, "phrase " + name + " defined twice");
    std::string body;
    std::getline(in, body);
    try {
      phrases_.defs[name] = ItemParser(body).parse_all();
    } catch (const ParseError& e) {
      error(line.no, e.message);
    }
  }

  // 0xF0 puts 15 in the note nibble, a value no semitone (0-11) has, and gather() skips such
  // cells.
  void fill_empty(int p) {
    uint8_t* base = &result_.song.patterns[kPatternSize * p];
    for (int cell = 0; cell < kRows * kCellsPerRow; cell++) {
      base[4 * cell] = 0xF0;
      base[4 * cell + 1] = base[4 * cell + 2] = base[4 * cell + 3] = 0;
    }
  }

  void pattern(size_t at, size_t end) {
    std::vector<std::string> head = split_words(lines_[at].text);
    std::optional<int> p = head.size() == 2 ? to_int(head[1]) : std::nullopt;
    if (!p || *p >= kPatterns) return error(lines_[at].no, "pattern number must be 0-18");
    if (!pattern_seen_.insert(*p).second)
      return error(lines_[at].no, "pattern " + head[1] + " written twice");
    fill_empty(*p);
    // Lines for the same channel are joined in order, so a long channel may be split over several.
    // Its length is checked once the block has been read.
    std::array<std::vector<Event>, kChannels> channel;
    std::array<bool, kChannels> given{};
    for (size_t j = at + 1; j < end; j++) {
      const std::string& text = lines_[j].text;
      size_t colon = text.find(':');
      if (split_words(text).empty()) continue;
      std::vector<std::string> label = colon == std::string::npos
                                           ? std::vector<std::string>{}
                                           : split_words(text.substr(0, colon));
      std::optional<int> c = label.size() == 1 ? to_int(label[0]) : std::nullopt;
      if (!c || *c >= kChannels) {
        error(lines_[j].no, "expected 'channel: notes' with channel 0-3");
        continue;
      }
      // Set before parsing, so a line with a syntax error is not reported as a missing channel as
      // well.
      given[*c] = true;
      try {
        expand_all(ItemParser(text.substr(colon + 1)).parse_all(), phrases_, 0, channel[*c]);
      } catch (const ParseError& e) {
        error(lines_[j].no, e.message);
      }
    }
    uint8_t* base = &result_.song.patterns[kPatternSize * *p];
    for (int c = 0; c < kChannels; c++) {
      std::string where = "pattern " + std::to_string(*p) + " channel " + std::to_string(c);
      if (!given[c]) {
        error(lines_[at].no, where + " is missing (write '" + std::to_string(c) + ": ./64')");
        continue;
      }
      int rows = rows_of(channel[c]);
      if (rows != kRows) {
        error(lines_[at].no, where + " has " + std::to_string(rows) + " rows, not 64");
        continue;
      }
      int row = 0;
      // Nothing carries over from another pattern or channel, so each channel must name an
      // instrument no later than its first note. Both a lone @5 and C-4@5 also set it for the
      // notes that follow.
      int current = -1;
      for (const Event& e : channel[c]) {
        if (e.kind == Event::kInstrument) {
          current = e.inst;
          continue;
        }
        if (e.kind == Event::kNote) {
          if (e.inst >= 0) current = e.inst;
          if (current < 0 || current >= kInstruments) {
            error(lines_[at].no,
                  where + " row " + std::to_string(row) +
                      (current < 0 ? ": a note before any @instrument" : ": instrument above 31"));
          } else {
            // An instrument block counts only if it stands above this pattern. Numbers 25 to 31
            // are accepted without one.
            if (!declared_.count(current) && current < 25)
              error(lines_[at].no,
                    where + " uses undeclared instrument " + std::to_string(current));
            // With 24 bytes to a row and 4 to a cell, row 2 of channel 3 starts at 48 + 12 = 60.
            // The first byte holds the semitone above the octave: pitch 49 gives 1 and 4, or 0x14.
            // A rest writes nothing and keeps the empty cell from fill_empty().
            uint8_t* cell = base + 24 * row + 4 * c;
            cell[0] = static_cast<uint8_t>((e.pitch % 12) << 4 | (e.pitch / 12));
            cell[1] = static_cast<uint8_t>(current);
          }
        }
        row++;
      }
    }
  }

  // expect notes N | named N | positions N | semitones N | octaves A-B | empty P |
  //        channel C instruments I...
  void check(const Expectation& e) {
    const Facts& f = result_.facts;
    const std::vector<std::string>& w = e.words;
    auto want = [&](const std::string& what, long expected, long actual) {
      if (expected != actual)
        error(e.line, what + ": expected " + std::to_string(expected) + ", found " +
                          std::to_string(actual));
    };
    // Empty when the third word is no number, as in "octaves 3-5", so that form is tested without
    // it. A known word in the wrong shape matches no test and ends as an unknown expectation.
    std::optional<int> n = w.size() >= 3 ? to_int(w[2]) : std::nullopt;
    if (w.size() == 3 && w[1] == "notes" && n) return want("notes", *n, f.notes);
    if (w.size() == 3 && w[1] == "named" && n) return want("named instruments", *n, f.named);
    if (w.size() == 3 && w[1] == "positions" && n) return want("positions", *n, f.positions);
    if (w.size() == 3 && w[1] == "semitones" && n)
      return want("semitones used", *n, __builtin_popcount(f.semitones));
    if (w.size() == 3 && w[1] == "empty" && n && *n < kPatterns)
      return want("notes in pattern " + w[2], 0, f.notes_per_pattern[*n]);
    if (w.size() == 3 && w[1] == "octaves" && w[2].size() == 3 && w[2][1] == '-') {
      // One digit on each side: 3-5 sets bits 3, 4 and 5, a mask of 56. The match is exact, so an
      // octave within the range that no note uses fails too.
      int lo = w[2][0] - '0', hi = w[2][2] - '0';
      uint32_t mask = 0;
      for (int o = lo; o <= hi && o >= 0 && o <= 15; o++) mask |= 1u << o;
      if (f.octaves != mask) error(e.line, "octaves used are not exactly " + w[2]);
      return;
    }
    if (w.size() >= 4 && w[1] == "channel" && n && *n < kChannels && w[3] == "instruments") {
      // As a bit mask the list may be in any order and hold repeats, but an extra or a missing
      // instrument fails.
      uint32_t mask = 0;
      for (size_t k = 4; k < w.size(); k++) {
        std::optional<int> i = to_int(w[k]);
        if (!i || *i >= kInstruments) return error(e.line, "bad instrument '" + w[k] + "'");
        mask |= 1u << *i;
      }
      if (f.instruments[*n] != mask)
        error(
            e.line, "channel " + w[2] + " does not use exactly instruments" + [&] {
              std::string s;
              for (size_t k = 4; k < w.size(); k++) s += " " + w[k];
              return s;
            }());
      return;
    }
    error(e.line, "unknown expectation");
  }
};

}  // namespace

// Counts from the finished bytes and not from the source, taking each pattern once however often
// the position list names it.
Facts gather(const uint8_t* bank, const uint8_t* positions, const uint8_t* patterns, int named) {
  (void)bank;
  Facts f;
  f.named = named;
  while (f.positions < kPositions && positions[f.positions] != 0xFF) f.positions++;
  for (int p = 0; p < kPatterns; p++)
    for (int r = 0; r < kRows; r++)
      for (int c = 0; c < kChannels; c++) {
        const uint8_t* cell = patterns + kPatternSize * p + 24 * r + 4 * c;
        int note = cell[0] >> 4;
        if (note == 15) continue;
        f.notes++;
        f.notes_per_pattern[p]++;
        f.semitones |= 1u << note;
        f.octaves |= 1u << (cell[0] & 15);
        // The mask keeps the shift count below 32.
        f.instruments[c] |= 1u << (cell[1] & 31);
      }
  return f;
}

Result compile(const std::string& text) {
  return Compiler().run(text);
}

// The array sizes in the emitted text are literals, so a change to the constants behind the loops
// must be made there too.
std::string emit(const Song& song, const std::string& source_name) {
  std::string out;
  char buf[16];
  auto bytes = [&](const uint8_t* p, int n) {
    out += "   ";
    for (int i = 0; i < n; i++) {
      std::snprintf(buf, sizeof buf, " 0x%02X,", p[i]);
      out += buf;
    }
    out += "\n";
  };
  out += "// Generated by tools/songc from " + source_name + ": edit the song, not this file.\n";
  out += "const BYTE BANK[32 * 45] = {\n";
  for (int i = 0; i < kInstruments; i++) {
    const uint8_t* r = &song.bank[kRecordSize * i];
    // Reads the name up to its NUL, at byte 16 or earlier; without one it would run on into the
    // operator bytes.
    out += "    // " + std::to_string(i) + " \"" + std::string(reinterpret_cast<const char*>(r)) +
           "\"\n";
    // One line each for the name, the modulator and the carrier: 17 + 14 + 14 = 45 bytes.
    bytes(r, 17);
    bytes(r + 17, 14);
    bytes(r + 31, 14);
  }
  out += "};\n\nBYTE POSITIONS[64] = {\n";
  for (int i = 0; i < kPositions; i += 16) bytes(&song.positions[i], 16);
  out += "};\n\nconst BYTE PATTERNS[19 * 1536] = {\n";
  for (int p = 0; p < kPatterns; p++) {
    out += "    // pattern " + std::to_string(p) + "\n";
    for (int r = 0; r < kRows; r++) bytes(&song.patterns[kPatternSize * p + 24 * r], 24);
  }
  out += "};\n";
  return out;
}

std::string report(const Facts& f) {
  std::ostringstream o;
  // A position counts as 512 frames at 70 frames a second, so 35 positions give 17920 frames or
  // 256 s.
  o << "positions " << f.positions << " (" << f.positions * 512 << " frames, "
    << f.positions * 512 / 70.0 << " s)\n";
  o << "notes " << f.notes << " of " << 18 * kRows * kChannels << " cells in patterns 0-17\n";
  o << "notes per pattern";
  for (int p = 0; p < kPatterns; p++) o << ' ' << f.notes_per_pattern[p];
  o << "\nsemitones";
  // Natural notes lose their dash, so "C-" is printed as C while "C#" stays whole.
  for (int n = 0; n < 12; n++)
    if (f.semitones >> n & 1)
      o << ' ' << std::string(kNoteNames[n]).substr(0, kNoteNames[n][1] == '#' ? 2 : 1);
  o << "\noctaves";
  for (int n = 0; n < 16; n++)
    if (f.octaves >> n & 1) o << ' ' << n;
  o << "\n";
  for (int c = 0; c < kChannels; c++) {
    o << "channel " << c << " instruments";
    for (int i = 0; i < kInstruments; i++)
      if (f.instruments[c] >> i & 1) o << ' ' << i;
    o << "\n";
  }
  o << "named instruments " << f.named << "\n";
  return o.str();
}

}  // namespace songc
