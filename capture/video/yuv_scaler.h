// The sharing copy's frames: the VGA picture scaled and converted for the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/video/frame_buffer.h"
#include "host/sharp_scaler.h"

namespace capture {

// Sharp scaling of the VGA picture into a video frame for the encoder: the window's look
// (whole-number nearest-neighbour pre-scale, then linear to the size), in limited-range
// BT.709 Y'CbCr with the chroma averaged over each 2 x 2 block of pixels (4:2:0, centred).
// The picture is converted before it is scaled, which is the same up to rounding since both
// steps are linear, and only the rows that changed since the last frame are made again.
class YuvScaler {
 public:
  // Source picture size and an even frame size.
  void setup(int src_w, int src_h, int out_w, int out_h);
  // `rgb` is src_w x src_h pixels, 3 bytes each. Makes the next frame in `out` as planar
  // yuv420p: the Y plane (out_w x out_h), then Cb and Cr (out_w / 2 x out_h / 2 each).
  void scale(const uint8_t* rgb, FrameBuffer& out);
  size_t frame_bytes() const { return static_cast<size_t>(out_w_) * out_h_ * 3 / 2; }

  // One colour in limited-range BT.709: Y' in 16..235, Cb and Cr in 16..240.
  static void convert(const uint8_t rgb[3], uint8_t yuv[3]);

 private:
  int src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
  int64_t count_ = 0;  // frames made since setup
  host::SharpScaler scaler_;
  std::vector<uint8_t> last_;        // the previous picture, to find the changed rows
  std::vector<uint8_t> yuv_;         // the picture in Y'CbCr, 3 bytes a pixel
  std::vector<uint32_t> pixels_;     // the scaled picture: Y' | Cb << 8 | Cr << 16
  std::vector<uint8_t> planes_;      // the current frame
  std::vector<int64_t> changed_at_;  // per output row: the frame that last changed it
};

}  // namespace capture
