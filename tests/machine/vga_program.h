// Test helpers: programming the VGA through the platform's ports, and reading pictures back.
#pragma once

#include <cmath>
#include <cstdint>

#include "machine/machine.h"
#include "platform/platform.h"

namespace vga_program {

inline void crtc(uint8_t index, uint8_t value) {
  OUTW(0x3D4, static_cast<WORD>(value << 8 | index));
}
inline uint8_t read_crtc(uint8_t index) {
  OUTB(0x3D4, index);
  return INB(0x3D5);
}

// Mode 13h made unchained, 320 pixels wide with rows of `row_height` scan lines, planes clear.
inline void unchained(uint8_t row_height) {
  BIOS_SET_MODE(0x13);
  OUTW(0x3C4, 0x0604);                 // memory mode: unchained
  crtc(0x11, read_crtc(0x11) & 0x7F);  // unprotect 00h-07h
  crtc(0x14, 0x00);                    // doubleword addressing off
  crtc(0x17, 0xE3);                    // byte addressing
  crtc(0x13, 40);                      // 80 bytes per row
  crtc(0x09, (read_crtc(0x09) & 0xE0) | (row_height - 1));
  OUTW(0x3C4, 0x0F02);  // all planes
  VIDEO_FILL(0, 0, 0xFFFF);
  VIDEO_WRITE(0xFFFF, 0);
}

inline void set_start(uint16_t offset) {
  crtc(0x0C, static_cast<uint8_t>(offset >> 8));
  crtc(0x0D, static_cast<uint8_t>(offset));
}

// Every colour c gets a DAC entry that names it: red = c mod 64, green = c div 64.
inline void naming_palette() {
  OUTB(0x3C8, 0);
  for (int c = 0; c < 256; ++c) {
    OUTB(0x3C9, static_cast<BYTE>(c & 63));
    OUTB(0x3C9, static_cast<BYTE>(c >> 6));
    OUTB(0x3C9, 0);
  }
}

// The colour number of a pixel shown through naming_palette().
inline int colour_at(const pc::Picture& p, int x, int y) {
  const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
  const int r = static_cast<int>(std::lround(px[0] * 63.0 / 255.0));
  const int g = static_cast<int>(std::lround(px[1] * 63.0 / 255.0));
  return g * 64 + r;
}

// The retrace waits as a program writes them.
inline void wait_retrace_start() {
  while (INB(0x3DA) & 0x08) {
  }
  while (!(INB(0x3DA) & 0x08)) {
  }
}

inline void wait_retrace_end() {
  while (!(INB(0x3DA) & 0x08)) {
  }
  while (INB(0x3DA) & 0x08) {
  }
}

}  // namespace vga_program
