// The frame rate of a display timing, as an exact fraction.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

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

}  // namespace capture
