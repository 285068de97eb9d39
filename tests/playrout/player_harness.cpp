/*
 * Runs a body on the emulated machine while a trace hook copies accesses to ports 388h and 389h
 * into a Traffic, pairing a data write with the register last selected. The player's variables are
 * globals that outlive a machine, so reset_state puts their starting values back between cases.
 */
#include "tests/playrout/player_harness.h"

#include <array>
#include <cstring>

#include "demo/demo.h"
#include "playrout/playrout.h"
#include "tests/support/machine_run.h"

// The driver's page pair, which the meters draw relative to (the driver is not linked here).
WORD SHOWOFFS = 0;
WORD HIDDENOFFS = 32000;

namespace player_test {
namespace {

const std::array<BYTE, 64> kShippedPositions = [] {
  std::array<BYTE, 64> copy{};
  std::memcpy(copy.data(), POSITIONS, 64);
  return copy;
}();

}  // namespace

Traffic run(pc::Machine& machine, const std::function<void()>& body) {
  Traffic t;
  int reg = -1;
  machine.on_trace = [&](const pc::TraceEvent& e) {
    if (e.where != 0x388 && e.where != 0x389) return;
    t.events.push_back(e);
    if (e.kind != pc::TraceEvent::kOut) return;
    if (e.where == 0x388) reg = static_cast<int>(e.value);
    // A data write before the first register select has no register to pair with, so it stays in
    // events alone.
    if (e.where == 0x389 && reg >= 0)
      t.writes.push_back({static_cast<uint8_t>(reg), static_cast<uint8_t>(e.value)});
  };
  t.exit_code = test_support::run_on(machine, [&] {
    body();
    DOS_EXIT(0);
  });
  machine.on_trace = nullptr;
  return t;
}

void reset_state() {
  std::memcpy(POSITIONS, kShippedPositions.data(), 64);
  SOUNDTIMER = POS_TOP = POS_EDIT = CURRENT_PATT = CURRENT_POS = EDIT_POS = 0;
  CHANNEL = CINST = 0;
  FRQ_LSB = FRQ_MSB = OCTAVE = 0;
  TEMPBYTE1 = TEMPBYTE2 = 0;
  std::memset(VUMETERS, 0, sizeof VUMETERS);
  VUMETERCOUNT = 0;
  SHOWOFFS = 0;
  HIDDENOFFS = 32000;
}

}  // namespace player_test
