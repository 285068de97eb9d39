// The chip's state behind opl2::Chip: its operators and channels, the rhythm section's and
// the late registers' bookkeeping, the timers, and the writes still to come. Register
// decoding (registers.cpp) and synthesis (opl2.cpp) work on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opl2/clocks.h"
#include "opl2/operator.h"
#include "opl2/opl2.h"
#include "opl2/tables.h"

namespace opl2 {
namespace detail {

// Operator slots in register order (20h+slot ...): 0-5, 8-13, 16-21; -1 where none.
constexpr int slot_to_op(int slot) {
  if (slot >= 22) return -1;
  const int group = slot >> 3;
  const int in = slot & 7;
  return in < 6 ? group * 6 + in : -1;
}
constexpr int mod_op(int ch) {
  return (ch / 3) * 6 + ch % 3;
}

// Channels 6-8's carriers (the bass drum, snare and cymbal in rhythm mode) enter the next
// sample's mix.
constexpr bool mixed_late(int ch) {
  return ch >= 6;
}

// Rhythm mode operators.
constexpr int kBassDrumMod = 12, kHiHat = 13, kTomTom = 14, kBassDrumCar = 15, kSnare = 16,
              kCymbal = 17;

struct Channel {
  uint16_t fnum = 0;
  uint8_t block = 0;
  bool key = false;
  uint8_t fb = 0;
  bool additive = false;
  // feedback and connection as the channel's slots use them
  uint8_t fb_used = 0;
  bool additive_used = false;
};

struct Timer {
  uint8_t preset = 0;
  uint16_t count = 0;
  bool running = false;
  bool masked = false;
  bool flag = false;
  uint32_t period = 4;  // samples per count
};

struct Pending {
  uint64_t when;
  uint8_t reg;
  uint8_t value;
};

constexpr size_t kChunk = 256;

}  // namespace detail

struct Chip::Impl {
  using Op = detail::Op;
  using Channel = detail::Channel;
  using Timer = detail::Timer;

  const detail::Tables& t = detail::tables();

  std::array<Op, 18> op;
  std::array<Channel, 9> ch;
  bool wse = false, nts = false, csm = false;
  bool dam = false, dvb = false, rhythm = false;
  uint32_t noise = 0;
  uint64_t noise_behind = 0;  // samples whose noise steps are still to be made
  uint64_t pos = 0;
  // Channel registers that the modulators of channels 0-2 and the feedback of channels 0-5
  // take one sample after they were written (bit c for channel c).
  uint16_t late_sync = 0;
  uint16_t late_carrier = 0;  // channels whose carriers take their registers late too
  // Channels 6-8's carriers enter the mix one sample late: the bass drum (or channel 6) as
  // mixed already, channels 7 and 8 (snare and cymbal) before rhythm mode doubles them.
  int late6 = 0, late78 = 0;
  // The cymbal's phase of the previous sample, for the hi-hat. In the sample that turns
  // rhythm mode on the hi-hat finds operator 0's phase of that sample there instead.
  uint32_t cymbal_phase_before = 0;
  bool rhythm_before = false;  // rhythm mode in the previous sample

  std::vector<detail::Pending> pending;
  size_t pending_head = 0;
  uint64_t last_write = 0;

  std::array<Timer, 2> timer;
  uint64_t timer_time = 0;
  // Timer 1 once more, as the registers reach the synthesis: in composite sine mode (08h bit
  // 7) its overflow keys every channel on for a sample. csm_next is its next overflow, kNever
  // while the timer is stopped.
  static constexpr uint64_t kNever = ~uint64_t{0};
  uint8_t csm_preset = 0;
  uint64_t csm_next = kNever;
  uint64_t csm_load = kNever;  // the sample after a start, which loads the count
  bool csm_keyed = false;

  void reset();

  // registers.cpp: the timers and the status byte
  void advance_timers(uint64_t when);
  void write_timer_control(uint8_t v);
  uint8_t status() const;
  // registers.cpp: register writes as they reach the operators and channels
  void write(uint64_t when, uint8_t reg, uint8_t v);
  void apply(uint8_t reg, uint8_t v);
  void update_op(int i);
  void take_channel(int i, const Channel& c);
  void apply_late();
  void write_rhythm(uint8_t v);
  void csm_key(bool on);

  // opl2.cpp: synthesis
  int tremolo_at(uint64_t n) const { return detail::tremolo_of(detail::tremolo_position(n), dam); }
  // What the carriers of channels 6-8 left for this sample's mix.
  int late_mix() const { return late6 + late78 * (rhythm ? 2 : 1); }
  int rhythm_sample(int trem, int v, uint32_t c, const bool* on);
  int32_t sample_general();
  void skip_channel(int c, size_t n, const uint8_t* vp, const std::array<uint32_t, 8>& runs);
  void render_melodic(int channels, int32_t* acc, size_t n, const uint8_t* vp, const uint8_t* tr,
                      const uint32_t* ec, int& new6, int& new78);
  void render_fast(int16_t* out, size_t n);
  bool key_event() const;
  void render(int16_t* out, size_t n);
};

}  // namespace opl2
