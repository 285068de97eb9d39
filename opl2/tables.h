// The chip's tables, built once at start-up: one cycle of each waveform in the log domain, the
// exponent table that turns a level back into a linear output, and the noise register's jumps.
#pragma once

#include <array>
#include <cstdint>

namespace opl2::detail {

// One waveform cycle of 1024 phase steps in the log domain: attenuation in 1/256 of an
// octave in bits 12-0, bit 13 set for the negative half. kSilent plays as exactly 0.
constexpr uint16_t kSilent = 0x1000;
constexpr uint16_t kNegative = 0x2000;

struct Tables {
  std::array<std::array<uint16_t, 1024>, 4> wave;
  std::array<uint16_t, 1024> silent;  // plays 0 at every phase: a muted carrier
  // The noise register's steps over 2^k samples, as a linear map: the register that bit j
  // alone turns into, for each j (see noise.h).
  std::array<std::array<uint32_t, 23>, 64> noise_jump;

  static uint32_t apply(const std::array<uint32_t, 23>& map, uint32_t r) {
    uint32_t x = 0;
    for (int j = 0; j < 23; ++j) x ^= map[j] & (0u - ((r >> j) & 1));
    return x;
  }
  // The exponent table turns a level (waveform attenuation plus the operator's attenuation
  // times 8) back into a linear value: bits 7-0 of the level pick the mantissa, bits 12-8
  // shift it right. `out` holds that result for every level, and in its upper half (the
  // waveform's sign bit) the bitwise inverse of it, -v - 1: the operator's negative half is
  // the one's complement of the positive one, so that even a silent operator puts out -1
  // there. An operator's output is one look-up, whichever way it goes on (the carrier's phase,
  // the feedback sum or the mix).
  std::array<int16_t, 2 * kNegative> out;

  Tables();
};

const Tables& tables();

}  // namespace opl2::detail
