// Frames handed to ffmpeg from a thread of their own (see frame_sender.h).
#include "capture/video/frame_sender.h"

#include <signal.h>

#include <algorithm>

namespace capture {

void FrameSender::start(EncoderProcess& child, size_t frame_bytes) {
  stop();
  child_ = &child;
  // Enough buffers that the oldest is out of the pipe by the time it is wanted again.
  const size_t n = child.pipe_bytes() / std::max<size_t>(frame_bytes, 1) + 3;
  ring_.assign(n, {});
  ends_.assign(n, 0);
  queued_ = given_ = bytes_ = 0;
  stopping_ = failed_ = false;
  // Signals are the main thread's alone (the new thread takes the mask of the one that starts
  // it): a stop signal's handler then never runs beside another one, nor beside the run that it
  // stops.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

FrameBuffer& FrameSender::next() {
  const size_t i = queued_ % ring_.size();
  std::unique_lock lock(mutex_);
  // Free once handed over, and followed by more than the pipe holds (or the child is gone).
  changed_.wait(lock, [&] {
    return failed_ || (given_ + ring_.size() > queued_ &&
                       (queued_ < ring_.size() || bytes_ >= ends_[i] + child_->pipe_bytes()));
  });
  return ring_[i];
}

void FrameSender::send() {
  {
    std::lock_guard lock(mutex_);
    ++queued_;
  }
  changed_.notify_all();
}

void FrameSender::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || given_ < queued_; });
    if (given_ == queued_) return;  // stopping, and all is handed over
    const size_t i = given_ % ring_.size();
    const std::vector<uint8_t>& bytes = ring_[i].planes;
    lock.unlock();
    const bool ok = child_->give(bytes.data(), bytes.size());
    lock.lock();
    failed_ |= !ok;
    bytes_ += bytes.size();
    ends_[i] = bytes_;
    ++given_;
    changed_.notify_all();
  }
}

bool FrameSender::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

bool FrameSender::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace capture
