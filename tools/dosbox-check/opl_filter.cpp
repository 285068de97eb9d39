/*
 * Runs the writes through a cache of the 256 registers. Until the first key-on they only change
 * the cache; then its state is put out as a snapshot, and from there on a write is kept if it
 * changes its register.
 */
#include "tools/dosbox-check/opl_filter.h"

#include <array>
#include <cstdint>

namespace dosbox {

std::vector<OplWrite> as_captured(const std::vector<OplWrite>& writes) {
  auto timer = [](uint8_t reg) { return reg >= 0x02 && reg <= 0x04; };
  auto key_register = [](uint8_t reg) { return reg >= 0xB0 && reg <= 0xB8; };
  auto key_on = [&](const OplWrite& w) { return key_register(w.reg) && (w.value & 0x20); };
  std::array<uint8_t, 256> cache{};
  std::vector<OplWrite> kept;
  bool started = false;
  for (const OplWrite& w : writes) {
    if (!started && key_on(w)) {
      started = true;
      for (int reg = 0; reg < 256; ++reg)
        if (cache[reg] != 0 && !timer((uint8_t)reg) && !key_register((uint8_t)reg))
          kept.push_back({(uint8_t)reg, cache[reg]});
    }
    // Compared before the cache takes the new value: B0h = 20h twice running is kept once.
    bool changes = cache[w.reg] != w.value;
    cache[w.reg] = w.value;
    if (started && changes && !timer(w.reg)) kept.push_back(w);
  }
  return kept;
}

}  // namespace dosbox
