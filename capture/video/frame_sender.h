// The video's frames handed to ffmpeg beside the run that makes them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/video/encoder_process.h"
#include "capture/video/frame_buffer.h"

namespace capture {

// Hands frames to a child from a thread of its own, so that the run makes the next frame
// while the pipe carries the last one. The frames take turns in a ring of buffers, and a
// buffer is filled again only once the pipe can no longer refer to it (see EncoderProcess::give).
// Signals are never taken on that thread.
class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender() { stop(); }

  // Frames of `frame_bytes` bytes go to `child`, which outlives the sender's use.
  void start(EncoderProcess& child, size_t frame_bytes);
  // The buffer for the next frame, once one is free: fill it, then send() it.
  FrameBuffer& next();
  void send();
  // Waits until every frame sent has been handed over; false if the child stopped taking
  // them, at any time.
  bool stop();
  bool failed();

 private:
  void run();

  EncoderProcess* child_ = nullptr;
  std::vector<FrameBuffer> ring_;
  std::vector<uint64_t> ends_;  // per buffer: the bytes handed over up to its end
  uint64_t queued_ = 0;         // frames sent, counted from the start
  uint64_t given_ = 0;          // frames handed over
  uint64_t bytes_ = 0;          // bytes handed over
  bool stopping_ = false;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace capture
