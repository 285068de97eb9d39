// The archive copy's frames: the VGA picture as it is, in the planes the encoder takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/video/frame_buffer.h"

namespace capture {

// The picture as three planes, green, blue and red, the order in which H.264 keeps RGB. Only
// the rows that changed since the last frame are split again (and a row equal to the one
// above is a copy of it); buffers take turns as with YuvScaler.
class PlaneSplitter {
 public:
  void setup(int w, int h);
  // `rgb` is w x h pixels, 3 bytes each; makes the next frame in `out`.
  void split(const uint8_t* rgb, FrameBuffer& out);
  size_t frame_bytes() const { return static_cast<size_t>(w_) * h_ * 3; }

 private:
  int w_ = 0, h_ = 0;
  int64_t count_ = 0;                // frames made since setup
  std::vector<uint8_t> last_;        // the previous picture
  std::vector<uint8_t> planes_;      // the current frame
  std::vector<int64_t> changed_at_;  // per row: the frame that last changed it
};

}  // namespace capture
