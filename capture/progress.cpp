/*
 * Measures a run against the steady clock and prints throttled status lines on stderr. The
 * constructor starts the clock, update() may be called for every frame because it returns early
 * until a line is due, and finish() wipes a line left on a terminal.
 */
#include "capture/progress.h"

#include <unistd.h>

#include <cstdio>

namespace capture {

Progress::Progress(std::string program, bool enabled)
    : program_(std::move(program)),
      enabled_(enabled),
      tty_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

double Progress::wall_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(int64_t frames, int64_t virtual_ns, int64_t expected) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // Nothing for short runs; then a few times a second on a terminal, every 5 s in a log.
  if (now - start_ < std::chrono::seconds(1)) return;
  // last_ starts out equal to start_, so a log gets its first line after 5 s, not 1 s.
  if (now - last_ < (tty_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5))) return;
  last_ = now;
  double wall = std::chrono::duration<double>(now - start_).count();
  double speed = wall > 0 ? virtual_ns / 1e9 / wall : 0;
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s: frame %lld, %.1fx real time", program_.c_str(),
                        static_cast<long long>(frames), speed);
  // Assumes the average pace holds: 1000 of 4000 frames in 10 s leaves 30 s. An expected count of
  // 0 never passes.
  if (expected > frames && frames > 0 && n > 0 && n < static_cast<int>(sizeof line)) {
    double left = wall / frames * (expected - frames);
    std::snprintf(line + n, sizeof line - n, ", about %.0f s left", left);
  }
  if (tty_) {
    // Padding to 70 columns covers the remains of a longer earlier line.
    std::fprintf(stderr, "\r%-70s", line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
  shown_ = true;
}

void Progress::finish() {
  if (shown_ && tty_) std::fprintf(stderr, "\r%-70s\r", "");
  shown_ = false;
}

}  // namespace capture
