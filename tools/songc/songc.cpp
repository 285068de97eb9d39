/*
 * Turns song text into the bank, position and pattern tables, and gathers every mistake it can
 * before giving up. Compiler splits the text into lines and handles the statements in order, but
 * keeps pattern blocks and expectations for later, because both need the whole song to have been
 * read. Each channel line goes through ItemParser, which builds a tree of items, and then
 * Expander, which flattens the tree into one event per row plus instrument changes that take no
 * row. Both throw a Fault at their first mistake; Compiler catches it, records a Diagnostic and
 * goes on with the next line. The finished tables are measured by gather(), compared with the
 * expectations, and printed as C source by emit().
 */
#include "tools/songc/songc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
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
// Offsets 11 and 12 are missing here because the channel fields below use them. The smallest value
// of a field is 0, and the last number is the largest value allowed, itself included.
constexpr Field kOperatorFields[] = {
    {"am", 0, 1},  {"vib", 1, 1}, {"eg", 2, 1},  {"ksr", 3, 1}, {"mult", 4, 15}, {"ksl", 5, 3},
    {"tl", 6, 63}, {"ar", 7, 15}, {"dr", 8, 15}, {"sl", 9, 15}, {"rr", 10, 15},  {"wave", 13, 3}};
// Channel fields live in the modulator's block.
constexpr Field kChannelFields[] = {{"fb", 11, 7}, {"con", 12, 1}};
// A record is 16 name bytes, a zero byte at 16, then two blocks of 14 bytes: 17..30 and 31..44, 45
// bytes in all.
constexpr int kModulator = 17;
constexpr int kCarrier = 31;
constexpr const char* kOperatorList = "am vib eg ksr mult ksl tl ar dr sl rr wave";

// Fills a bank slot that the song may never declare. A declared instrument does not inherit these
// values: Compiler::instrument() clears the whole record first, so a field left out there is 0,
// not 8.
void default_record(uint8_t* record) {
  const char name[] = "DEFAULT #1      ";  // 16 characters, then the NUL
  for (int i = 0; i < 16; i++) record[i] = static_cast<uint8_t>(name[i]);
  record[16] = 0;
  for (int i = 17; i < kRecordSize; i++) record[i] = 0;
  // Both operator blocks get the same settings; the offsets are those of kOperatorFields.
  for (int op : {kModulator, kCarrier}) {
    record[op + 4] = 1;   // multiplier
    record[op + 7] = 8;   // attack
    record[op + 8] = 8;   // decay
    record[op + 9] = 8;   // sustain level
    record[op + 10] = 8;  // release
  }
}

// ---- Places and mistakes ------------------------------------------------------------------

struct Place {
  int line = 0;
  int column = 0;
};

// A mistake found while reading or expanding notes; recorded where it is caught.
struct Fault {
  Place at;
  // Empty when the mistake was already reported elsewhere, as for a use of a broken phrase; the
  // catcher must then record nothing.
  std::string message;
};

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// ---- Notes and phrases --------------------------------------------------------------------

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int kTopPitch = 7 * 12 + 11;  // B-7
constexpr const char* kNoteRange = "notes are C-0 .. B-7, sharps as C#4";
constexpr int kMaxCount = 64;  // the largest *N, /N and ~N: a pattern's rows

// Pitch 58 gives "A#4": 58 % 12 is 10 and 58 / 12 is 4. The pitch must lie in 0..95, or the name
// index or the single octave digit would be wrong.
std::string note_name(int pitch) {
  return std::string(kNoteNames[pitch % 12]) + static_cast<char>('0' + pitch / 12);
}

// One step of a flattened channel. A note or a rest takes exactly one row; an instrument change
// takes none and acts on the notes after it.
struct Event {
  enum Kind { kNote, kRest, kInstrument } kind;
  int pitch = 0;  // octave * 12 + semitone
  int inst = -1;  // instrument for a note (-1: the channel's current one), or the new one
  Place at;       // the note (or rest) in the text
  Place inst_at;  // where its instrument number is written
};

// One parsed element, not yet expanded. A phrase is held by name and looked up during expansion,
// so a def may stand after the lines that use it.
struct Item {
  enum Kind { kNote, kRest, kInstrument, kPhrase, kGroup } kind;
  Place at;
  int pitch = 0;
  int inst = -1;
  Place inst_at;
  std::string phrase;
  // A vector of the type still being defined is allowed since C++17.
  std::vector<Item> group;
  struct Suffix {
    char op;  // '*' repeat, '/' pad to rows, '^' transpose, '~' stretch each row
    int value;
    Place at;
    std::string text;  // as written, for messages
  };
  // Kept in written order, which matters: C-4/4*2 is 8 rows, while C-4*2/4 is 4 rows.
  std::vector<Suffix> suffixes;
};

// The cast is needed because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 0x7F.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads the items of one line of notes, from column `start` (0-based) of `text`.
class ItemParser {
 public:
  // Keeps a reference to the text, so the string must outlive the parser. The caller passes the
  // whole line with a start offset, not a substring, so that reported columns match the line.
  ItemParser(int line, const std::string& text, size_t start) : line_(line), s_(text), i_(start) {}

  std::vector<Item> parse_all() {
    std::vector<Item> items = parse_sequence();
    // parse_sequence() stops at a ")" without consuming it; with no group open at this level, that
    // ")" has no partner.
    if (peek(')')) fail(here(), "\")\" closes no \"(\" (remove it, or open the group with \"(\")");
    return items;
  }

 private:
  int line_;
  const std::string& s_;
  size_t i_;

  // The cursor counts from 0 and reported columns from 1.
  Place here() const { return {line_, static_cast<int>(i_) + 1}; }
  // Leaves the whole line by exception, so one line of notes yields at most one syntax mistake.
  [[noreturn]] void fail(Place at, const std::string& message) { throw Fault{at, message}; }
  void skip_space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool digit_at(size_t k) const {
    return k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]));
  }
  // Digits at the cursor (with a sign if allowed), or nothing; big numbers read as 9999.
  std::optional<int> number(bool allow_sign) {
    // Remembered so that the cursor stands where it began when there is no number.
    size_t start = i_;
    bool negative = false;
    // A sign is consumed only when a digit follows it, so "^-" alone counts as having no number.
    // For "-12" the cursor moves past the sign and negative becomes true.
    if (allow_sign && (peek('+') || peek('-')) && digit_at(i_ + 1)) negative = s_[i_++] == '-';
    if (!digit_at(i_)) {
      i_ = start;
      return std::nullopt;
    }
    // Clamping after each digit keeps the largest intermediate value at 9999 * 10 + 9, so a long
    // run of digits cannot overflow. 9999 is still far past the limits checked by the callers, so
    // the number is refused there.
    int value = 0;
    while (digit_at(i_)) value = std::min(9999, value * 10 + (s_[i_++] - '0'));
    return negative ? -value : value;
  }
  // "@N" at the cursor: the instrument number, range-checked.
  int instrument_number(Place at) {
    // Skips the "@", on which the cursor must stand; the place given by the caller is that of the
    // "@" and is used for messages.
    i_++;
    std::optional<int> n = number(false);
    if (!n) fail(at, "\"@\" needs an instrument number 0-31, as in @3");
    // No lower check is needed: number(false) accepts no sign, so the value is at least 0.
    if (*n >= kInstruments)
      fail(at, "instrument " + std::to_string(*n) + " is past the bank (instruments are 0-31)");
    return *n;
  }

  // Reads items up to the end of the line or a ")", which is left for the caller: parse_item()
  // consumes it to close a group, parse_all() reports it. Each item consumes at least one
  // character or throws, so the loop ends.
  std::vector<Item> parse_sequence() {
    std::vector<Item> items;
    for (;;) {
      skip_space();
      if (i_ >= s_.size() || peek(')')) return items;
      items.push_back(parse_item());
    }
  }

  // Needs a character at the cursor that is neither a space nor ")", which parse_sequence()
  // ensures. The first character alone decides the kind of item.
  Item parse_item() {
    Item item{};
    item.at = here();
    char c = s_[i_];
    if (c == '(') {
      i_++;
      item.kind = Item::kGroup;
      item.group = parse_sequence();
      // Without a ")" the inner sequence ran to the end of the line, so the message points at the
      // "(" that was left open.
      if (!peek(')')) fail(item.at, "\"(\" is not closed (add \")\" where the group ends)");
      i_++;
    } else if (c == '.') {
      i_++;
      item.kind = Item::kRest;
    } else if (c == '@') {
      item.kind = Item::kInstrument;
      item.inst_at = item.at;
      item.inst = instrument_number(item.at);
    } else if (c == '$') {
      i_++;
      size_t start = i_;
      while (i_ < s_.size() && is_name_char(s_[i_])) i_++;
      if (i_ == start) fail(item.at, "\"$\" needs a phrase name, as in $beat");
      item.kind = Item::kPhrase;
      // The phrase is not looked up here, so an unknown name is found only when a pattern expands
      // it.
      item.phrase = s_.substr(start, i_ - start);
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      note(item);
    } else if (c == '*' || c == '/' || c == '~' || c == '^') {
      fail(item.at, std::string("\"") + c +
                        "\" follows nothing (a suffix goes right after its note, rest, phrase "
                        "or group, without a space)");
    } else {
      fail(item.at, "unexpected " + quoted(std::string(1, c)) +
                        " (a channel holds notes such as C-4, rests \".\", phrases $name, "
                        "instruments @N and groups ( ))");
    }
    // Suffixes are read in one place for all kinds of item, so a rest or an instrument change may
    // carry them too.
    suffixes(item);
    return item;
  }

  // Takes the longest run of name characters, "#" and "-" as one word before judging it. C-4E-4 is
  // thus a single unknown word and not two notes, while C-4/4 and C-4@3 stop at the "/" and the
  // "@".
  void note(Item& item) {
    size_t start = i_;
    while (i_ < s_.size() && (is_name_char(s_[i_]) || s_[i_] == '#' || s_[i_] == '-')) i_++;
    std::string word = s_.substr(start, i_ - start);
    int semitone = -1;
    if (word.size() == 3)
      for (int n = 0; n < 12; n++)
        if (word.compare(0, 2, kNoteNames[n]) == 0) semitone = n;
    if (semitone >= 0 && word[2] >= '0' && word[2] <= '7') {
      item.kind = Item::kNote;
      // A#4 has semitone 10 and octave 4, so its pitch is 4 * 12 + 10 = 58.
      item.pitch = (word[2] - '0') * 12 + semitone;
    } else if (semitone >= 0 && std::isdigit(static_cast<unsigned char>(word[2]))) {
      fail(item.at, "note " + quoted(word) + " is above the top octave (" + kNoteRange + ")");
    } else if (word.size() == 3 && std::strchr("ABCDEFG", word[0]) && word[1] == 'b') {
      // A flat: name the sharp that is the same key.
      int flat = -1;
      // For Bb4 this finds B- at index 11; the name before it is A#, so the message proposes A#4.
      for (int n = 0; n < 12; n++)
        if (kNoteNames[n][0] == word[0] && kNoteNames[n][1] == '-') flat = n;
      std::string as = "the sharp below";
      if (flat > 0 && kNoteNames[flat - 1][1] == '#')
        as = std::string(kNoteNames[flat - 1]) + word[2];
      fail(item.at,
           "unknown note " + quoted(word) + " (" + kNoteRange + "; write this flat as " + as + ")");
    } else if (word.size() == 3 && std::strchr("abcdefg", word[0])) {
      // Only the first letter is raised, so c-4 is answered with C-4.
      std::string upper = word;
      upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
      fail(item.at, "unknown note " + quoted(word) + " (" + kNoteRange +
                        "; note names are capitals, as in " + upper + ")");
    } else if (word.size() == 3) {
      fail(item.at, "unknown note " + quoted(word) + " (" + kNoteRange + ")");
    } else {
      // Words of other lengths are most likely a phrase name without its "$", so the message shows
      // that form.
      fail(item.at, quoted(word) + " is not a note (" + kNoteRange + "; a phrase is played as $" +
                        word + ")");
    }
    // An "@N" that touches the note belongs to it and is stored inside the item. After a space it
    // would be an item of its own that acts on the notes after it.
    if (peek('@')) {
      item.inst_at = here();
      item.inst = instrument_number(item.inst_at);
    }
  }

  // Spaces are not skipped, so a suffix must touch its item or the suffix before it. One that
  // stands after a space reaches parse_item(), which reports that it follows nothing.
  void suffixes(Item& item) {
    while (peek('*') || peek('/') || peek('^') || peek('~')) {
      Place at = here();
      size_t start = i_;
      char op = s_[i_++];
      // Only a transposition may carry a sign, so "*-2" is reported as a missing repeat count.
      std::optional<int> value = number(op == '^');
      std::string text = s_.substr(start, i_ - start);
      if (!value) {
        // The cases need no break because fail() throws; past this switch the value is present.
        switch (op) {
          case '*':
            fail(at, "\"*\" needs a repeat count 1-64, as in $beat*4");
          case '/':
            fail(at, "\"/\" needs a length in rows 1-64, as in C-4/4");
          case '~':
            fail(at, "\"~\" needs a stretch 1-64, as in (C-4 E-4)~2");
          default:
            fail(at, "\"^\" needs a number of semitones, as in $riff^7 or $riff^-12");
        }
      }
      if (op != '^' && (*value < 1 || *value > kMaxCount)) {
        const char* what = op == '*' ? "repeat count" : op == '/' ? "length" : "stretch";
        fail(at, quoted(text) + ": the " + what + " must be 1-64 (a pattern has 64 rows)");
      }
      // 95 semitones is the distance from C-0 to B-7, so a larger shift would put any note out of
      // range. Whether a given shift fits the notes it meets is checked in Expander.
      if (op == '^' && (*value < -kTopPitch || *value > kTopPitch))
        fail(at, quoted(text) + ": a transposition must lie within -95 .. 95 semitones");
      item.suffixes.push_back({op, *value, at, text});
    }
  }
};

struct Phrase {
  Place at;  // the def line
  // Unexpanded items, expanded afresh at each use. Mistakes found during expansion therefore point
  // into the def line, not at the line that plays the phrase.
  std::vector<Item> items;
  bool broken = false;  // its line has a mistake, already reported
};

int rows_of(const std::vector<Event>& events) {
  int rows = 0;
  // The comparison adds 1 for a note or a rest and 0 for an instrument change.
  for (const Event& e : events) rows += e.kind != Event::kInstrument;
  return rows;
}

// Expands items into events, phrases in place. Every step keeps the rows of one pattern at
// most (and the events few), so that a mistaken *64*64 cannot run away.
class Expander {
 public:
  explicit Expander(const std::map<std::string, Phrase>& phrases) : phrases_(phrases) {}

  // Appends to out. If an item throws, the events of the items before it may remain there, so the
  // caller must discard or ignore the list.
  void expand_all(const std::vector<Item>& items, std::vector<Event>& out) {
    for (const Item& item : items) expand(item, out);
  }

 private:
  const std::map<std::string, Phrase>& phrases_;
  // Used to catch a phrase that plays itself, directly or through others. A throw leaves names
  // behind, so an Expander must not be used again after a Fault.
  std::vector<std::string> active_;  // the phrases being expanded, outermost first

  static void check_size(const Item& item, const std::vector<Event>& events) {
    int rows = rows_of(events);
    // Exactly 64 rows is allowed. Content of fewer rows passes here as well, because several lines
    // or items may fill the pattern together.
    if (rows > kRows)
      throw Fault{item.at, "this runs to " + std::to_string(rows) +
                               " rows, more than a pattern's 64 (shorten it, or split it over "
                               "two patterns)"};
    // Instrument changes add no rows, so @1*64*64 would pass the row limit with 4096 events. This
    // second limit stops it once there are more than 1024.
    if (events.size() > 16 * kRows)
      throw Fault{item.at, "this sets the instrument more than " + std::to_string(16 * kRows) +
                               " times (leave out the repeats of @N)"};
  }

  void expand(const Item& item, std::vector<Event>& out) {
    // Each item builds its own list, so its suffixes touch only its own events and not what out
    // already holds.
    std::vector<Event> events;
    switch (item.kind) {
      case Item::kNote:
        events.push_back({Event::kNote, item.pitch, item.inst, item.at, item.inst_at});
        break;
      case Item::kRest:
        events.push_back({Event::kRest, 0, -1, item.at, {}});
        break;
      case Item::kInstrument:
        events.push_back({Event::kInstrument, 0, item.inst, item.at, item.inst_at});
        break;
      case Item::kPhrase: {
        auto it = phrases_.find(item.phrase);
        if (it == phrases_.end())
          throw Fault{item.at, "unknown phrase $" + item.phrase + " (define it on a line " +
                                   "of its own: def " + item.phrase + " notes...)"};
        // The throw still makes the channel count as broken, so that it is not also reported for a
        // wrong number of rows.
        if (it->second.broken) throw Fault{item.at, ""};  // its own mistake says it all
        // Must come before the recursion, which would otherwise never end. If a plays b and b
        // plays a, the message shows $a -> $b -> $a.
        if (std::find(active_.begin(), active_.end(), item.phrase) != active_.end()) {
          std::string chain;
          for (const std::string& name : active_) chain += "$" + name + " -> ";
          throw Fault{item.at, "phrase $" + item.phrase + " plays itself (" + chain + "$" +
                                   item.phrase + ")"};
        }
        active_.push_back(item.phrase);
        // The suffixes inside the phrase are applied during this call, before those written at its
        // use. If riff holds C-4^12, then $riff^7 moves pitch 48 to 60 and then to 67, which is
        // G-5.
        expand_all(it->second.items, events);
        active_.pop_back();
        break;
      }
      case Item::kGroup:
        expand_all(item.group, events);
        break;
    }
    // Checked before the suffixes, so each of them starts from at most 64 rows and 1024 events.
    check_size(item, events);
    for (const Item::Suffix& suffix : item.suffixes) {
      if (suffix.op == '*') {
        // A separate copy is needed, since inserting a vector's own range into itself is not
        // allowed. The list already holds the first copy, so *3 adds two more; checking after each
        // one stops a large repeat early.
        std::vector<Event> once = events;
        for (int n = 1; n < suffix.value; n++) {
          events.insert(events.end(), once.begin(), once.end());
          check_size(item, events);
        }
      } else if (suffix.op == '/') {
        // The value is the total length, not the number of rests added: (C-4 E-4)/4 gets two
        // rests. Since the value is at most 64, no size check has to follow.
        int rows = rows_of(events);
        if (suffix.value < rows)
          throw Fault{suffix.at, quoted(suffix.text) + " is shorter than the " +
                                     std::to_string(rows) + " rows it pads (write at least /" +
                                     std::to_string(rows) + ")"};
        // An instrument change has 0 rows, so @3/4 becomes the change followed by four rests. The
        // added rests have no place in the text, which is fine because pattern() reports places
        // only for notes and instruments.
        for (int n = rows; n < suffix.value; n++) events.push_back({Event::kRest, 0, -1, {}, {}});
      } else if (suffix.op == '~') {
        // Each row is followed by value - 1 rests: (C-4 E-4)~3 becomes C-4 . . E-4 . . and takes 6
        // rows. Instrument changes are copied without rests, so they still stand just before the
        // same note.
        std::vector<Event> stretched;
        for (const Event& e : events) {
          stretched.push_back(e);
          if (e.kind == Event::kInstrument) continue;
          for (int n = 1; n < suffix.value; n++) stretched.push_back({Event::kRest, 0, -1, {}, {}});
        }
        events = std::move(stretched);
        check_size(item, events);
      } else {
        for (Event& e : events) {
          if (e.kind != Event::kNote) continue;
          int to = e.pitch + suffix.value;
          // Every single step must stay in range, not just the sum: C-7^12^-12 is refused because
          // 84 + 12 is 96, past the top pitch 95.
          if (to < 0 || to > kTopPitch)
            throw Fault{suffix.at, quoted(suffix.text) + " takes " + note_name(e.pitch) +
                                       (to < 0 ? " below C-0" : " above B-7") + " (" + kNoteRange +
                                       ")"};
          e.pitch = to;
        }
      }
    }
    // Reached only when no suffix threw, so out receives the item's events whole or not at all.
    out.insert(out.end(), events.begin(), events.end());
  }
};

// ---- Statements ---------------------------------------------------------------------------

struct Word {
  std::string text;
  int column;  // from 1
};

// Splits at white space from offset `from`. Columns count from the start of the line whatever
// `from` is, so they can go straight into messages. A carriage return counts as white space, so
// lines ending in CR LF read the same.
std::vector<Word> words_of(const std::string& line, size_t from = 0) {
  std::vector<Word> words;
  size_t i = from;
  for (;;) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
    if (i >= line.size()) return words;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) i++;
    words.push_back({line.substr(start, i - start), static_cast<int>(start) + 1});
  }
}

std::optional<int> to_int(const std::string& s) {
  // At most six digits keeps std::stoi within int, so it cannot throw. Signs are refused too, so
  // callers need to check only the upper bound.
  if (s.empty() || s.size() > 6) return std::nullopt;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::stoi(s);
}

// Words that start a statement. Inside an unclosed block they also mark where it must have ended,
// which is why the one-line statements def and expect are listed.
bool is_block(const std::string& word) {
  return word == "instrument" || word == "positions" || word == "pattern" || word == "def" ||
         word == "expect";
}

struct Expectation {
  Place at;
  // Holds the whole statement, with "expect" itself at index 0. It is interpreted only by check(),
  // once the facts are known.
  std::vector<std::string> words;
};

// Holds the state of one compilation. Member functions pass line indexes into lines_, counted from
// 0, while Place holds line numbers, counted from 1; at_word() converts between them.
class Compiler {
 public:
  Result run(const std::string& text) {
    // All 32 slots start with the default record, so slots the song does not declare still hold
    // defined bytes.
    for (int i = 0; i < kInstruments; i++) default_record(&result_.song.bank[kRecordSize * i]);
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
      line_no_++;
      // A ";" starts a comment wherever it stands, even within quotes, so an instrument name
      // cannot contain one. Cutting the end off leaves the columns of the remaining text
      // unchanged.
      size_t semi = raw.find(';');
      if (semi != std::string::npos) raw.resize(semi);
      // All lines are stored before the first statement is read. Later code holds references into
      // lines_, which a growing vector would invalidate.
      lines_.push_back({line_no_, raw});
    }
    size_t at = 0;
    bool any = false;
    // statement() returns an index greater than the one it was given, so the loop ends.
    while (at < lines_.size()) {
      any = any || !words_of(lines_[at].text).empty();
      at = statement(at);
    }
    // Returns early so that an empty song gives this one message and not also a missing position
    // list.
    if (!any) {
      error({1, 1},
            "the song is empty (a song declares instruments, writes patterns and lists them "
            "in a position list: see docs/song.md)");
      return finish();
    }
    // Patterns last, so that instruments and phrases may be written in any order.
    for (const PatternBlock& p : patterns_) pattern(p);
    if (!positions_seen_)
      error({1, 1},
            "the song has no position list (add positions, the pattern numbers in playing "
            "order, end)");
    // Unwritten patterns need explicit empty cells, because a cell starting with a zero byte would
    // count as the note C-0 in gather().
    for (int p = 0; p < kPatterns; p++)
      if (!pattern_seen_.count(p)) fill_empty(p);
    // Names each unwritten pattern once, at its first entry in the position list, however often it
    // is played.
    std::set<int> told;
    for (const PositionEntry& e : entries_) {
      if (pattern_seen_.count(e.pattern) || !told.insert(e.pattern).second) continue;
      error(e.at, "the position list plays pattern " + std::to_string(e.pattern) +
                      ", which is not written (write it: pattern " + std::to_string(e.pattern) +
                      " ... end)");
    }
    // Gathered even after mistakes, because main() prints the report before it looks at ok. The
    // figures then describe whatever tables were filled.
    result_.facts = gather(result_.song.bank.data(), result_.song.positions.data(),
                           result_.song.patterns.data(), static_cast<int>(declared_.size()));
    // With mistakes present the tables are incomplete, so comparing them would only add mismatches
    // that follow from the others.
    if (result_.errors.empty())
      for (const Expectation& e : expectations_) check(e);
    return finish();
  }

 private:
  struct Line {
    int no;
    std::string text;
  };
  struct PatternBlock {
    // Indexes into lines_, not line numbers; the body is the lines strictly between them.
    size_t head, end;
    int number;
  };
  struct PositionEntry {
    Place at;
    int pattern;
  };
  std::vector<Line> lines_;
  int line_no_ = 0;
  Result result_;
  // Includes broken phrases, marked as such, so that their uses are not reported as unknown.
  std::map<std::string, Phrase> phrases_;
  std::map<int, int> declared_;  // instrument -> its line
  // One entry per pattern number, since pattern_head() adds nothing for a second block with the
  // same number.
  std::vector<PatternBlock> patterns_;
  std::map<int, int> pattern_seen_;  // pattern -> its line
  // Set even when the list itself has mistakes, so that it is not also reported as missing.
  bool positions_seen_ = false;
  // The valid entries with their places, kept so that unwritten patterns can be reported after all
  // blocks are read.
  std::vector<PositionEntry> entries_;
  std::vector<Expectation> expectations_;

  // Control characters of the text that a message quotes are shown as \xNN, so that every
  // message stays one printable line.
  void error(Place at, const std::string& message) {
    std::string line;
    for (char c : message) {
      unsigned char u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. An escape takes four
      // characters and a NUL, which fits in hex.
      if (u >= 0x20 && u != 0x7F) {
        line += c;
        continue;
      }
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      line += hex;
    }
    result_.errors.push_back({at.line, at.column, line});
  }
  // Takes an index into lines_ and gives the line number a reader sees.
  Place at_word(size_t line, const Word& w) const { return {lines_[line].no, w.column}; }

  Result finish() {
    std::vector<Diagnostic>& e = result_.errors;
    // Patterns are compiled last, so mistakes are not found in text order; compile_song() relies
    // on the first entry being the earliest in the text. The stable sort keeps the order of
    // discovery for mistakes at the same place.
    std::stable_sort(e.begin(), e.end(), [](const Diagnostic& a, const Diagnostic& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    // A mistake inside a phrase is found again at each use, with the same place and message.
    // std::unique drops equal neighbours only, so the sort must come first.
    e.erase(std::unique(e.begin(), e.end(),
                        [](const Diagnostic& a, const Diagnostic& b) {
                          return a.line == b.line && a.column == b.column && a.message == b.message;
                        }),
            e.end());
    result_.ok = e.empty();
    // Moves the result out, so run() can be used only once per Compiler.
    return std::move(result_);
  }

  // Index of the "end" line that closes the block at `at`: the block's lines lie before it.
  // A block that meets the next block's first line, or the end of the file, first is
  // reported and ends there (that line is the next block's own: see after_block).
  size_t block_end(size_t at, const std::string& what) {
    for (size_t j = at + 1; j < lines_.size(); j++) {
      std::vector<Word> w = words_of(lines_[j].text);
      // "end" closes a block only when it is the sole word on its line.
      if (w.size() == 1 && w[0].text == "end") return j;
      if (!w.empty() && is_block(w[0].text)) {
        error({lines_[at].no, first_column(at)},
              what + " has no \"end\" (close it with a line \"end\" before line " +
                  std::to_string(lines_[j].no) + ")");
        return j;
      }
    }
    error({lines_[at].no, first_column(at)},
          what + " has no \"end\" (close it with a line \"end\")");
    return lines_.size();
  }
  int first_column(size_t at) const {
    std::vector<Word> w = words_of(lines_[at].text);
    return w.empty() ? 1 : w[0].column;
  }

  // Where reading goes on after a block that ends at `end`: past its "end" line, or at the
  // next block's first line when it had none.
  size_t after_block(size_t end) const {
    if (end >= lines_.size()) return end;
    const std::vector<Word> w = words_of(lines_[end].text);
    // The test for "end" must agree with the one in block_end(). If they differed, a closing line
    // could be read again as a statement, or the first line of the next block skipped.
    return w.size() == 1 && w[0].text == "end" ? end + 1 : end;
  }

  // Handles the statement at index `at` and returns the index where reading continues. A block is
  // measured first and then handled, so a bad block is still skipped as a whole and its body lines
  // are not taken for statements.
  size_t statement(size_t at) {
    const Line& line = lines_[at];
    std::vector<Word> w = words_of(line.text);
    if (w.empty()) return at + 1;
    const std::string& word = w[0].text;
    if (word == "instrument") {
      size_t end = block_end(at, "instrument" + (w.size() > 1 ? " " + w[1].text : ""));
      instrument(at, end);
      return after_block(end);
    }
    if (word == "positions") {
      size_t end = block_end(at, "the position list");
      positions(at, end);
      return after_block(end);
    }
    if (word == "pattern") {
      size_t end = block_end(at, "pattern" + (w.size() > 1 ? " " + w[1].text : ""));
      pattern_head(at, end);
      return after_block(end);
    }
    if (word == "def") {
      define(at);
      return at + 1;
    }
    if (word == "expect") {
      std::vector<std::string> words;
      for (const Word& x : w) words.push_back(x.text);
      // The place of the word "expect" is used for the messages that check() writes later.
      expectations_.push_back({at_word(at, w[0]), words});
      return at + 1;
    }
    if (word == "end")
      error(at_word(at, w[0]), "\"end\" closes no block (remove it)");
    else
      error(at_word(at, w[0]), "unknown statement " + quoted(word) +
                                   " (a line starts with instrument, def, pattern, positions "
                                   "or expect)");
    return at + 1;
  }

  // Reads the number and name from the head line, clears the record and then sets the fields found
  // below. A bad head returns before the fields are looked at.
  void instrument(size_t at, size_t end) {
    const Line& head = lines_[at];
    std::vector<Word> w = words_of(head.text);
    if (w.size() < 2) {
      error(at_word(at, w[0]),
            "instrument needs a number 0-31 and a name, as in instrument 3 "
            "\"BASS\"");
      return;
    }
    std::optional<int> n = to_int(w[1].text);
    if (!n) {
      error(at_word(at, w[1]),
            quoted(w[1].text) + " is not an instrument number (instruments " + "are 0-31)");
      return;
    }
    if (*n >= kInstruments) {
      error(at_word(at, w[1]),
            "instrument " + w[1].text + " is past the bank (instruments " + "are 0-31)");
      return;
    }
    // Declared before the name is checked, so notes using an instrument with a faulty name add no
    // further mistakes. insert() keeps the first entry, so a second declaration can name the first
    // one's line; its fields are still read and checked.
    auto [first, fresh] = declared_.insert({*n, head.no});
    if (!fresh)
      error(at_word(at, w[0]), "instrument " + w[1].text + " is declared twice (first at line " +
                                   std::to_string(first->second) + ")");
    // Offset just after the number, counted from 0. In instrument 3 "BASS" the number has column
    // 12, so this is 12, the quotes are found at 13 and 18, and the name is the 4 characters from
    // 14.
    size_t after = static_cast<size_t>(w[1].column - 1 + w[1].text.size());
    size_t q1 = head.text.find('"', after);
    size_t q2 = q1 == std::string::npos ? q1 : head.text.find('"', q1 + 1);
    if (q2 == std::string::npos) {
      error({head.no, static_cast<int>(q1 == std::string::npos ? after : q1) + 1},
            "instrument " + w[1].text + " needs its name in double quotes, as in instrument " +
                w[1].text + " \"BASS\"");
      return;
    }
    std::string name = head.text.substr(q1 + 1, q2 - q1 - 1);
    Place name_at{head.no, static_cast<int>(q1) + 1};
    if (name.size() > 16)
      error(name_at, "the name " + quoted(name) + " is longer than 16 characters");
    // Works whether char is signed or not: a byte above 0x7F is either negative, and so below
    // 0x20, or greater than 0x7E. One report is enough for a name.
    for (char c : name)
      if (c < 0x20 || c > 0x7E) {
        error(name_at, "the name holds a character outside printable ASCII");
        break;
      }
    if (!words_of(head.text, q2 + 1).empty())
      error({head.no, words_of(head.text, q2 + 1)[0].column},
            "unexpected text after the name (the fields go on the lines below)");
    uint8_t* record = &result_.song.bank[kRecordSize * *n];
    // Replaces the defaults, so fields the song leaves out are 0. Byte 16 stays zero and ends a
    // full 16-character name, which emit() needs when it reads the name as a C string.
    for (int i = 0; i < kRecordSize; i++) record[i] = 0;
    for (size_t i = 0; i < name.size() && i < 16; i++) record[i] = static_cast<uint8_t>(name[i]);
    result_.song.names[*n] = name;
    for (size_t j = at + 1; j < end; j++) {
      std::vector<Word> fields = words_of(lines_[j].text);
      if (fields.empty()) continue;
      // Starts anew on each line: -1 means channel fields, otherwise it is the offset of the
      // operator block that the line's fields go into.
      int base = -1;
      size_t k = 0;
      if (fields[0].text == "mod" || fields[0].text == "car") {
        base = fields[0].text == "mod" ? kModulator : kCarrier;
        k = 1;
      }
      for (; k < fields.size(); k++) assign(at_word(j, fields[k]), record, base, fields[k].text);
    }
  }

  void assign(Place at, uint8_t* record, int base, const std::string& pair) {
    size_t eq = pair.find('=');
    // Without a "=", eq is npos and the key is the whole word, so a bare field name is still
    // recognised and reported as lacking a number.
    std::string key = pair.substr(0, eq);
    // Operator fields match only on a mod or car line and channel fields only on other lines. A
    // known key on the wrong kind of line therefore stays unmatched here and gets its own message
    // below.
    const Field* field = nullptr;
    for (const Field& f : kOperatorFields)
      if (base >= 0 && key == f.key) field = &f;
    for (const Field& f : kChannelFields)
      if (base < 0 && key == f.key) field = &f;
    if (!field) {
      bool op = false, channel = false;
      for (const Field& f : kOperatorFields) op = op || key == f.key;
      for (const Field& f : kChannelFields) channel = channel || key == f.key;
      if (op)
        return error(at,
                     key + " is an operator field: write it after mod or car, as in mod " + pair);
      if (channel)
        return error(at, key +
                             " is a channel field: write it on a line of its own, without "
                             "mod or car");
      if (eq == std::string::npos)
        return error(at, "expected field=value, got " + quoted(pair) +
                             (base >= 0 ? std::string(" (operator fields: ") + kOperatorList + ")"
                                        : std::string(" (mod or car, then fields; or fb, con)")));
      return error(at, "unknown instrument field " + quoted(key) + " (after mod or car: " +
                           kOperatorList + "; on a line of their own: fb con)");
    }
    std::string range = key + " is 0-" + std::to_string(field->max);
    // "tl=" passes an empty string to to_int(), so it is treated like a missing number.
    std::optional<int> value = eq == std::string::npos ? std::nullopt : to_int(pair.substr(eq + 1));
    if (!value) return error(at, quoted(pair) + " needs a whole number (" + range + ")");
    if (*value > field->max) return error(at, pair + " is out of range (" + range + ")");
    // For car tl=20 this is byte 31 + 6 = 37. Channel fields have no block of their own, so fb
    // goes to 17 + 11 = 28.
    record[(base >= 0 ? base : kModulator) + field->offset] = static_cast<uint8_t>(*value);
  }

  void positions(size_t at, size_t end) {
    std::vector<Word> head = words_of(lines_[at].text);
    Place where = at_word(at, head[0]);
    if (positions_seen_) error(where, "a second position list (a song has one)");
    positions_seen_ = true;
    if (head.size() > 1)
      error(at_word(at, head[1]), "the pattern numbers go on the lines after \"positions\"");
    // Entries from all lines of the block form one list; line breaks between them have no meaning.
    std::vector<int> list;
    for (size_t j = at + 1; j < end; j++)
      for (const Word& word : words_of(lines_[j].text)) {
        std::optional<int> p = to_int(word.text);
        if (!p || *p >= kPatterns) {
          error(at_word(j, word), quoted(word.text) + " is not a pattern (patterns are 0-18)");
          continue;
        }
        // One of the 64 bytes is kept for the end mark, which leaves 63 entries. Since the entry
        // is added all the same, the equality holds just once and a long list is reported once.
        if (list.size() == kPositions - 1)
          error(at_word(j, word),
                "the song is too long for the intro: the position list holds at most 63 "
                "entries (play fewer patterns, or fewer repeats)");
        list.push_back(*p);
        entries_.push_back({at_word(j, word), *p});
      }
    if (list.empty()) {
      error(where,
            "the position list is empty (list the patterns in playing order, as in 0 1 "
            "1 2)");
      return;
    }
    // Already reported; going on would write past the end of the table.
    if (list.size() > kPositions - 1) return;
    result_.song.positions.fill(0);
    for (size_t i = 0; i < list.size(); i++)
      result_.song.positions[i] = static_cast<uint8_t>(list[i]);
    // Ends the list: with entries 0 1 1, byte 3 is 0xFF, and gather() counts 3 positions.
    result_.song.positions[list.size()] = 0xFF;
  }

  void define(size_t at) {
    const Line& line = lines_[at];
    std::vector<Word> w = words_of(line.text);
    // The second word must consist wholly of name characters, so in "def beat(C-4 .)" the missing
    // space before the group is reported as a bad name.
    bool good = w.size() >= 2;
    if (good)
      for (char c : w[1].text) good = good && is_name_char(c);
    if (!good)
      return error(w.size() >= 2 ? at_word(at, w[1]) : at_word(at, w[0]),
                   "def needs a phrase name of letters, digits and _, as in def beat (C-4 .)");
    const std::string& name = w[1].text;
    // The first definition stays in force; the second is not parsed.
    if (phrases_.count(name))
      return error(at_word(at, w[1]), "phrase " + name + " is defined twice (first at line " +
                                          std::to_string(phrases_[name].at.line) + ")");
    // Offset just after the name, counted from 0: in "def beat (C-4 .)" the name has column 5, so
    // this is 8.
    size_t body = static_cast<size_t>(w[1].column - 1 + name.size());
    try {
      phrases_[name] = {at_word(at, w[0]), ItemParser(line.no, line.text, body).parse_all()};
    } catch (const Fault& f) {
      error(f.at, f.message);
      phrases_[name] = {at_word(at, w[0]), {}, true};  // known, so its uses add no mistakes
    }
  }

  // Marks every cell of the pattern as holding no note: gather() skips a cell whose high four bits
  // are 15, and semitones go only up to 11. This covers the cells of a row beyond the four
  // channels too, which pattern() never writes.
  void fill_empty(int p) {
    uint8_t* base = &result_.song.patterns[kPatternSize * p];
    for (int cell = 0; cell < kRows * kCellsPerRow; cell++) {
      base[4 * cell] = 0xF0;
      base[4 * cell + 1] = base[4 * cell + 2] = base[4 * cell + 3] = 0;
    }
  }

  // Checks the head line and notes where the block lies; the body waits for pattern(), when all
  // phrases and instruments are known.
  void pattern_head(size_t at, size_t end) {
    std::vector<Word> head = words_of(lines_[at].text);
    if (head.size() < 2)
      return error(at_word(at, head[0]), "pattern needs a number 0-18, as in pattern 0");
    std::optional<int> p = to_int(head[1].text);
    if (!p)
      return error(at_word(at, head[1]),
                   quoted(head[1].text) + " is not a pattern number (patterns are 0-18)");
    if (*p >= kPatterns)
      return error(at_word(at, head[1]), "pattern " + head[1].text +
                                             " is past the intro's 19 patterns (patterns are "
                                             "0-18; play one pattern at more positions)");
    if (head.size() > 2)
      error(at_word(at, head[2]),
            "the channels go on the lines after \"pattern " + head[1].text + "\"");
    // Entered before the body is compiled, so a pattern with mistakes in its body is not also
    // reported as unwritten by the position list.
    auto [first, fresh] = pattern_seen_.insert({*p, lines_[at].no});
    if (!fresh)
      return error(at_word(at, head[0]), "pattern " + head[1].text +
                                             " is written twice (first at line " +
                                             std::to_string(first->second) + ")");
    patterns_.push_back({at, end, *p});
  }

  // Works in two passes: the first expands the block's lines into one event list per channel, the
  // second checks the length of each list and writes its cells. Channels may thus come in any
  // order and continue over several lines.
  void pattern(const PatternBlock& block) {
    const int p = block.number;
    const Place head = at_word(block.head, words_of(lines_[block.head].text)[0]);
    fill_empty(p);
    std::array<std::vector<Event>, kChannels> channel;
    // Place of each channel's first label. It shows that the channel was written, and a wrong row
    // count is reported there.
    std::array<std::optional<Place>, kChannels> given;
    std::array<bool, kChannels> broken{};
    bool unlabelled = false;  // a line whose channel is not known: it may be the missing one
    for (size_t j = block.head + 1; j < block.end; j++) {
      const std::string& text = lines_[j].text;
      std::vector<Word> words = words_of(text);
      if (words.empty()) continue;
      size_t colon = text.find(':');
      std::vector<Word> label =
          colon == std::string::npos ? std::vector<Word>{} : words_of(text.substr(0, colon));
      // Exactly one word may stand before the colon; with no colon the label is empty and the line
      // is refused.
      std::optional<int> c = label.size() == 1 ? to_int(label[0].text) : std::nullopt;
      if (!c) {
        error(at_word(j, words[0]),
              "expected a channel 0-3, a colon and its notes, as in 0: @3 C-4/64");
        unlabelled = true;
        continue;
      }
      if (*c >= kChannels) {
        error(at_word(j, label[0]),
              "channel " + label[0].text + " does not exist (the intro plays channels 0-3)");
        unlabelled = true;
        continue;
      }
      if (!given[*c]) given[*c] = at_word(j, label[0]);
      // Once a channel has failed, its later lines would give misleading row totals, so they are
      // skipped.
      if (broken[*c]) continue;
      try {
        // (An expander a line: a mistake met inside a phrase leaves no phrase open for the next.)
        Expander(phrases_).expand_all(ItemParser(lines_[j].no, text, colon + 1).parse_all(),
                                      channel[*c]);
        // Counts the channel's rows over all its lines so far, so the message names the line where
        // the limit is passed. Expander checks only single items.
        int rows = rows_of(channel[*c]);
        if (rows > kRows)
          throw Fault{at_word(j, label[0]), "channel " + std::to_string(*c) + " of pattern " +
                                                std::to_string(p) + " runs to " +
                                                std::to_string(rows) +
                                                " rows by this line; a pattern has 64 (take " +
                                                std::to_string(rows - kRows) + " out)"};
      } catch (const Fault& f) {
        if (!f.message.empty()) error(f.at, f.message);
        broken[*c] = true;
      }
    }
    uint8_t* base = &result_.song.patterns[kPatternSize * p];
    for (int c = 0; c < kChannels; c++) {
      if (!given[c]) {
        // If some line had an unusable label, it may have been meant as this channel, so no
        // absence is reported.
        if (!unlabelled)
          error(head, "pattern " + std::to_string(p) + " has no channel " + std::to_string(c) +
                          " (write " + std::to_string(c) + ": ./64 for a silent one)");
        continue;
      }
      if (broken[c]) continue;
      int rows = rows_of(channel[c]);
      // Only too few rows can get here, since too many were caught above. With 60 rows the message
      // proposes ./4.
      if (rows != kRows) {
        error(*given[c], "channel " + std::to_string(c) + " of pattern " + std::to_string(p) +
                             " has " + std::to_string(rows) + " rows; a pattern has 64 (pad " +
                             "it with ./" + std::to_string(kRows - rows) + ")");
        continue;
      }
      int row = 0;
      // Starts at -1 for each channel of each pattern, so an instrument never carries over from
      // another pattern; the first note must have one set.
      int current = -1;
      Place current_at;
      for (const Event& e : channel[c]) {
        if (e.kind == Event::kInstrument) {
          current = e.inst;
          current_at = e.inst_at;
          continue;
        }
        if (e.kind == Event::kNote) {
          int inst = e.inst >= 0 ? e.inst : current;
          Place inst_at = e.inst >= 0 ? e.inst_at : current_at;
          // An instrument written on a note also stays current for the notes that follow it.
          if (e.inst >= 0) {
            current = e.inst;
            current_at = e.inst_at;
          }
          if (inst < 0) {
            error(e.at, note_name(e.pitch) + " has no instrument (set one first with @N, or " +
                            "write " + note_name(e.pitch) + "@N)");
          } else if (!declared_.count(inst)) {
            error(inst_at, "instrument " + std::to_string(inst) + " is not declared (declare " +
                               "it: instrument " + std::to_string(inst) +
                               " \"NAME\", its fields, end)");
          } else {
            // A row is 24 bytes and a cell 4, so row 2 of channel 1 starts at byte 52. The first
            // byte holds the semitone in its high half and the octave in its low half: A#4, pitch
            // 58, gives 0xA4. The other two bytes keep the zeros from fill_empty().
            uint8_t* cell = base + 24 * row + 4 * c;
            cell[0] = static_cast<uint8_t>((e.pitch % 12) << 4 | (e.pitch / 12));
            cell[1] = static_cast<uint8_t>(inst);
          }
        }
        // Reached for rests and for notes with a mistake as well, so the notes after them keep
        // their rows.
        row++;
      }
    }
  }

  // expect notes N | named N | positions N | semitones N | octaves A-B | empty P |
  //        channel C instruments I...
  void check(const Expectation& e) {
    const Facts& f = result_.facts;
    const std::vector<std::string>& w = e.words;
    // Captures the statement's place, so each form below needs only a description and two numbers.
    auto want = [&](const std::string& what, long expected, long actual) {
      if (expected != actual)
        error(e.at, what + ": expected " + std::to_string(expected) + ", found " +
                        std::to_string(actual) + " (change the song, or the expectation)");
    };
    // Empty when the third word is not a plain number; the forms that need a number then fail to
    // match and end in the message for an unknown expectation.
    std::optional<int> n = w.size() >= 3 ? to_int(w[2]) : std::nullopt;
    if (w.size() == 3 && w[1] == "notes" && n) return want("notes", *n, f.notes);
    if (w.size() == 3 && w[1] == "named" && n) return want("named instruments", *n, f.named);
    if (w.size() == 3 && w[1] == "positions" && n) return want("positions", *n, f.positions);
    // Counts the distinct semitones: the mask has one bit for each of the 12, whatever the octave.
    if (w.size() == 3 && w[1] == "semitones" && n)
      return want("semitones used", *n, __builtin_popcount(f.semitones));
    if (w.size() == 3 && w[1] == "empty" && n && *n < kPatterns)
      return want("notes in pattern " + w[2], 0, f.notes_per_pattern[*n]);
    if (w.size() == 3 && w[1] == "octaves" && w[2].size() == 3 && w[2][1] == '-') {
      // "3-5" gives bits 3, 4 and 5, the mask 0x38, and the song must use exactly these octaves.
      // The bounds in the loop keep the shift valid when a character is not a digit.
      int lo = w[2][0] - '0', hi = w[2][2] - '0';
      uint32_t mask = 0;
      for (int o = lo; o <= hi && o >= 0 && o <= 15; o++) mask |= 1u << o;
      if (f.octaves != mask) error(e.at, "the octaves used are not exactly " + w[2]);
      return;
    }
    if (w.size() >= 4 && w[1] == "channel" && n && *n < kChannels && w[3] == "instruments") {
      // The set must match exactly, in any order: instruments 1 and 4 give 0x12. With no numbers
      // listed the mask is 0, which demands a channel without notes.
      uint32_t mask = 0;
      std::string list;
      for (size_t k = 4; k < w.size(); k++) {
        std::optional<int> i = to_int(w[k]);
        if (!i || *i >= kInstruments)
          return error(e.at, quoted(w[k]) + " is not an instrument number (0-31)");
        mask |= 1u << *i;
        list += " " + w[k];
      }
      if (f.instruments[*n] != mask)
        error(e.at, "channel " + w[2] + " does not use exactly instruments" + list);
      return;
    }
    error(e.at,
          "unknown expectation (expect notes N, named N, positions N, semitones N, "
          "octaves A-B, empty P or channel C instruments I...)");
  }
};

// Cuts what stands before the last "assets/", so the generated text does not depend on the
// directory the project lies in.
std::string label_of(const std::string& name) {
  size_t at = name.rfind("assets/");
  return at == std::string::npos ? name : name.substr(at);
}

}  // namespace

std::string format(const std::string& file, const Diagnostic& d) {
  if (d.line <= 0) return file + ": " + d.message;
  return file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message;
}

// The base class is initialised first, so format() still sees the whole diagnostic before it is
// moved into the member.
Error::Error(const std::string& file, Diagnostic d)
    : std::runtime_error(format(file, d)), diagnostic_(std::move(d)) {}

// Uses a fresh Compiler for each song, as run() gives its result away.
Result compile(const std::string& text) {
  return Compiler().run(text);
}

// Reports by exception, and only the first mistake in text order; compile() is the one to call for
// the full list.
std::string compile_song(const std::string& text, const std::string& file_name) {
  Result r = compile(text);
  if (!r.ok) throw Error(file_name, r.errors.front());
  return emit(r.song, file_name);
}

std::string read_song(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    throw Error(
        path,
        {0, 0, std::string("cannot read the song (") + std::strerror(errno) + "; check its name)"});
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Saved before fclose(), which may change errno. On Linux a directory can be opened for reading
  // and fails only here, at the first read.
  int failed = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (failed)
    throw Error(path, {0, 0,
                       std::string("cannot read the song (") + std::strerror(failed) +
                           "; it must be a text file)"});
  return text;
}

// Measures the raw tables, without the song text. Each pattern counts once, however often the
// position list plays it, and even if it is never played.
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
        // Marks a cell without a note, as written by fill_empty(); its instrument byte must not be
        // counted.
        if (note == 15) continue;
        f.notes++;
        f.notes_per_pattern[p]++;
        f.semitones |= 1u << note;
        f.octaves |= 1u << (cell[0] & 15);
        // The mask keeps the shift below 32, the number of bits available.
        f.instruments[c] |= 1u << (cell[1] & 31);
      }
  return f;
}

// Prints the tables as C source. The array sizes are written out as text, so they must be changed
// by hand along with the constants that drive the loops.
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
  out += "// Generated by tools/songc from " + label_of(source_name) +
         ": edit the song, not this file.\n";
  out += "const BYTE BANK[32 * 45] = {\n";
  for (int i = 0; i < kInstruments; i++) {
    const uint8_t* r = &song.bank[kRecordSize * i];
    // Reads the name up to its first zero byte; byte 16 of the record is zero, so a name of 16
    // characters ends there.
    out += "    // " + std::to_string(i) + " \"" + std::string(reinterpret_cast<const char*>(r)) +
           "\"\n";
    // One line each for the name with its zero byte, the modulator block and the carrier block: 17
    // + 14 + 14 = 45 bytes.
    bytes(r, 17);
    bytes(r + 17, 14);
    bytes(r + 31, 14);
  }
  out += "};\n\nBYTE POSITIONS[64] = {\n";
  for (int i = 0; i < kPositions; i += 16) bytes(&song.positions[i], 16);
  out += "};\n\nconst BYTE PATTERNS[19 * 1536] = {\n";
  for (int p = 0; p < kPatterns; p++) {
    out += "    // pattern " + std::to_string(p) + "\n";
    // One source line per row of 24 bytes, so a change to one note in the song alters one line of
    // the output.
    for (int r = 0; r < kRows; r++) bytes(&song.patterns[kPatternSize * p + 24 * r], 24);
  }
  out += "};\n";
  return out;
}

std::string report(const Facts& f) {
  std::ostringstream o;
  // Counts 512 frames for each position and 70 frames a second: 10 positions give 5120 frames and
  // 73.1429 s. The divisor is a double, so the fraction is kept.
  o << "positions " << f.positions << " (" << f.positions * 512 << " frames, "
    << f.positions * 512 / 70.0 << " s)\n";
  o << "notes " << f.notes << " of " << 18 * kRows * kChannels << " cells in patterns 0-17\n";
  o << "notes per pattern";
  for (int p = 0; p < kPatterns; p++) o << ' ' << f.notes_per_pattern[p];
  o << "\nsemitones";
  // A natural loses the dash of its table name, so "C-" prints as C while "C#" stays whole.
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
