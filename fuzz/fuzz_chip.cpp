// Register traffic from the fuzzer: each 4 bytes are (time step, register, value, samples
// to render); status reads in between. Output must stay within 16 bits (always true of
// int16_t; what is checked is that nothing in between overflows or reads out of bounds).
//
// An input renders at most kSampleBudget samples in all, so that each one is cheap and the
// fuzzer tries thousands a second; writes and status reads go on after the budget is spent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opl2/opl2.h"

namespace {
constexpr size_t kSampleBudget = 2048;  // about 41 ms of sound
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  opl2::Chip chip;
  std::vector<int16_t> out;
  uint64_t t = 0;
  size_t budget = kSampleBudget;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    t += data[i];
    chip.write(t, data[i + 1], data[i + 2]);
    const uint8_t st = chip.status(t);
    if ((st & 0x1F) != 0x06 || bool(st & 0x80) != bool(st & 0x60)) std::abort();
    const size_t n = std::min<size_t>(data[i + 3] * 8u, budget);
    budget -= n;
    out.resize(n);
    chip.render(out.data(), out.size());
  }
  return 0;
}
