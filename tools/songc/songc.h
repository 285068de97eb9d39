// songc: the song compiler. Reads the song's text notation (instruments, position list,
// phrases and patterns) and produces the player's three tables: the instrument bank, the
// position list and the pattern area, checked against the format's limits and against the
// facts the song declares about itself ("expect" lines).
#pragma once

#include <array>
#include <cstdint>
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

struct Result {
  bool ok = false;
  Song song;
  Facts facts;
  std::vector<std::string> errors;  // "line N: ..." messages
};

// Compiles the notation in `text`; `name` is used in messages.
Result compile(const std::string& text);

// Facts of compiled tables (also usable on tables from anywhere else).
Facts gather(const uint8_t* bank, const uint8_t* positions, const uint8_t* patterns, int named);

// The tables as the C++ source the player includes.
std::string emit(const Song& song, const std::string& source_name);

// A human-readable summary of the facts.
std::string report(const Facts& facts);

}  // namespace songc
