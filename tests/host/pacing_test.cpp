// Pacing against the virtual clock: when each moment of virtual time is due on the wall
// clock, catching up after a short hold-up and joining the clocks again after a long one.
#include "host/pacing.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(Pacing, TiesTheClocksAtTheFirstCallAndKeepsThem) {
  host::Pacing pacing;
  // Virtual time 5 ms at wall time 1000 ms: due now.
  EXPECT_EQ(pacing.due(5 * kMs, 1000 * kMs), 1000 * kMs);
  EXPECT_EQ(pacing.joins(), 1);
  // Early: a later moment is due later by the same amount, whenever it is asked.
  EXPECT_EQ(pacing.due(19 * kMs, 1001 * kMs), 1014 * kMs);
  EXPECT_EQ(pacing.due(19 * kMs, 1014 * kMs), 1014 * kMs);
  // Late by up to the limit: still due at its own time, so the host catches up.
  EXPECT_EQ(pacing.due(33 * kMs, 1028 * kMs + host::Pacing::kJoinAfterNs), 1028 * kMs);
  EXPECT_EQ(pacing.joins(), 1);
}

TEST(Pacing, JoinsTheClocksAgainAfterALongHoldUp) {
  host::Pacing pacing;
  pacing.due(0, 50 * kMs);
  // A background tab for ten seconds: the retrace at 20 ms is due at once, not ten seconds ago,
  // and the moments after it follow from there.
  const int64_t back = 10'050 * kMs;
  EXPECT_EQ(pacing.due(20 * kMs, back), back);
  EXPECT_EQ(pacing.joins(), 2);
  EXPECT_EQ(pacing.due(34 * kMs, back + 2 * kMs), back + 14 * kMs);
  // Just past the limit is a hold-up too.
  EXPECT_EQ(pacing.due(48 * kMs, back + 28 * kMs + host::Pacing::kJoinAfterNs + 1),
            back + 28 * kMs + host::Pacing::kJoinAfterNs + 1);
  EXPECT_EQ(pacing.joins(), 3);
}

}  // namespace
