// Progress lines on stderr for long runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

// Progress on stderr while a run lasts more than a moment: frames done, speed as a multiple
// of real time and the time left (when the length of the run is known). On a terminal the
// line is redrawn in place; otherwise a line is written every few seconds.
class Progress {
 public:
  explicit Progress(std::string program, bool enabled = true);
  // `expected` is the number of frames the run is expected to take, 0 when unknown.
  void update(int64_t frames, int64_t virtual_ns, int64_t expected);
  void finish();
  double wall_seconds() const;

 private:
  std::string program_;
  bool enabled_;
  bool tty_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace capture
