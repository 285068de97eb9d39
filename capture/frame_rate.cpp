/*
 * Gives a display timing's frame rate as a fraction in lowest terms.
 */
#include "capture/frame_rate.h"

#include <numeric>

namespace capture {

Rate frame_rate(int64_t dot_hz, int64_t frame_dots) {
  if (dot_hz <= 0 || frame_dots <= 0) {
    dot_hz = kScreenDotHz;
    frame_dots = kScreenFrameDots;
  }
  // Both are positive here, so g >= 1; 25175000/359200 has g = 200, giving 125875/1796.
  int64_t g = std::gcd(dot_hz, frame_dots);
  return {dot_hz / g, frame_dots / g};
}

}  // namespace capture
