// The archive copy's frames (see plane_splitter.h).
#include "capture/video/plane_splitter.h"

#include <algorithm>
#include <cstring>

namespace capture {

// Compares each picture row by row with the previous one, splits the changed rows into planes_ and
// stamps them with the frame number. A buffer then takes only the rows stamped later than the
// frame it holds, so it may lag several frames behind. setup() must come before split().
void PlaneSplitter::setup(int w, int h) {
  w_ = std::max(w, 0);
  h_ = std::max(h, 0);
  last_.assign(frame_bytes(), 0);
  planes_.assign(frame_bytes(), 0);
  changed_at_.assign(static_cast<size_t>(h_), 0);
  count_ = 0;
}

void PlaneSplitter::split(const uint8_t* rgb, FrameBuffer& out) {
  const int64_t frame = count_++;
  const size_t w = static_cast<size_t>(w_), row_bytes = w * 3, plane = w * h_;
  for (int y = 0; y < h_; ++y) {
    const uint8_t* s = rgb + y * row_bytes;
    uint8_t* l = &last_[y * row_bytes];
    if (frame > 0 && std::memcmp(s, l, row_bytes) == 0) continue;
    std::memcpy(l, s, row_bytes);
    changed_at_[y] = frame;
    uint8_t* g = &planes_[y * w];
    uint8_t* b = g + plane;
    uint8_t* r = b + plane;
    // (The row above holds this picture's row already, changed or not.)
    if (y > 0 && std::memcmp(s, s - row_bytes, row_bytes) == 0) {
      std::memcpy(g, g - w, w);
      std::memcpy(b, b - w, w);
      std::memcpy(r, r - w, w);
      continue;
    }
    for (size_t x = 0; x < w; ++x) {
      r[x] = s[3 * x];
      g[x] = s[3 * x + 1];
      b[x] = s[3 * x + 2];
    }
  }
  out.fit(frame_bytes());
  for (int y = 0; y < h_; ++y) {
    // If the buffer holds frame 3 and this is frame 5, rows stamped 4 or 5 are copied and older
    // ones are there already; a new buffer's -1 takes every row.
    if (changed_at_[y] <= out.held) continue;
    for (int p = 0; p < 3; ++p) {
      const size_t at = p * plane + y * w;
      std::memcpy(&out.planes[at], &planes_[at], w);
    }
  }
  out.held = frame;
}

}  // namespace capture
