// songc: the song compiler. Reads the song's text notation (instruments, position list,
// phrases and patterns; docs/song.md) and produces the player's three tables: the instrument
// bank, the position list and the pattern area, checked against the format's limits and
// against the facts the song declares about itself ("expect" lines).
//
// Two ways in: `compile` gives the tables, the facts and every mistake found, each with its
// line and column; `compile_song` is what a program that makes an intro calls: text in,
// song.inc text out, or one `Error` whose what() is the first mistake as one line
// ("song.song:12:7: unknown note "H-4" (...)").
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace songc {

inline constexpr int kInstruments = 32;
inline constexpr int kRecordSize = 45;
inline constexpr int kPositions = 64;
inline constexpr int kPatterns = 19;
inline constexpr int kRows = 64;
inline constexpr int kCellsPerRow = 6;
inline constexpr int kPatternSize = kRows * kCellsPerRow * 4;  // 1536
inline constexpr int kChannels = 4;                            // cells played per row

struct Song {
  std::array<uint8_t, kInstruments * kRecordSize> bank{};
  std::array<uint8_t, kPositions> positions{};
  std::vector<uint8_t> patterns = std::vector<uint8_t>(kPatterns * kPatternSize);
  std::array<std::string, kInstruments> names;  // as declared (for the listing)
};

// Facts gathered from the compiled tables.
struct Facts {
  int positions = 0;  // entries before the end marker
  int notes = 0;      // in all stored patterns
  std::array<int, kPatterns> notes_per_pattern{};
  std::array<uint32_t, kChannels> instruments{};  // bit i: instrument i used on channel
  uint32_t semitones = 0;                         // bit n: note n used
  uint32_t octaves = 0;                           // bit o: octave o used
  int named = 0;                                  // declared instrument records
};

// One mistake: where it is (line and column from 1; line 0 for the file as a whole, such as
// one that cannot be read) and what is wrong, with what to do in brackets.
struct Diagnostic {
  int line = 0;
  int column = 0;
  std::string message;
};

// "FILE:LINE:COLUMN: message", or "FILE: message" for the file as a whole.
std::string format(const std::string& file, const Diagnostic& d);

// What `compile_song` and `read_song` throw: what() is `format(file, diagnostic())`.
class Error : public std::runtime_error {
 public:
  Error(const std::string& file, Diagnostic d);
  const Diagnostic& diagnostic() const { return diagnostic_; }

 private:
  Diagnostic diagnostic_;
};

struct Result {
  bool ok = false;
  Song song;
  Facts facts;
  std::vector<Diagnostic> errors;  // in the order of their place in the text
};

// Compiles the notation in `text`.
Result compile(const std::string& text);

// Compiles the notation in `text` and gives the tables as the source the player includes.
// `file_name` names the song in messages and in the generated file's first line. Throws
// `Error` with the first mistake.
std::string compile_song(const std::string& text, const std::string& file_name);

// The whole file at `path`; throws `Error` if it cannot be read.
std::string read_song(const std::string& path);

// Facts of compiled tables (also usable on tables from anywhere else).
Facts gather(const uint8_t* bank, const uint8_t* positions, const uint8_t* patterns, int named);

// The tables as the C++ source the player includes. `source_name` goes into its first line,
// from "assets/" on when the path has that folder.
std::string emit(const Song& song, const std::string& source_name);

// A human-readable summary of the facts.
std::string report(const Facts& facts);

}  // namespace songc
