// Pacing against the virtual clock, for the hosts that run in real time.
#pragma once

#include <cstdint>

namespace host {

// Pacing against the virtual clock, for the hosts that run in real time: the wall time (on the
// host's own clock, in ns) at which a moment of virtual time is due. The first call ties the
// two clocks together at `now`; a host that has fallen more than kJoinAfterNs behind (held up,
// or a page in a background tab) is joined again at `now` instead of racing to catch up.
class Pacing {
 public:
  static constexpr int64_t kJoinAfterNs = 100'000'000;
  int64_t due(int64_t virtual_ns, int64_t now_ns);
  // Times the clocks were tied together, the first time included.
  int64_t joins() const { return joins_; }

 private:
  int64_t base_ns_ = 0;  // wall time of virtual time 0
  int64_t joins_ = 0;
};

}  // namespace host
