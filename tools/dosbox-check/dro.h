// DOSBox's raw OPL captures (DRO, version 2.0): the register writes it kept, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dosbox {

struct OplWrite {
  uint8_t reg;
  uint8_t value;
  bool operator==(const OplWrite&) const = default;
};

struct Dro {
  uint32_t length_ms = 0;        // from the header
  std::vector<OplWrite> writes;  // the first chip's, in order; delays are left out
  int second_chip_writes = 0;    // writes to a second chip or the second register bank
};

// Reads the DRO file at `path`. False with a reason in `error` for a file that is not a
// version 2.0 DRO, or that is cut short.
bool read_dro(const std::string& path, Dro& dro, std::string& error);

}  // namespace dosbox
