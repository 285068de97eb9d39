/*
 * Loads the whole capture into memory, checks the header and then the total size, and walks the
 * code and value pairs that follow the code map. A pair ends up as a skipped delay, a count for
 * the second chip or an entry in dro.writes, its code turned into a register by the map.
 */
#include "tools/dosbox-check/dro.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace dosbox {

bool read_dro(const std::string& path, Dro& dro, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | f[at + i];
    return v;
  };
  // "DBRAWOPL", version 2.0, pairs, length in ms, hardware, format, compression, the codes
  // of the short and the long delay, and the code map's length; then the map.
  const size_t header = 26;
  if (f.size() < header || std::memcmp(f.data(), "DBRAWOPL", 8) != 0 || le(8, 2) != 2 ||
      le(10, 2) != 0) {
    error = path + ": not a version 2.0 DRO file";
    return false;
  }
  uint32_t pairs = le(12, 4);
  dro.length_ms = le(16, 4);
  uint8_t short_delay = f[23], long_delay = f[24], map_size = f[25];
  if (f[21] != 0 || f[22] != 0) {
    error = path + ": an interleaved or compressed DRO file";
    return false;
  }
  size_t data = header + map_size;
  // Checked before the loop, so that no pair is read past the end of the file.
  if (f.size() < data + (size_t)pairs * 2) {
    error = path + ": cut short";
    return false;
  }
  const uint8_t* map = &f[header];
  for (uint32_t i = 0; i < pairs; ++i) {
    uint8_t code = f[data + 2 * i], value = f[data + 2 * i + 1];
    if (code == short_delay || code == long_delay) continue;
    // Bit 7 picks the chip and the rest indexes the map: code 85h is entry 5, for the second chip.
    if ((code & 0x7F) >= map_size) {
      error = path + ": a register code outside its map";
      return false;
    }
    if (code & 0x80)
      ++dro.second_chip_writes;
    else
      dro.writes.push_back({map[code], value});
  }
  return true;
}

}  // namespace dosbox
