/*
 * Turns virtual time into wall time through one offset, renewed when lag exceeds 100 ms.
 */
#include "host/pacing.h"

namespace host {

int64_t Pacing::due(int64_t virtual_ns, int64_t now_ns) {
  if (joins_ == 0 || now_ns - (base_ns_ + virtual_ns) > kJoinAfterNs) {
    base_ns_ = now_ns - virtual_ns;
    ++joins_;
  }
  return base_ns_ + virtual_ns;
}

}  // namespace host
