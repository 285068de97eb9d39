// The screen's frames at another frame rate (see video_rate.h).
#include "capture/video_rate.h"

#include <numeric>

#include "host/frame_list.h"

namespace capture {

namespace {

constexpr int64_t kMaxTerm = 1'000'000;

using Wide = __int128;

// floor(a / b) and ceil(a / b) for a >= 0, b > 0.
int64_t floor_div(Wide a, Wide b) {
  return static_cast<int64_t>(a / b);
}
int64_t ceil_div(Wide a, Wide b) {
  return static_cast<int64_t>((a + b - 1) / b);
}

}  // namespace

host::Rate screen_rate() {
  return host::frame_rate(25'175'000, 800 * 449);
}

std::optional<host::Rate> parse_video_rate(std::string_view text) {
  const size_t slash = text.find('/');
  const std::optional<int64_t> num = host::parse_count(text.substr(0, slash));
  const std::optional<int64_t> den =
      slash == std::string_view::npos ? 1 : host::parse_count(text.substr(slash + 1));
  if (!num || !den || *num < 1 || *den < 1 || *num > kMaxTerm || *den > kMaxTerm) {
    return std::nullopt;
  }
  const host::Rate top = screen_rate();
  // From 1 to the screen's rate: den <= num and num / den <= top.num / top.den.
  if (*num < *den || Wide{*num} * top.den > Wide{top.num} * *den) return std::nullopt;
  const int64_t g = std::gcd(*num, *den);
  return host::Rate{*num / g, *den / g};
}

int64_t shown_frame(int64_t j, host::Rate screen, host::Rate out) {
  return floor_div(Wide{j} * screen.num * out.den, Wide{screen.den} * out.num);
}

int64_t output_frames(int64_t frames, host::Rate screen, host::Rate out) {
  return ceil_div(Wide{frames} * out.num * screen.den, Wide{out.den} * screen.num);
}

int64_t times_shown(int64_t k, host::Rate screen, host::Rate out) {
  return output_frames(k + 1, screen, out) - output_frames(k, screen, out);
}

}  // namespace capture
