// What the chip derives from its count of samples since the reset: the envelope generator's
// clock and the positions of the tremolo and the vibrato.
#pragma once

#include <cstdint>

namespace opl2::detail {

// The envelope timer is an 18-bit count of sample pairs, T = (n + 1) >> 1 at sample n. Its
// carry out is lost: after 2^18 - 1 it shows 0 and then goes on at 2, so every cycle after
// the first is one count short. The generator reads it as the clock c = 2 T' + (n & 1), T'
// being the count shown.
constexpr uint32_t kEgTimerBits = 18;
constexpr uint64_t kEgTimerCycle = (uint64_t{1} << kEgTimerBits) - 1;

inline uint64_t eg_timer_count(uint64_t n) {
  return (n + 1) >> 1;
}

inline uint32_t eg_timer_shown(uint64_t t) {
  if (t < (uint64_t{1} << kEgTimerBits)) return static_cast<uint32_t>(t);
  const uint32_t p = static_cast<uint32_t>((t - (uint64_t{1} << kEgTimerBits)) % kEgTimerCycle);
  return p ? p + 1 : 0;
}

inline uint32_t eg_clock_of(uint32_t shown, uint64_t n) {
  return (shown << 1) | static_cast<uint32_t>(n & 1);
}

inline uint32_t eg_clock(uint64_t n) {
  return eg_clock_of(eg_timer_shown(eg_timer_count(n)), n);
}

// Tremolo: a triangle 0, 1, ..., 105, 104, ..., 1 of 210 steps, one every 64 samples,
// stepping where n = 61 mod 64; `deep` is 0BDh bit 7.
inline uint64_t tremolo_count(uint64_t n) {
  return (n + 3) >> 6;
}
inline int tremolo_position(uint64_t n) {
  return static_cast<int>(tremolo_count(n) % 210);
}
inline int tremolo_of(int position, bool deep) {
  return (position <= 105 ? position : 210 - position) >> (deep ? 2 : 4);
}

// Vibrato: 8 positions, one every 1024 samples.
inline int vibrato_at(uint64_t n) {
  return static_cast<int>(((n + 4) >> 10) & 7);
}

}  // namespace opl2::detail
