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

// The VGA's own timing at the intro's mode: its dot clock and dots per frame.
inline constexpr int64_t kScreenDotHz = 25'175'000;
inline constexpr int64_t kScreenFrameDots = 800 * 449;

// The frame rate that a display timing gives: dot clock / dots per frame, reduced; the
// VGA's own (kScreenDotHz / kScreenFrameDots) when the timing has no frame.
Rate frame_rate(int64_t dot_hz, int64_t frame_dots);

}  // namespace capture
