// The screen's frames at another frame rate (see video_rate.h).
#include "capture/video_rate.h"

#include <numeric>

#include "capture/frame_list.h"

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

Rate screen_rate() {
  return frame_rate(kScreenDotHz, kScreenFrameDots);
}

std::optional<Rate> parse_video_rate(std::string_view text) {
  const size_t slash = text.find('/');
  const std::optional<int64_t> num = parse_count(text.substr(0, slash));
  const std::optional<int64_t> den =
      slash == std::string_view::npos ? 1 : parse_count(text.substr(slash + 1));
  if (!num || !den || *num < 1 || *den < 1 || *num > kMaxTerm || *den > kMaxTerm) {
    return std::nullopt;
  }
  const Rate top = screen_rate();
  // From 1 to the screen's rate: den <= num and num / den <= top.num / top.den.
  if (*num < *den || Wide{*num} * top.den > Wide{top.num} * *den) return std::nullopt;
  const int64_t g = std::gcd(*num, *den);
  return Rate{*num / g, *den / g};
}

int64_t shown_frame(int64_t j, Rate screen, Rate out) {
  return floor_div(Wide{j} * screen.num * out.den, Wide{screen.den} * out.num);
}

int64_t output_frames(int64_t frames, Rate screen, Rate out) {
  return ceil_div(Wide{frames} * out.num * screen.den, Wide{out.den} * screen.num);
}

int64_t times_shown(int64_t k, Rate screen, Rate out) {
  return output_frames(k + 1, screen, out) - output_frames(k, screen, out);
}

}  // namespace capture
