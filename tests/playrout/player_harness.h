// Runs pieces of the player inside the emulated PC and records what reached the chip ports.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/machine.h"

namespace player_test {

struct RegWrite {
  uint8_t reg;
  uint8_t value;
  bool operator==(const RegWrite&) const = default;
};

struct Traffic {
  std::vector<pc::TraceEvent> events;  // accesses to 388h/389h only
  std::vector<RegWrite> writes;        // register number then value, as the ports saw them
  int exit_code = -1;
};

// Runs `body` as the program on `machine` (it ends with DOS_EXIT(0)).
Traffic run(pc::Machine& machine, const std::function<void()>& body);

// Every player, meter and page-pair variable back to its load value, POSITIONS as shipped.
void reset_state();

}  // namespace player_test
