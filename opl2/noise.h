// The rhythm section's noise register: 23 bits shifting up, the new bit being bit 22 xor
// bit 8 (1 while the register is all zero). It steps once per operator slot, 18 times a sample.
#pragma once

#include <cstdint>

#include "opl2/tables.h"

namespace opl2::detail {

// k <= 9 steps at once: the new bits come from bits that are in the register already.
inline uint32_t noise_steps(uint32_t r, int k) {
  const uint32_t bits = ((r >> (23 - k)) ^ (r >> (9 - k))) & ((1u << k) - 1);
  return ((r << k) | bits) & 0x7FFFFF;
}

// One sample's steps.
inline uint32_t noise_sample(uint32_t r) {
  return noise_steps(noise_steps(r, 9), 9);
}

// The register as the chip leaves its reset.
inline uint32_t noise_after_reset() {
  uint32_t r = 0;
  for (int i = 0; i < 87; ++i) r = r ? noise_steps(r, 1) : 1;
  return r;
}

// The register `samples` samples on. From reset on it is never all zero, and the steps are a
// linear map: a power of two samples' worth at a time through the tables' jumps.
inline uint32_t noise_after(uint32_t r, uint64_t samples, const Tables& t) {
  if (samples == 1) return noise_sample(r);
  for (int k = 0; k < 64 && samples >> k; ++k) {
    if (samples >> k & 1) r = Tables::apply(t.noise_jump[k], r);
  }
  return r;
}

}  // namespace opl2::detail
