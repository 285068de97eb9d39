// One operator slot: its registers, what the chip derives from them, its state, and the rules
// it follows in a sample (its output, its phase step, its envelope step, key-on and key-off).
// Every path that renders samples, one at a time or in chunks, calls these.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "opl2/envelope.h"

namespace opl2::detail {

struct Op {
  // register fields
  bool vib = false, egt = false, ksr = false;
  int am_mask = 0;  // all ones with tremolo on
  uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
  // the channel's F-number, block and key as this operator's slot has taken them
  uint16_t fnum = 0;
  uint8_t block = 0;
  uint8_t key = 0;  // bit 0 channel key-on, bit 1 rhythm key-on, bit 2 composite sine mode
  // derived from the registers
  std::array<uint32_t, 8> inc{};  // phase increment at each vibrato position
  int base_att = 0;               // total level plus key scale level
  int sl_cmp = 0;                 // level >> 4 at which decay ends
  uint8_t ar_rate = 0, dr_rate = 0, rr_rate = 0;
  const uint16_t* wave = nullptr;
  // state
  uint32_t phase = 0;
  int env = kMaxAtt;
  EgState state = kRelease;
  int out1 = 0, out2 = 0;  // last two outputs, for feedback
  // derived from the state
  int heard = 0;         // all ones unless muted: level >= 504 outside attack
  uint32_t eg_mask = 0;  // eg_step is due where (clock & eg_mask) == 0

  // At full attenuation with nothing to change before the next key-on or register write.
  bool inert() const {
    return env == kMaxAtt &&
           (state == kRelease || state == kSustain || (state == kDecay && sl_cmp != kMaxAtt >> 4));
  }
};

// ---------------------------------------------------------------- output

// The attenuation an operator adds to its envelope in a sample: total level and key scale
// level, and the tremolo where it is on.
inline int att_offset(const Op& o, int trem) {
  return o.base_att + (trem & o.am_mask);
}

// The top ten bits of a phase, which address the waveform.
inline uint32_t phase_index(uint32_t phase) {
  return phase >> 9;
}

// An operator's output: its waveform at `index` (its phase's index plus any modulation) at
// attenuation `att` (the envelope plus att_offset, 3/16 dB a step, up to 511), through the
// exponent table `exp`. The level stays below 0x1000 + 511 * 8 < kNegative: it never reaches
// the sign bit.
inline int op_output(const int16_t* exp, const uint16_t* wave, uint32_t index, int att) {
  return exp[wave[index & 0x3FF] + (std::min(att, kMaxAtt) << 3)];
}

// The same from an operator's own envelope and offsets, at tremolo `trem`.
inline int op_output(const int16_t* exp, const Op& o, uint32_t index, int trem) {
  return op_output(exp, o.wave, index, o.env + att_offset(o, trem));
}

// A muted operator is left out of the mix: `heard` is all ones while it is heard, else 0.
inline int mixed(int output, int heard) {
  return output & heard;
}
// What `heard` is in a sample: a key-on's sample is heard whatever the level it plays.
inline int heard_in(const Op& o, bool key_on) {
  return key_on ? -1 : o.heard;
}
// A carrier's output goes to the mix only, so a muted one plays `silent`, a wave that gives 0
// at every phase: what mixed() gives, without a mask on every sample.
inline const uint16_t* carrier_wave(const Op& o, int heard, const uint16_t* silent) {
  return heard ? o.wave : silent;
}

// Feedback: the modulator's last two outputs, summed and shifted by the channel's FB field;
// none at 0.
struct Feedback {
  int shift = 9;
  int mask = 0;
};
inline Feedback feedback_of(int fb) {
  return {9 - fb, fb ? -1 : 0};
}

// A modulator's output in a sample: its phase moved by its feedback. Its last two outputs
// move on.
inline int modulator_output(const int16_t* exp, const uint16_t* wave, uint32_t phase, int att,
                            Feedback fb, int& out1, int& out2) {
  const int fbm = ((out1 + out2) >> fb.shift) & fb.mask;
  const int mo = op_output(exp, wave, phase_index(phase) + fbm, att);
  out2 = out1;
  out1 = mo;
  return mo;
}

// The connection: in FM the modulator's output moves the carrier's phase; in additive
// connection it does not, and the modulator is heard beside the carrier.
struct Connection {
  int fm_mask = -1;
  int add_mask = 0;
};
inline Connection connection_of(bool additive) {
  return {additive ? 0 : -1, additive ? -1 : 0};
}
inline int carrier_output(const int16_t* exp, const uint16_t* wave, uint32_t phase, int att, int mo,
                          Connection cn) {
  return op_output(exp, wave, phase_index(phase) + (mo & cn.fm_mask), att);
}

// ---------------------------------------------------------------- phase

// The phase moves on by the increment at the sample's vibrato position (a 19-bit count in
// 32 bits: the waveform reads only bits 18-9).
inline void phase_step(uint32_t& phase, uint32_t inc) {
  phase += inc;
}

// ---------------------------------------------------------------- envelope

inline int cur_rate(const Op& o) {
  switch (o.state) {
    case kAttack:
      return o.ar_rate;
    case kDecay:
      return o.dr_rate;
    case kSustain:
      return o.egt ? 0 : o.rr_rate;
    default:
      return o.rr_rate;
  }
}

// Muting and when the envelope next needs a look: on every sample while a change of state
// or the snap to 511 is due whether or not the rate steps, else on the rate's steps.
inline void refresh(Op& o) {
  const bool attack = o.state == kAttack;
  o.heard = (o.env >= kMuteAtt && !attack) ? 0 : -1;
  const bool due = attack ? o.env == 0
                          : ((o.state == kDecay && (o.env >> 4) == o.sl_cmp) ||
                             (o.env >= kMuteAtt && o.env != kMaxAtt));
  o.eg_mask = due ? 0 : eg_rate_mask(cur_rate(o));
}

// Whether the envelope can change at clock c (see refresh): elsewhere eg_step does nothing.
inline bool eg_due(uint32_t eg_mask, uint32_t c) {
  return !(c & eg_mask);
}

// One sample's look at the envelope (no key event in it): the step at clock c at `rate` from
// the state and level the sample started with, and a change of state, which holds from the
// next sample on.
inline void eg_step(Op& o, uint32_t c, int rate) {
  switch (o.state) {
    case kAttack:
      if (o.env == 0) {
        o.state = kDecay;
      } else if (rate < 60) {
        if (const int k = eg_steps(rate, c)) o.env = std::max(0, o.env + ((~o.env * k) >> 3));
      }
      break;
    case kDecay:
      if ((o.env >> 4) == o.sl_cmp) {
        o.state = kSustain;
      } else if (o.env >= kMuteAtt) {
        o.env = kMaxAtt;
      } else {
        o.env = std::min(kMaxAtt, o.env + eg_steps(rate, c));
      }
      break;
    default:
      if (o.env >= kMuteAtt) {
        o.env = kMaxAtt;
      } else {
        o.env = std::min(kMaxAtt, o.env + eg_steps(rate, c));
      }
      break;
  }
  refresh(o);
}
inline void eg_step(Op& o, uint32_t c) {
  eg_step(o, c, cur_rate(o));
}

// ---------------------------------------------------------------- key-on and key-off

// A key-on: the key set while in release. A key-off: the key clear while not in release.
inline bool key_on(const Op& o) {
  return o.key && o.state == kRelease;
}
inline bool key_off(const Op& o) {
  return !o.key && o.state != kRelease;
}

// The end of a sample for operator o, at vibrato position v and envelope clock c: envelope
// and phase. A key-on (`on`, taken as the sample started) has played the old level and phase;
// it starts the attack (at once at rates of 60 and more) with the phase at 0 plus one
// increment. A key-off steps in the old state, except that an attack makes no step on it;
// release starts with the next sample.
inline void advance(Op& o, int v, uint32_t c, bool on) {
  if (on) {
    if (o.ar_rate >= 60) o.env = 0;
    o.state = kAttack;
    o.phase = 0;
    phase_step(o.phase, o.inc[v]);
    refresh(o);
    return;
  }
  const bool off = key_off(o);
  eg_step(o, c, off && o.state == kAttack ? 0 : cur_rate(o));
  phase_step(o.phase, o.inc[v]);
  if (off) {
    o.state = kRelease;
    refresh(o);
  }
}

}  // namespace opl2::detail
