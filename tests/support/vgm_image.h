// Small VGM images built byte by byte, for the tests of the VGM reader and its tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_files {

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A minimal valid file: 0x80-byte header, version 1.51, YM3812 at 3.58 MHz, then `body`.
inline std::vector<uint8_t> vgm(const std::vector<uint8_t>& body, uint32_t total = 0,
                                uint32_t version = 0x151) {
  std::vector<uint8_t> b(0x80, 0);
  b[0] = 'V';
  b[1] = 'g';
  b[2] = 'm';
  b[3] = ' ';
  put32(b, 0x08, version);
  put32(b, 0x18, total);
  put32(b, 0x34, 0x80 - 0x34);
  put32(b, 0x50, 3579545);
  for (uint8_t x : body) b.push_back(x);
  put32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
  return b;
}

}  // namespace test_files
