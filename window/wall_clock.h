// The window program's wall clock: the steady clock in ns, as the pacers and the timing log
// count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace window {

using Clock = std::chrono::steady_clock;

inline int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace window
