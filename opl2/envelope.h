// The envelope generator's rates: which samples a rate steps on and by how much, and the
// levels where an envelope ends its phases.
#pragma once

#include <array>
#include <cstdint>

namespace opl2::detail {

// Which of eight consecutive steps of a slow rate (4-47) happen, by the rate's two low bits.
constexpr std::array<uint8_t, 4> kEgPattern = {0b10101010, 0b10111010, 0b11101110, 0b11111110};
// Rates 48-59 step on every sample, with a "high" step when this pattern's bit (T & 3) is set.
constexpr std::array<uint8_t, 4> kEgHigh = {0b0000, 0b0001, 0b0101, 0b0111};

// The steps of the envelope level that rate `rate` makes at clock c. Rates 4-47 step only on
// even samples, on which the low 11 - rate / 4 bits of T are 0, as the pattern says: one
// step, on average 2^(rate/4 - 13) x (4 + rate%4) / 4 a sample. Rates 48-59 step on every
// sample: rate / 4 = 12 by 1 on an even sample or a high one, 13 by 2 on a high step and 1
// otherwise, 14 by 4 and 2. Rates 60-63 step by 4 on every sample.
constexpr int eg_steps(int rate, uint32_t c) {
  const int hi = rate >> 2;
  const int lo = rate & 3;
  if (hi == 0) return 0;
  if (hi < 12) {
    const int s = 12 - hi;
    if (c & ((1u << s) - 1)) return 0;
    return (kEgPattern[lo] >> ((c >> s) & 7)) & 1;
  }
  if (hi == 15) return 4;
  const bool high = (kEgHigh[lo] >> ((c >> 1) & 3)) & 1;
  if (hi == 12) return high || !(c & 1);
  return (high ? 2 : 1) << (hi - 13);
}

// The clock bits that must be 0 for a rate to step at all (see eg_steps).
constexpr uint32_t eg_rate_mask(int rate) {
  const int hi = rate >> 2;
  if (hi == 0) return ~0u;
  if (hi < 12) return (1u << (12 - hi)) - 1;
  return 0;
}

enum EgState : uint8_t { kAttack, kDecay, kSustain, kRelease };

constexpr int kMaxAtt = 511;
constexpr int kMuteAtt = 504;  // from here on, outside attack, the level snaps to 511

}  // namespace opl2::detail
