// Test helpers: driving a VGA adapter directly through its ports, without a machine around it.
#pragma once

#include <cstdint>

#include "machine/vga.h"

namespace vga_adapter {

// `value` into register `index` of the indexed port pair at `port` (index, then data).
inline void out_indexed(pc::Vga& v, uint16_t port, uint8_t index, uint8_t value) {
  v.out(port, index, 0);
  v.out(static_cast<uint16_t>(port + 1), value, 0);
}

// The sequencer's map mask: the planes that writes reach.
inline void map_mask(pc::Vga& v, uint8_t mask) {
  out_indexed(v, 0x3C4, 0x02, mask);
}

// One byte into the planes the mask names.
inline void poke(pc::Vga& v, uint16_t offset, uint8_t mask, uint8_t value) {
  map_mask(v, mask);
  v.write(offset, value);
}

// An adapter in mode 13h made unchained.
inline pc::Vga unchained_vga() {
  pc::Vga v;
  v.power_on(0);
  v.set_mode(0x13, 0);
  out_indexed(v, 0x3C4, 0x04, 0x06);
  return v;
}

}  // namespace vga_adapter
