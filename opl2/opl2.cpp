// The YM3812 itself: operators, envelope generators, channels, rhythm section and timers.
//
// Everything is computed in the chip's own integer terms. An operator's phase is a 19-bit
// accumulator whose top ten bits address one cycle of the waveform; its output comes from
// the log-sine table plus the attenuation (envelope, total level, key scale level and
// tremolo, 9 bits of 3/16 dB) in the same log domain, turned back into a linear 13-bit value
// through the exponent table. The envelope generator steps on the chip's envelope timer, so
// that a rate's steps fall on the same samples as on the chip.
//
// The timing is the chip's own, sample for sample, as a simulation of its die renders it:
// - The chip processes its 18 operator slots in turn within a sample and stores a channel's
//   registers (A0-B8, C0-C8) when it passes that channel's slots: the modulators of channels
//   0-2 take F-number, block and key a sample after their carriers, the feedback of channels
//   0-5 and the connection of channels 0-2 a sample late. Addresses 9-11 reach channels 0-2
//   with both operators a sample late, 14 and 15 channels 0 and 1, 12 and 13 nothing.
// - The carriers of channels 6-8 (bass drum, snare, cymbal) enter the next sample's mix.
// - Every operator works a sample from the state, level and phase it started with: a key-on
//   (the key set while in release) plays its sample unchanged and then starts the attack
//   with the phase at 0 plus one increment; a key-off's sample still steps in the old state;
//   the first sample at level 0 is still attack, the first at the sustain level still decay.
//   The attack makes no step on a key-off's sample, and rates 60-63 attack at once only on
//   a key-on. Levels of 504 and more outside attack snap to 511, and such an operator is left
//   out of the mix (its -1s in negative halves with it), though it still modulates.
// - Two writes to one register within a sample: the chip keeps the last. Key-ons and
//   key-offs are taken from the registers as a sample starts, so this falls out.
#include "opl2/opl2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace opl2 {
namespace {

// ---------------------------------------------------------------- tables built at start-up

// One waveform cycle of 1024 phase steps in the log domain: attenuation in 1/256 of an
// octave in bits 12-0, bit 13 set for the negative half. kSilent plays as exactly 0.
constexpr uint16_t kSilent = 0x1000;
constexpr uint16_t kNegative = 0x2000;

struct Tables {
  std::array<std::array<uint16_t, 1024>, 4> wave;
  std::array<uint16_t, 1024> silent;  // plays 0 at every phase: a muted carrier
  // The noise register's steps over 2^k samples, as a linear map: the register that bit j
  // alone turns into, for each j (see Chip::Impl, noise).
  std::array<std::array<uint32_t, 23>, 64> noise_jump;

  static uint32_t apply(const std::array<uint32_t, 23>& map, uint32_t r) {
    uint32_t x = 0;
    for (int j = 0; j < 23; ++j) x ^= map[j] & (0u - ((r >> j) & 1));
    return x;
  }
  // The exponent table turns a level (waveform attenuation plus the operator's attenuation
  // times 8) back into a linear value: bits 7-0 of the level pick the mantissa, bits 12-8
  // shift it right. `out` holds that result for every level, and in its upper half (the
  // waveform's sign bit) the bitwise inverse of it, -v - 1: the operator's negative half is
  // the one's complement of the positive one, so that even a silent operator puts out -1
  // there. An operator's output is one look-up, whichever way it goes on (the carrier's phase,
  // the feedback sum or the mix).
  std::array<int16_t, 2 * kNegative> out;

  Tables() {
    std::array<uint16_t, 256> logsin;
    for (int i = 0; i < 256; ++i) {
      const double s = std::sin((i + 0.5) * M_PI / 512.0);
      logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
    }
    std::array<int, 256> exp;
    for (int i = 0; i < 256; ++i) {
      const int rom = static_cast<int>(std::lround((std::exp2((255 - i) / 256.0) - 1.0) * 1024.0));
      exp[i] = (rom | 0x400) << 1;
    }
    for (int level = 0; level < kNegative; ++level) {
      const int v = (level >> 8) < 16 ? exp[level & 0xFF] >> (level >> 8) : 0;
      out[level] = static_cast<int16_t>(v);
      out[kNegative + level] = static_cast<int16_t>(~v);
    }
    silent.fill(kSilent);
    for (int j = 0; j < 23; ++j) {
      uint32_t r = 1u << j;
      for (int i = 0; i < 18; ++i) r = ((r << 1) | (((r >> 22) ^ (r >> 8)) & 1)) & 0x7FFFFF;
      noise_jump[0][j] = r;
    }
    for (int k = 1; k < 64; ++k) {
      for (int j = 0; j < 23; ++j)
        noise_jump[k][j] = apply(noise_jump[k - 1], noise_jump[k - 1][j]);
    }
    for (int p = 0; p < 1024; ++p) {
      const int q = p & 0xFF;
      const bool second_quarter = p & 0x100;
      const bool negative = p & 0x200;
      const uint16_t sine = logsin[second_quarter ? 255 - q : q];
      wave[0][p] = sine | (negative ? kNegative : 0);     // sine
      wave[1][p] = negative ? kSilent : sine;             // half sine
      wave[2][p] = sine;                                  // rectified sine
      wave[3][p] = second_quarter ? kSilent : logsin[q];  // rising quarters only
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// ---------------------------------------------------------------- data sheet tables

// Frequency multiplier, doubled: MULT 0 is one half.
constexpr std::array<uint8_t, 16> kMultX2 = {1,  2,  4,  6,  8,  10, 12, 14,
                                             16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level at block 8 by F-number bits 9-6, in 0.75 dB; each block lower takes 6 dB.
constexpr std::array<uint8_t, 16> kKslTable = {0,  32, 40, 45, 48, 51, 53, 55,
                                               56, 58, 59, 60, 61, 62, 63, 64};
// KSL field 0..3: none, 3 dB/octave, 1.5 dB/octave, 6 dB/octave (as a right shift).
constexpr std::array<uint8_t, 4> kKslShift = {8, 1, 2, 0};

// ---------------------------------------------------------------- the envelope generator

// The envelope timer is an 18-bit count of sample pairs, T = (n + 1) >> 1 at sample n. Its
// carry out is lost: after 2^18 - 1 it shows 0 and then goes on at 2, so every cycle after
// the first is one count short. The generator reads it as the clock c = 2 T' + (n & 1), T'
// being the count shown.
constexpr uint32_t kEgTimerBits = 18;
constexpr uint64_t kEgTimerCycle = (uint64_t{1} << kEgTimerBits) - 1;

inline uint32_t eg_timer_shown(uint64_t t) {
  if (t < (uint64_t{1} << kEgTimerBits)) return static_cast<uint32_t>(t);
  const uint32_t p = static_cast<uint32_t>((t - (uint64_t{1} << kEgTimerBits)) % kEgTimerCycle);
  return p ? p + 1 : 0;
}

// The count shown after `shown`, the timer having reached t.
inline uint32_t next_shown(uint32_t shown, uint64_t t) {
  if (shown == (1u << kEgTimerBits) - 1) return 0;
  if (shown == 0 && t > (uint64_t{1} << kEgTimerBits)) return 2;
  return shown + 1;
}

inline uint32_t eg_clock(uint64_t n) {
  return (eg_timer_shown((n + 1) >> 1) << 1) | static_cast<uint32_t>(n & 1);
}

// Which of eight consecutive steps of a slow rate (4-47) happen, by the rate's two low bits.
constexpr std::array<uint8_t, 4> kEgPattern = {0b10101010, 0b10111010, 0b11101110, 0b11111110};
// Rates 48-59 step on every sample, with a "high" step when this pattern's bit (T & 3) is set.
constexpr std::array<uint8_t, 4> kEgHigh = {0b0000, 0b0001, 0b0101, 0b0111};

// The steps of the envelope level that rate `rate` makes at clock c. Rates 4-47 step only on
// even samples, on which the low 11 - rate / 4 bits of T are 0, as the pattern says: one
// step, on average 2^(rate/4 - 13) x (4 + rate%4) / 4 a sample. Rates 48-59 step on every
// sample: rate / 4 = 12 by 1 on an even sample or a high one, 13 by 2 on a high step and 1
// otherwise, 14 by 4 and 2. Rates 60-63 step by 4 on every sample.
constexpr int eg_steps(int rate, uint32_t c) {
  const int hi = rate >> 2;
  const int lo = rate & 3;
  if (hi == 0) return 0;
  if (hi < 12) {
    const int s = 12 - hi;
    if (c & ((1u << s) - 1)) return 0;
    return (kEgPattern[lo] >> ((c >> s) & 7)) & 1;
  }
  if (hi == 15) return 4;
  const bool high = (kEgHigh[lo] >> ((c >> 1) & 3)) & 1;
  if (hi == 12) return high || !(c & 1);
  return (high ? 2 : 1) << (hi - 13);
}

// The clock bits that must be 0 for a rate to step at all (see eg_steps).
constexpr uint32_t eg_rate_mask(int rate) {
  const int hi = rate >> 2;
  if (hi == 0) return ~0u;
  if (hi < 12) return (1u << (12 - hi)) - 1;
  return 0;
}

enum EgState : uint8_t { kAttack, kDecay, kSustain, kRelease };

constexpr int kMaxAtt = 511;
constexpr int kMuteAtt = 504;  // from here on, outside attack, the level snaps to 511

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

// Rhythm mode operators.
constexpr int kBassDrumMod = 12, kHiHat = 13, kTomTom = 14, kBassDrumCar = 15, kSnare = 16,
              kCymbal = 17;

struct Op {
  // register fields
  bool vib = false, egt = false, ksr = false;
  int am_mask = 0;  // all ones with tremolo on
  uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
  // the channel's F-number, block and key as this operator's slot has taken them
  uint16_t fnum = 0;
  uint8_t block = 0;
  uint8_t key = 0;  // bit 0 channel key-on, bit 1 rhythm key-on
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

// The DAC's step for a 16-bit sample (see opl2.h). The bits beside the sign (x itself when
// positive, -x - 1 when negative) from bit 9 up, smeared down, are the mask of the s bits
// that the mantissa drops, 2^s - 1; the level is the step's start plus half a step. In
// 16-bit shifts and masks only, so that a loop over a chunk runs as vector code.
inline int16_t quantise(int16_t x) {
  int low = static_cast<uint16_t>(x ^ (x >> 15)) >> 9;
  low |= low >> 1;
  low |= low >> 2;
  low |= low >> 4;
  return static_cast<int16_t>((x & ~low) | ((low + 1) >> 1));
}

}  // namespace

int16_t dac(int32_t mix) {
  return quantise(static_cast<int16_t>(std::clamp(mix, -32768, 32767)));
}

struct Chip::Impl {
  const Tables& t = tables();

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

  std::vector<Pending> pending;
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

  void reset() {
    op = {};
    ch = {};
    wse = nts = csm = dam = dvb = rhythm = false;
    noise = noise_after_reset();
    noise_behind = 0;
    pos = 0;
    late_sync = 0;
    late_carrier = 0;
    late6 = late78 = 0;
    cymbal_phase_before = 0;
    rhythm_before = false;
    pending.clear();
    pending_head = 0;
    last_write = 0;
    timer = {};
    timer[0].period = 4;
    timer[1].period = 16;
    timer_time = 0;
    csm_preset = 0;
    csm_next = kNever;
    csm_load = kNever;
    csm_keyed = false;
    for (int i = 0; i < 18; ++i) update_op(i);
  }

  // ---------------------------------------------------------------- timers

  void advance_timers(uint64_t when) {
    if (when <= timer_time) return;
    for (Timer& tm : timer) {
      if (!tm.running) continue;
      uint64_t ticks = when / tm.period - timer_time / tm.period;
      const uint64_t to_overflow = 256u - tm.count;
      if (ticks < to_overflow) {
        tm.count = static_cast<uint16_t>(tm.count + ticks);
        continue;
      }
      ticks -= to_overflow;
      if (!tm.masked) tm.flag = true;
      const uint64_t cycle = 256u - tm.preset;
      tm.count = static_cast<uint16_t>(tm.preset + ticks % cycle);
    }
    timer_time = when;
  }

  void write_timer_control(uint8_t v) {
    if (v & 0x80) {
      timer[0].flag = timer[1].flag = false;
      return;
    }
    timer[0].masked = v & 0x40;
    timer[1].masked = v & 0x20;
    for (int i = 0; i < 2; ++i) {
      const bool start = v & (1 << i);
      if (start && !timer[i].running) timer[i].count = timer[i].preset;
      timer[i].running = start;
    }
  }

  uint8_t status() const {
    const bool t1 = timer[0].flag, t2 = timer[1].flag;
    return static_cast<uint8_t>(((t1 || t2) ? 0x80 : 0) | (t1 ? 0x40 : 0) | (t2 ? 0x20 : 0) | 0x06);
  }

  // ---------------------------------------------------------------- noise

  // A 23-bit register shifting up; the new bit is bit 22 xor bit 8 (1 while the register is
  // all zero). It steps once per operator slot, 18 times a sample. k <= 9 steps at once: the
  // new bits come from bits that are in the register already.
  static uint32_t noise_steps(uint32_t r, int k) {
    const uint32_t bits = ((r >> (23 - k)) ^ (r >> (9 - k))) & ((1u << k) - 1);
    return ((r << k) | bits) & 0x7FFFFF;
  }
  static uint32_t noise_after_reset() {
    uint32_t r = 0;
    for (int i = 0; i < 87; ++i) r = r ? noise_steps(r, 1) : 1;
    return r;
  }
  // Only the rhythm section reads the register, so its steps are made when it does, a
  // sample's or a power of two samples' worth at a time. From reset on the register is never
  // all zero, and the steps are a linear map.
  void catch_up_noise() {
    if (noise_behind == 1) {
      noise = noise_steps(noise_steps(noise, 9), 9);
    } else {
      for (int k = 0; k < 64 && noise_behind >> k; ++k) {
        if (noise_behind >> k & 1) noise = Tables::apply(t.noise_jump[k], noise);
      }
    }
    noise_behind = 0;
  }

  // ---------------------------------------------------------------- registers

  static uint8_t rate(uint8_t r, int ksr_offset) {
    return r ? static_cast<uint8_t>(std::min(63, 4 * r + ksr_offset)) : 0;
  }

  static int cur_rate(const Op& o) {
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
  static void refresh(Op& o) {
    const bool attack = o.state == kAttack;
    o.heard = (o.env >= kMuteAtt && !attack) ? 0 : -1;
    const bool due = attack ? o.env == 0
                            : ((o.state == kDecay && (o.env >> 4) == o.sl_cmp) ||
                               (o.env >= kMuteAtt && o.env != kMaxAtt));
    o.eg_mask = due ? 0 : eg_rate_mask(cur_rate(o));
  }

  void update_op(int i) {
    Op& o = op[i];
    const int multx2 = kMultX2[o.mult];
    for (int v = 0; v < 8; ++v) {
      int f = o.fnum;
      if (o.vib) {
        const int range = (o.fnum >> 7) & 7;
        int off = (v & 3) == 0 ? 0 : (v & 1) ? range >> 1 : range;
        if (!dvb) off >>= 1;
        f += (v & 4) ? -off : off;
      }
      o.inc[v] = ((static_cast<uint32_t>(f) << o.block) >> 1) * multx2 >> 1;
    }
    int ksl_att = (kKslTable[o.fnum >> 6] << 2) - ((8 - o.block) << 5);
    ksl_att = std::max(ksl_att, 0) >> kKslShift[o.ksl];
    o.base_att = (o.tl << 2) + ksl_att;
    o.sl_cmp = o.sl == 15 ? 31 : o.sl;
    const int kb = (o.block << 1) | ((o.fnum >> (nts ? 8 : 9)) & 1);
    const int ksr_offset = o.ksr ? kb : kb >> 2;
    o.ar_rate = rate(o.ar, ksr_offset);
    o.dr_rate = rate(o.dr, ksr_offset);
    o.rr_rate = rate(o.rr, ksr_offset);
    o.wave = t.wave[o.ws].data();
    refresh(o);
  }

  // An operator takes its channel's F-number, block and key.
  void take_channel(int i, const Channel& c) {
    Op& o = op[i];
    o.fnum = c.fnum;
    o.block = c.block;
    o.key = static_cast<uint8_t>((o.key & ~1) | (c.key ? 1 : 0));
    update_op(i);
  }

  // The parts of channel registers written in the previous sample that reach their slots
  // only now.
  void apply_late() {
    for (int c = 0; c < 9; ++c) {
      if (!(late_sync >> c & 1)) continue;
      if (late_carrier >> c & 1) take_channel(mod_op(c) + 3, ch[c]);
      if (c < 3) {
        take_channel(mod_op(c), ch[c]);
        ch[c].additive_used = ch[c].additive;
      }
      ch[c].fb_used = ch[c].fb;
    }
    late_sync = 0;
    late_carrier = 0;
  }

  // The channel that channel register address a (the register's low four bits) reaches:
  // 0-8 their own; 9-11 reach channels 0-2 a sample late, and 14 and 15 channels 0 and 1
  // as 0 and 1 do; 12 and 13 reach none.
  static int channel_of(int a) {
    if (a <= 8) return a;
    if (a <= 11) return a - 9;
    if (a >= 14) return a - 14;
    return -1;
  }

  void apply(uint8_t reg, uint8_t v) {
    const int slot = reg & 0x1F;
    switch (reg & 0xE0) {
      case 0x00:
        if (reg == 0x02) {
          csm_preset = v;
        } else if (reg == 0x04) {
          if (!(v & 0x80)) {
            const bool start = v & 1;
            // The count is loaded with the preset a sample after the start (which keys the
            // channels too) and counts on the samples where the 80 us clock ticks, multiples
            // of 4, from the first one at least two samples after the start: it overflows
            // 256 - preset counts later.
            if (!start) {
              csm_next = csm_load = kNever;
            } else if (csm_next == kNever) {
              csm_next = ((pos + 5) / 4 + 255 - csm_preset) * 4;
              csm_load = pos + 1;
            }
          }
        } else if (reg == 0x01) {
          wse = v & 0x20;
        } else if (reg == 0x08) {
          csm = v & 0x80;
          nts = v & 0x40;
          for (int i = 0; i < 18; ++i) update_op(i);
        }
        return;
      case 0x20:
      case 0x40:
      case 0x60:
      case 0x80:
      case 0xE0: {
        const int i = slot_to_op(slot);
        if (i < 0) return;
        Op& o = op[i];
        switch (reg & 0xE0) {
          case 0x20:
            o.am_mask = (v & 0x80) ? -1 : 0;
            o.vib = v & 0x40;
            o.egt = v & 0x20;
            o.ksr = v & 0x10;
            o.mult = v & 0x0F;
            break;
          case 0x40:
            o.ksl = v >> 6;
            o.tl = v & 0x3F;
            break;
          case 0x60:
            o.ar = v >> 4;
            o.dr = v & 0x0F;
            break;
          case 0x80:
            o.sl = v >> 4;
            o.rr = v & 0x0F;
            break;
          default:
            // Waveform select takes writes only while 01h bit 5 is set.
            if (!wse) return;
            o.ws = v & 3;
            break;
        }
        update_op(i);
        return;
      }
      case 0xA0: {
        if (reg == 0xBD) {
          write_rhythm(v);
          return;
        }
        const int a = reg & 0x0F;
        const int n = channel_of(a);
        if (n < 0) return;
        Channel& c = ch[n];
        if (reg < 0xB0) {
          c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | v);
        } else {
          c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | ((v & 3) << 8));
          c.block = (v >> 2) & 7;
          c.key = v & 0x20;
        }
        if (a >= 9 && a <= 11) {
          // Stored after the channel's carrier has gone by: both operators take it next.
          late_sync |= static_cast<uint16_t>(1 << n);
          late_carrier |= static_cast<uint16_t>(1 << n);
          return;
        }
        take_channel(mod_op(n) + 3, c);
        if (n < 3) {
          late_sync |= static_cast<uint16_t>(1 << n);
        } else {
          take_channel(mod_op(n), c);
        }
        return;
      }
      case 0xC0: {
        const int n = (reg & 0x1F) < 16 ? channel_of(reg & 0x0F) : -1;
        if (n < 0) return;
        ch[n].fb = (v >> 1) & 7;
        ch[n].additive = v & 1;
        if (n >= 3) ch[n].additive_used = ch[n].additive;
        if (n >= 6) {
          ch[n].fb_used = ch[n].fb;
        } else {
          late_sync |= static_cast<uint16_t>(1 << n);
        }
        return;
      }
      default:
        return;
    }
  }

  void write_rhythm(uint8_t v) {
    const bool new_dvb = v & 0x40;
    dam = v & 0x80;
    if (new_dvb != dvb) {
      dvb = new_dvb;
      for (int i = 0; i < 18; ++i) update_op(i);
    }
    rhythm = v & 0x20;
    const auto set = [&](int i, bool on) {
      op[i].key = static_cast<uint8_t>((op[i].key & ~2) | (rhythm && on ? 2 : 0));
    };
    set(kBassDrumMod, v & 0x10);
    set(kBassDrumCar, v & 0x10);
    set(kSnare, v & 0x08);
    set(kTomTom, v & 0x04);
    set(kCymbal, v & 0x02);
    set(kHiHat, v & 0x01);
  }

  // Composite sine mode's key-on of every operator, for the sample of timer 1's overflow.
  void csm_key(bool on) {
    csm_keyed = on;
    for (Op& o : op) o.key = static_cast<uint8_t>(on ? (o.key | 4) : (o.key & ~4));
  }

  // ---------------------------------------------------------------- synthesis

  // Tremolo: a triangle 0, 1, ..., 105, 104, ..., 1 of 210 steps, one every 64 samples,
  // stepping where n = 61 mod 64; vibrato: 8 positions, one every 1024 samples.
  static int tremolo_position(uint64_t n) { return static_cast<int>(((n + 3) >> 6) % 210); }
  int tremolo_of(int tp) const { return (tp <= 105 ? tp : 210 - tp) >> (dam ? 2 : 4); }
  static int vibrato_at(uint64_t n) { return static_cast<int>(((n + 4) >> 10) & 7); }

  // One sample's look at the envelope (no key event in it): the step at clock c from the
  // state and level the sample started with, and a change of state, which holds from the
  // next sample on.
  static void eg_step(Op& o, uint32_t c) { eg_step(o, c, cur_rate(o)); }
  static void eg_step(Op& o, uint32_t c, int rate) {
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

  // The end of a sample for operator o: envelope and phase. A key-on (the key set while in
  // release) has played the old level and phase; it starts the attack (at once at rates of
  // 60 and more) with the phase at 0 plus one increment. A key-off steps in the old state;
  // release starts with the next sample.
  static void advance(Op& o, int v, uint32_t c, bool key_on) {
    if (key_on) {
      if (o.ar_rate >= 60) o.env = 0;
      o.state = kAttack;
      o.phase = o.inc[v];
      refresh(o);
      return;
    }
    const bool key_off = !o.key && o.state != kRelease;
    eg_step(o, c, key_off && o.state == kAttack ? 0 : cur_rate(o));
    o.phase += o.inc[v];
    if (key_off) {
      o.state = kRelease;
      refresh(o);
    }
  }

  int op_out(const Op& o, uint32_t phase, int trem) const {
    const int att = std::min(o.env + o.base_att + (trem & o.am_mask), kMaxAtt);
    // The level stays below 0x1000 + 511 * 8 < kNegative: it never reaches the sign bit.
    return t.out[o.wave[phase & 0x3FF] + (att << 3)];
  }

  // The rhythm section's operators for one sample (channels 6-8 in rhythm mode): what they
  // put into this sample's mix; the bass drum's late part (doubled now) and the snare's and
  // cymbal's (doubled when mixed) go to late6 and late78. `on` flags key-ons.
  int rhythm_sample(int trem, int v, uint32_t c, const bool* on) {
    Op& bm = op[kBassDrumMod];
    Op& bc = op[kBassDrumCar];
    Op& hh = op[kHiHat];
    Op& tt = op[kTomTom];
    Op& sd = op[kSnare];
    Op& cy = op[kCymbal];
    const auto heard = [&](const Op& o, int i) { return on && on[i] ? -1 : o.heard; };
    const Channel& c6 = ch[6];
    const int fbm = c6.fb_used ? (bm.out1 + bm.out2) >> (9 - c6.fb_used) : 0;
    const int mo = op_out(bm, (bm.phase >> 9) + fbm, trem);
    bm.out2 = bm.out1;
    bm.out1 = mo;
    const int bd = op_out(bc, (bc.phase >> 9) + (c6.additive_used ? 0 : mo), trem);

    const uint32_t p13 = (hh.phase >> 9) & 0x3FF;
    const uint32_t p17 = (cy.phase >> 9) & 0x3FF;
    const uint32_t p17b = cymbal_phase_before;
    catch_up_noise();
    const uint32_t nh = (noise >> 22) & 1;
    const uint32_t ns = (noise >> 19) & 1;
    const uint32_t rm_h =
        (((p13 >> 2) ^ (p13 >> 7)) | ((p13 >> 3) ^ (p17b >> 5)) | ((p17b >> 3) ^ (p17b >> 5))) & 1;
    const uint32_t hh_phase = (rm_h << 9) | ((rm_h ^ nh) ? 0xD0 : 0x34);
    const uint32_t b8 = (p13 >> 8) & 1;
    const uint32_t sd_phase = (b8 << 9) | ((b8 ^ ns) << 8);
    const uint32_t rm_c =
        (((p13 >> 2) ^ (p13 >> 7)) | ((p13 >> 3) ^ (p17 >> 5)) | ((p17 >> 3) ^ (p17 >> 5))) & 1;
    const uint32_t cy_phase = (rm_c << 9) | 0x100;

    const int now = (op_out(hh, hh_phase, trem) & heard(hh, kHiHat)) +
                    (op_out(tt, tt.phase >> 9, trem) & heard(tt, kTomTom));
    late6 = 2 * (bd & heard(bc, kBassDrumCar));
    late78 = (op_out(sd, sd_phase, trem) & heard(sd, kSnare)) +
             (op_out(cy, cy_phase, trem) & heard(cy, kCymbal));
    cymbal_phase_before = p17;
    for (int i = 12; i < 18; ++i) advance(op[i], v, c, on && on[i]);
    return 2 * now;
  }

  // One sample of the whole chip, as the rules say, key-ons and key-offs included.
  int32_t sample_general() {
    const uint64_t n = pos;
    const int trem = tremolo_of(tremolo_position(n));
    const int v = vibrato_at(n);
    const uint32_t c = eg_clock(n);
    if (rhythm && !rhythm_before) cymbal_phase_before = (op[0].phase >> 9) & 0x3FF;
    std::array<bool, 18> on;
    for (int i = 0; i < 18; ++i) on[i] = op[i].key && op[i].state == kRelease;
    const auto heard = [&](int i) { return on[i] ? -1 : op[i].heard; };
    int32_t mix = late6 + late78 * (rhythm ? 2 : 1);
    int new6 = 0, new78 = 0;
    const int melodic = rhythm ? 6 : 9;
    for (int k = 0; k < melodic; ++k) {
      const int mi = mod_op(k), ki = mi + 3;
      Op& m = op[mi];
      Op& car = op[ki];
      const Channel& cc = ch[k];
      const int fbm = cc.fb_used ? (m.out1 + m.out2) >> (9 - cc.fb_used) : 0;
      const int mo = op_out(m, (m.phase >> 9) + fbm, trem);
      m.out2 = m.out1;
      m.out1 = mo;
      const int co = op_out(car, (car.phase >> 9) + (cc.additive_used ? 0 : mo), trem) & heard(ki);
      if (k == 6) {
        new6 = co;
      } else if (k > 6) {
        new78 += co;
      } else {
        mix += co;
      }
      if (cc.additive_used) mix += mo & heard(mi);
      advance(m, v, c, on[mi]);
      advance(car, v, c, on[ki]);
    }
    if (rhythm) {
      mix += rhythm_sample(trem, v, c, on.data());
    } else {
      late6 = new6;
      late78 = new78;
    }
    rhythm_before = rhythm;
    ++noise_behind;
    ++pos;
    return mix;
  }

  // ---------------------------------------------------------------- the fast path

  // Samples without a key event, register write or late register in them, in chunks: the
  // melodic channels side by side (one sample of every channel before the next sample, so
  // that their independent chains of table look-ups overlap in the processor), each
  // channel's moving parts in a lane of its own. Vibrato and tremolo positions hold for runs
  // of samples, within which the operators' increments and attenuation offsets are taken
  // once. The envelope is looked at only where it can change (eg_mask); it then does what
  // the general path does. Channels 6-8's carriers land in the next sample's slot of the
  // mix.
  struct Lane {
    Op* m;
    Op* k;
    int fb_shift;  // feedback: (last two outputs) >> fb_shift, masked by fb_mask
    int fb_mask;
    int fm_mask;   // all ones in FM connection: the modulator's output moves the carrier
    int add_mask;  // all ones in additive connection: the modulator's output is heard
    const uint16_t* m_wave;
    const uint16_t* k_wave;  // the silent wave while the carrier is muted
    uint32_t m_phase, k_phase;
    int out1, out2;
    int m_env, k_env;
    int m_mix;  // all ones where the modulator is heard: additive and not muted
    uint32_t m_eg_mask, k_eg_mask;
    // for the current run of samples
    uint32_t m_inc, k_inc;
    int m_att, k_att;  // total level, key scale level and tremolo
  };

  // A channel whose operators are both inert puts nothing into the mix: only the phases
  // move, and the modulator's last two outputs (0, or -1 in a sine's negative half) are
  // kept for its feedback. `runs` counts the chunk's samples at each vibrato position.
  void skip_channel(int c, size_t n, const uint8_t* vp, const std::array<uint32_t, 8>& runs) {
    Op& m = op[mod_op(c)];
    Op& k = op[mod_op(c) + 3];
    const int fb = ch[c].fb_used;
    const int16_t* out = t.out.data();
    const int full = kMaxAtt << 3;
    uint32_t dm = 0, dk = 0;
    for (int v = 0; v < 8; ++v) {
      dm += runs[v] * m.inc[v];
      dk += runs[v] * k.inc[v];
    }
    k.phase += dk;
    if (fb && m.wave == t.wave[0].data()) {
      uint32_t phase = m.phase;
      int out1 = m.out1, out2 = m.out2;
      for (size_t i = 0; i < n; ++i) {
        const int fbm = (out1 + out2) >> (9 - fb);
        const int mo = out[m.wave[((phase >> 9) + fbm) & 0x3FF] + full];
        out2 = out1;
        out1 = mo;
        phase += m.inc[vp[i]];
      }
      m.out1 = out1;
      m.out2 = out2;
    } else {
      // Without feedback the modulator's output depends on its phase alone.
      const uint32_t last = m.phase + dm - m.inc[vp[n - 1]];
      m.out2 = n >= 2 ? out[m.wave[((last - m.inc[vp[n - 2]]) >> 9) & 0x3FF] + full] : m.out1;
      m.out1 = out[m.wave[(last >> 9) & 0x3FF] + full];
    }
    m.phase += dm;
  }

  void render_melodic(int channels, int32_t* acc, size_t n, const uint8_t* vp, const uint8_t* tr,
                      const uint32_t* ec, int& new6, int& new78) {
    std::array<uint32_t, 8> runs{};
    for (size_t i = 0; i < n; ++i) ++runs[vp[i]];
    const uint16_t* silent = t.silent.data();
    // Lanes in channel order: channels 0-5 mixed in their own sample (the first `now`), then
    // 6 (if `six`), 7, 8 mixed late.
    std::array<Lane, 9> lanes;
    int count = 0, now = 0;
    bool six = false;
    for (int c = 0; c < channels; ++c) {
      Op& m = op[mod_op(c)];
      Op& k = op[mod_op(c) + 3];
      if (m.inert() && k.inert()) {
        skip_channel(c, n, vp, runs);
        continue;
      }
      if (c < 6) ++now;
      if (c == 6) six = true;
      const Channel& cc = ch[c];
      Lane& l = lanes[count++];
      l.m = &m;
      l.k = &k;
      l.fb_shift = 9 - cc.fb_used;
      l.fb_mask = cc.fb_used ? -1 : 0;
      l.fm_mask = cc.additive_used ? 0 : -1;
      l.add_mask = cc.additive_used ? -1 : 0;
      l.m_wave = m.wave;
      l.k_wave = k.heard ? k.wave : silent;
      l.m_phase = m.phase;
      l.k_phase = k.phase;
      l.out1 = m.out1;
      l.out2 = m.out2;
      l.m_env = m.env;
      l.k_env = k.env;
      l.m_mix = l.add_mask & m.heard;
      l.m_eg_mask = m.eg_mask;
      l.k_eg_mask = k.eg_mask;
    }
    const int16_t* out = t.out.data();
    // One sample of a lane at clock c: adds the modulator's output where it is heard to
    // `sum` and gives the carrier's output as mixed (0 while muted).
    const auto step = [out, silent](Lane& l, uint32_t c, int& sum) {
      // The level stays below 0x1000 + 511 * 8 < kNegative: it never reaches the sign.
      const int fbm = ((l.out1 + l.out2) >> l.fb_shift) & l.fb_mask;
      const int m_level = std::min(l.m_env + l.m_att, kMaxAtt) << 3;
      const int mo = out[l.m_wave[((l.m_phase >> 9) + fbm) & 0x3FF] + m_level];
      l.out2 = l.out1;
      l.out1 = mo;
      const int k_level = std::min(l.k_env + l.k_att, kMaxAtt) << 3;
      const int co = out[l.k_wave[((l.k_phase >> 9) + (mo & l.fm_mask)) & 0x3FF] + k_level];
      sum += mo & l.m_mix;
      l.m_phase += l.m_inc;
      l.k_phase += l.k_inc;
      if (!(c & l.m_eg_mask)) {
        Op& m = *l.m;
        m.env = l.m_env;
        eg_step(m, c);
        l.m_env = m.env;
        l.m_eg_mask = m.eg_mask;
        l.m_mix = l.add_mask & m.heard;
      }
      if (!(c & l.k_eg_mask)) {
        Op& k = *l.k;
        k.env = l.k_env;
        eg_step(k, c);
        l.k_env = k.env;
        l.k_eg_mask = k.eg_mask;
        l.k_wave = k.heard ? k.wave : silent;
      }
      return co;
    };
    int last_late = 0, last6 = 0;
    for (size_t i0 = 0; count > 0 && i0 < n;) {
      size_t i1 = i0 + 1;
      while (i1 < n && tr[i1] == tr[i0] && vp[i1] == vp[i0]) ++i1;
      const int trem = tr[i0];
      const int v = vp[i0];
      for (int j = 0; j < count; ++j) {
        Lane& l = lanes[j];
        l.m_inc = l.m->inc[v];
        l.k_inc = l.k->inc[v];
        l.m_att = l.m->base_att + (trem & l.m->am_mask);
        l.k_att = l.k->base_att + (trem & l.k->am_mask);
      }
      if (now == count) {
        for (size_t i = i0; i < i1; ++i) {
          int sum = 0;
          for (int j = 0; j < count; ++j) {
            const int co = step(lanes[j], ec[i], sum);
            sum += co;
          }
          acc[i] += sum;
        }
      } else {
        for (size_t i = i0; i < i1; ++i) {
          int sum = 0;
          for (int j = 0; j < now; ++j) {
            const int co = step(lanes[j], ec[i], sum);
            sum += co;
          }
          last6 = six ? step(lanes[now], ec[i], sum) : 0;
          int late = last6;
          for (int j = six ? now + 1 : now; j < count; ++j) late += step(lanes[j], ec[i], sum);
          acc[i] += sum;
          acc[i + 1] += late;
          last_late = late;
        }
      }
      i0 = i1;
    }
    for (int j = 0; j < count; ++j) {
      const Lane& l = lanes[j];
      l.m->phase = l.m_phase;
      l.k->phase = l.k_phase;
      l.m->out1 = l.out1;
      l.m->out2 = l.out2;
      l.m->env = l.m_env;
      l.k->env = l.k_env;
    }
    new6 = last6;
    new78 = last_late - last6;
  }

  void render_fast(int16_t* out, size_t n) {
    std::array<int32_t, kChunk + 1> acc{};
    std::array<uint8_t, kChunk> vp, tr;
    std::array<uint32_t, kChunk> ec;
    // The tremolo's triangle moves where n = 61 mod 64, the envelope timer on odd samples.
    int tp = tremolo_position(pos);
    uint32_t shown = eg_timer_shown((pos + 1) >> 1);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t c = pos + i;
      if (i != 0) {
        if ((c & 63) == 61 && ++tp == 210) tp = 0;
        if (c & 1) shown = next_shown(shown, (c + 1) >> 1);
      }
      vp[i] = static_cast<uint8_t>(vibrato_at(c));
      tr[i] = static_cast<uint8_t>(tremolo_of(tp));
      ec[i] = (shown << 1) | static_cast<uint32_t>(c & 1);
    }
    acc[0] = late6 + late78 * (rhythm ? 2 : 1);
    int new6 = 0, new78 = 0;
    render_melodic(rhythm ? 6 : 9, acc.data(), n, vp.data(), tr.data(), ec.data(), new6, new78);
    if (rhythm) {
      for (size_t i = 0; i < n; ++i) {
        acc[i] += rhythm_sample(tr[i], vp[i], ec[i], nullptr);
        acc[i + 1] += late6 + 2 * late78;
        ++noise_behind;
      }
    } else {
      late6 = new6;
      late78 = new78;
      noise_behind += n;
    }
    for (size_t i = 0; i < n; ++i) out[i] = dac(acc[i]);
    rhythm_before = rhythm;
    pos += n;
  }

  // Whether an operator's key has changed against its state: a key-on or a key-off is due.
  bool key_event() const {
    for (const Op& o : op) {
      if ((o.key != 0) == (o.state == kRelease)) return true;
    }
    return false;
  }

  void render(int16_t* out, size_t n) {
    while (n > 0) {
      bool events = late_sync != 0;
      if (late_sync) apply_late();
      bool wrote = false;
      while (pending_head < pending.size() && pending[pending_head].when <= pos) {
        apply(pending[pending_head].reg, pending[pending_head].value);
        ++pending_head;
        wrote = true;
      }
      if (pending_head == pending.size()) {
        pending.clear();
        pending_head = 0;
      }
      // Writes that change no key and reach no slot late leave the sample to the fast path.
      if (wrote) events = events || late_sync != 0 || key_event() || (rhythm && !rhythm_before);
      if (csm_keyed) {
        csm_key(false);
        events = true;
      }
      if (pos == csm_next || pos == csm_load) {
        if (pos == csm_next) csm_next += uint64_t{256u - csm_preset} * 4;
        if (pos == csm_load) csm_load = kNever;
        if (csm) {
          csm_key(true);
          events = true;
        }
      }
      if (events) {
        // The sample of a write: key-ons and key-offs, and the registers that reach the
        // modulators of channels 0-2 one sample later.
        *out++ = dac(sample_general());
        --n;
        continue;
      }
      size_t chunk = std::min(n, kChunk);
      if (pending_head < pending.size()) {
        chunk = static_cast<size_t>(std::min<uint64_t>(chunk, pending[pending_head].when - pos));
      }
      chunk = static_cast<size_t>(std::min<uint64_t>({chunk, csm_next - pos, csm_load - pos}));
      render_fast(out, chunk);
      out += chunk;
      n -= chunk;
    }
  }

  void write(uint64_t when, uint8_t reg, uint8_t v) {
    when = std::max({when, pos, last_write});
    last_write = when;
    if (reg >= 0x02 && reg <= 0x04) {
      advance_timers(when);
      if (reg == 0x04) {
        write_timer_control(v);
      } else {
        timer[reg - 2].preset = v;
      }
      if (reg == 0x03) return;
    }
    pending.push_back({when, reg, v});
  }
};

Chip::Chip() : impl_(std::make_unique<Impl>()) {
  impl_->reset();
}
Chip::~Chip() = default;

void Chip::reset() {
  impl_->reset();
}

void Chip::write(uint64_t when, uint8_t reg, uint8_t value) {
  impl_->write(when, reg, value);
}

uint8_t Chip::status(uint64_t when) {
  impl_->advance_timers(when);
  return impl_->status();
}

void Chip::render(int16_t* out, size_t n) {
  impl_->render(out, n);
}

uint64_t Chip::position() const {
  return impl_->pos;
}

}  // namespace opl2
