// A frame for the encoder in a buffer of its own: the planes that the video's writer hands to
// ffmpeg, made by the YUV scaler or the plane splitter, sent by the frame sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

// A buffer that a scaler or a splitter fills. It remembers which frame it holds, so that only
// the rows that changed since then are made again; several buffers can take turns.
struct FrameBuffer {
  std::vector<uint8_t> planes;
  int64_t held = -1;  // the frame it holds, counted from 0; -1: none yet
  // Made `bytes` long, holding nothing, unless it is that long already.
  void fit(size_t bytes) {
    if (planes.size() == bytes) return;
    planes.assign(bytes, 0);
    held = -1;
  }
};

}  // namespace capture
