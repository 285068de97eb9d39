// Small pieces that both host programs use: frame lists, picture hashes, the frame rate as a
// fraction, progress and summary lines on stderr, and the message for a missing font.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace host {

// The keystroke that a headless run gives the intro, and the frame it comes at by default:
// a space (scan 39h, character 20h) at frame 4000, after the start-up and one whole pass of
// the scroll text. Frames count from 0, the first graphics picture.
inline constexpr int64_t kDefaultKeyAt = 4000;
inline constexpr uint8_t kKeyScan = 0x39;
inline constexpr uint8_t kKeyCharacter = 0x20;

// A set of frame numbers written as "0,100,200-300": single numbers and inclusive ranges,
// separated by commas. Parsing rejects empty items, reversed ranges and anything that is not
// a decimal number.
class FrameList {
 public:
  static std::optional<FrameList> parse(std::string_view text);
  bool contains(int64_t frame) const;
  // The highest frame named, or -1 for an empty list.
  int64_t last() const;
  // The frames of the list from `first` on, written as parse() reads them ("" for none).
  std::string text_from(int64_t first) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> ranges_;  // inclusive, sorted, not overlapping
};

// Parses a whole non-negative decimal number that fits in an int64_t.
std::optional<int64_t> parse_count(std::string_view text);

// True if `picture` is a graphics frame that can be shown: a size, and RGB bytes for it.
bool shows_graphics(const pc::Picture& picture);

// The 64-bit hash of a byte range that the hash lines use: XXH3, 64 bits, seed 0.
uint64_t hash64(const uint8_t* data, size_t size);

// The regression line for one frame, as `--hash` prints it: the frame number in six digits,
// a space, the 64-bit hash of the picture's RGB bytes in sixteen hex digits, a newline.
// Every host that prints frame hashes prints this line, so their outputs compare byte for byte.
std::string hash_line(int64_t frame, const pc::Picture& picture);

// A frame rate given exactly as a fraction num/den frames per second.
struct Rate {
  int64_t num = 0;
  int64_t den = 1;
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// The frame rate that a display timing gives: dot clock / dots per frame, reduced; the
// VGA's default (25175000 / (800 x 449)) when the timing has no frame.
Rate frame_rate(int64_t dot_hz, int64_t frame_dots);

// The line a host prints when the intro could not open its file: that it is missing (with
// `hint`, what to do about it), or that it is there but no file that can be read (a folder, a
// pipe); empty when nothing failed.
std::string failed_open_line(std::string_view program, const pc::Machine& machine,
                             const std::filesystem::path& dir,
                             std::string_view hint = "run from the folder that holds it");

// Pacing against the virtual clock, for the hosts that run in real time: the wall time (on the
// host's own clock, in ns) at which a moment of virtual time is due. The first call ties the
// two clocks together at `now`; a host that has fallen more than kJoinAfterNs behind (held up,
// or a page in a background tab) is joined again at `now` instead of racing to catch up.
class Pacing {
 public:
  static constexpr int64_t kJoinAfterNs = 100'000'000;
  int64_t due(int64_t virtual_ns, int64_t now_ns);
  // Times the clocks were tied together, the first time included.
  int64_t joins() const { return joins_; }

 private:
  int64_t base_ns_ = 0;  // wall time of virtual time 0
  int64_t joins_ = 0;
};

// Progress on stderr while a run lasts more than a moment: frames done, speed as a multiple
// of real time and the time left (when the length of the run is known). On a terminal the
// line is redrawn in place; otherwise a line is written every few seconds.
class Progress {
 public:
  explicit Progress(std::string program, bool enabled = true);
  // `expected` is the number of frames the run is expected to take, 0 when unknown.
  void update(int64_t frames, int64_t virtual_ns, int64_t expected);
  void finish();
  double wall_seconds() const;

 private:
  std::string program_;
  bool enabled_;
  bool tty_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace host
