// The YM3812 itself: operators, envelope generators, channels, rhythm section and timers.
//
// Everything is computed in the chip's own integer terms. An operator's phase is a 19-bit
// accumulator whose top ten bits address one cycle of the waveform; its output comes from
// the log-sine table plus the attenuation (envelope, total level, key scale level and
// tremolo, 9 bits of 3/16 dB) in the same log domain, turned back into a linear 13-bit value
// through the exponent table. The envelope generator steps on the chip's global rate counter,
// so that a rate's steps fall on the same samples as on the chip.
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

// Which of eight consecutive envelope ticks step, by the low two bits of the rate.
constexpr std::array<uint8_t, 4> kEgPattern = {0b10101010, 0b10111010, 0b11101110, 0b11111110};

// The envelope generator's stepping for each of the 64 effective rates, against the global
// sample counter c: nothing happens unless (c & mask) == 0; then bit ((c >> shift) & 7) of
// the pattern says whether it steps, by 1 << mul. The average is 2^(rate/4 - 13) * (4 +
// rate%4) / 4 steps per sample, from rate 4 (one step every 4096 samples) up to rate 59. The
// top rates 60-63 do not go on growing: they step by exactly 4 on every sample (an attack at
// these rates is instant instead, see eg_clock).
struct EgRate {
  uint32_t mask;
  uint8_t shift;
  uint8_t pattern;
  uint8_t mul;
};

constexpr std::array<EgRate, 64> make_eg_rates() {
  std::array<EgRate, 64> r{};
  for (int rate = 0; rate < 64; ++rate) {
    const int hi = rate >> 2;
    const int lo = rate & 3;
    if (hi == 0) {
      r[rate] = {0, 0, 0, 0};
    } else if (hi < 12) {
      const int shift = 12 - hi;
      r[rate] = {(1u << shift) - 1, static_cast<uint8_t>(shift), kEgPattern[lo], 0};
    } else if (hi < 15) {
      r[rate] = {0, 0, kEgPattern[lo], static_cast<uint8_t>(hi - 12)};
    } else {
      r[rate] = {0, 0, 0xFF, 2};
    }
  }
  return r;
}
constexpr std::array<EgRate, 64> kEgRates = make_eg_rates();

enum EgState : uint8_t { kAttack, kDecay, kSustain, kRelease };

constexpr int kMaxAtt = 511;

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
constexpr int op_channel(int op) {
  return (op / 6) * 3 + (op % 6) % 3;
}

// Rhythm mode operators.
constexpr int kBassDrumMod = 12, kHiHat = 13, kTomTom = 14, kBassDrumCar = 15, kSnare = 16,
              kCymbal = 17;

struct Op {
  // register fields
  bool am = false, vib = false, egt = false, ksr = false;
  int am_mask = 0;  // all ones with tremolo on
  uint8_t mult = 0, ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
  // derived from the registers
  std::array<uint32_t, 8> inc{};  // phase increment at each vibrato position
  int base_att = 0;               // total level plus key scale level
  int sl_att = 0;                 // envelope level where decay ends
  uint8_t ar_rate = 0, dr_rate = 0, rr_rate = 0, cur_rate = 0;
  uint32_t eg_mask = 0;  // the current rate's counter mask
  const uint16_t* wave = nullptr;
  bool still = false;  // no phase increment at any vibrato position: the phase stands
  // state
  uint32_t phase = 0;
  int env = kMaxAtt;
  EgState state = kRelease;
  uint8_t key = 0;         // bit 0 channel key-on, bit 1 rhythm key-on
  int out1 = 0, out2 = 0;  // last two outputs, for feedback

  bool idle() const { return state == kRelease && env == kMaxAtt; }
};

struct Channel {
  uint16_t fnum = 0;
  uint8_t block = 0;
  bool key = false;
  uint8_t fb = 0;
  bool additive = false;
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
  uint32_t noise = 1;
  uint64_t pos = 0;

  std::vector<Pending> pending;
  size_t pending_head = 0;
  uint64_t last_write = 0;

  std::array<Timer, 2> timer;
  uint64_t timer_time = 0;

  void reset() {
    op = {};
    ch = {};
    wse = nts = csm = dam = dvb = rhythm = false;
    noise = 1;
    pos = 0;
    pending.clear();
    pending_head = 0;
    last_write = 0;
    timer = {};
    timer[0].period = 4;
    timer[1].period = 16;
    timer_time = 0;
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

  // ---------------------------------------------------------------- registers

  static uint8_t rate(uint8_t r, int ksr_offset) {
    return r ? static_cast<uint8_t>(std::min(63, 4 * r + ksr_offset)) : 0;
  }

  static void set_cur_rate(Op& o) {
    switch (o.state) {
      case kAttack:
        o.cur_rate = o.ar_rate;
        break;
      case kDecay:
        o.cur_rate = o.dr_rate;
        break;
      case kSustain:
        o.cur_rate = o.egt ? 0 : o.rr_rate;
        break;
      case kRelease:
        o.cur_rate = o.rr_rate;
        break;
    }
    o.eg_mask = kEgRates[o.cur_rate].mask;
  }

  void enter(Op& o, EgState s) {
    if (s == kDecay && o.env >= o.sl_att) s = kSustain;
    o.state = s;
    set_cur_rate(o);
  }

  void update_op(int i) {
    Op& o = op[i];
    const Channel& c = ch[op_channel(i)];
    const int multx2 = kMultX2[o.mult];
    for (int v = 0; v < 8; ++v) {
      int f = c.fnum;
      if (o.vib) {
        const int range = (c.fnum >> 7) & 7;
        int off = (v & 3) == 0 ? 0 : (v & 1) ? range >> 1 : range;
        if (!dvb) off >>= 1;
        f += (v & 4) ? -off : off;
      }
      o.inc[v] = ((static_cast<uint32_t>(f) << c.block) >> 1) * multx2 >> 1;
    }
    o.still = std::all_of(o.inc.begin(), o.inc.end(), [](uint32_t inc) { return inc == 0; });
    int ksl_att = (kKslTable[c.fnum >> 6] << 2) - ((8 - c.block) << 5);
    ksl_att = std::max(ksl_att, 0) >> kKslShift[o.ksl];
    o.base_att = (o.tl << 2) + ksl_att;
    o.sl_att = (o.sl == 15 ? 31 : o.sl) << 4;
    const int kb = (c.block << 1) | ((c.fnum >> (nts ? 8 : 9)) & 1);
    const int ksr_offset = o.ksr ? kb : kb >> 2;
    o.ar_rate = rate(o.ar, ksr_offset);
    o.dr_rate = rate(o.dr, ksr_offset);
    o.rr_rate = rate(o.rr, ksr_offset);
    o.wave = t.wave[wse ? o.ws : 0].data();
    if (o.state == kDecay && o.env >= o.sl_att) o.state = kSustain;
    set_cur_rate(o);
  }

  void update_channel(int c) {
    update_op(mod_op(c));
    update_op(mod_op(c) + 3);
  }

  void set_key(int i, uint8_t bit, bool on) {
    Op& o = op[i];
    const uint8_t before = o.key;
    o.key = on ? (o.key | bit) : (o.key & ~bit);
    if (!before && o.key) {
      o.phase = 0;
      enter(o, kAttack);
    } else if (before && !o.key) {
      enter(o, kRelease);
    }
  }

  void apply(uint8_t reg, uint8_t v) {
    const int slot = reg & 0x1F;
    switch (reg & 0xE0) {
      case 0x00:
        if (reg == 0x01) {
          wse = v & 0x20;
          for (int i = 0; i < 18; ++i) update_op(i);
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
            o.am = v & 0x80;
            o.am_mask = o.am ? -1 : 0;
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
            o.ws = v & 3;
            break;
        }
        update_op(i);
        return;
      }
      case 0xA0:
        if (reg == 0xBD) {
          write_rhythm(v);
          return;
        }
        if ((reg & 0x0F) > 8) return;
        if (reg < 0xB0) {
          Channel& c = ch[reg & 0x0F];
          c.fnum = static_cast<uint16_t>((c.fnum & 0x300) | v);
          update_channel(reg & 0x0F);
        } else {
          const int n = reg & 0x0F;
          Channel& c = ch[n];
          c.fnum = static_cast<uint16_t>((c.fnum & 0xFF) | ((v & 3) << 8));
          c.block = (v >> 2) & 7;
          c.key = v & 0x20;
          update_channel(n);
          set_key(mod_op(n), 1, c.key);
          set_key(mod_op(n) + 3, 1, c.key);
        }
        return;
      case 0xC0:
        if ((reg & 0x1F) > 8) return;
        ch[reg & 0x0F].fb = (v >> 1) & 7;
        ch[reg & 0x0F].additive = v & 1;
        return;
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
    const bool on = rhythm;
    set_key(kBassDrumMod, 2, on && (v & 0x10));
    set_key(kBassDrumCar, 2, on && (v & 0x10));
    set_key(kSnare, 2, on && (v & 0x08));
    set_key(kTomTom, 2, on && (v & 0x04));
    set_key(kCymbal, 2, on && (v & 0x02));
    set_key(kHiHat, 2, on && (v & 0x01));
  }

  // ---------------------------------------------------------------- synthesis

  // One sample's step of the envelope generator; the caller has checked that the rate's
  // counter bits are due ((c & mask) == 0).
  static void eg_clock(Op& o, uint64_t c) {
    const EgRate& r = kEgRates[o.cur_rate];
    const int n = ((r.pattern >> ((c >> r.shift) & 7)) & 1) << r.mul;
    switch (o.state) {
      case kAttack:
        if (o.cur_rate >= 60) {
          o.env = 0;
        } else if (n) {
          o.env += (~o.env * n) >> 3;
        }
        if (o.env <= 0) {
          o.env = 0;
          o.state = o.env >= o.sl_att ? kSustain : kDecay;
          set_cur_rate(o);
        }
        break;
      case kDecay:
        o.env = std::min(o.env + n, kMaxAtt);
        if (o.env >= o.sl_att) {
          o.state = kSustain;
          set_cur_rate(o);
        }
        break;
      default:
        o.env = std::min(o.env + n, kMaxAtt);
        break;
    }
  }

  int op_out(const Op& o, uint32_t phase, int trem) const {
    const int att = std::min(o.env + o.base_att + (trem & o.am_mask), kMaxAtt);
    // The level stays below 0x1000 + 511 * 8 < kNegative: it never reaches the sign bit.
    return t.out[o.wave[phase & 0x3FF] + (att << 3)];
  }

  static void skip_phase(Op& o, size_t n, const uint8_t* vp) {
    if (!o.vib) {
      o.phase += o.inc[0] * static_cast<uint32_t>(n);
      return;
    }
    for (size_t i = 0; i < n; ++i) o.phase += o.inc[vp[i]];
  }

  // Whether a channel whose two operators are idle puts out exactly 0 for as long as no
  // register changes. An idle operator gives 0 in a positive half and -1 in a sine's
  // negative half (one's complement of 0), and that -1 moves the carrier's phase and the
  // feedback sum too. So the channel is silent if neither operator plays a sine, or if both
  // phases stand still in a positive half with no feedback left to move the modulator.
  bool idle_is_zero(const Op& m, const Op& k) const {
    const uint16_t* sine = t.wave[0].data();
    if (m.wave != sine && k.wave != sine) return true;
    if (!m.still || !k.still || m.out1 != 0 || m.out2 != 0) return false;
    const auto negative = [](const Op& o) {
      return (o.wave[(o.phase >> 9) & 0x3FF] & kNegative) != 0;
    };
    return !negative(m) && !negative(k);
  }

  // The melodic channels that are not silent, rendered side by side: one sample of every
  // channel before the next sample, so that the channels' independent chains of table
  // look-ups overlap in the processor. A channel's moving parts live in its lane for the
  // chunk; the vibrato and tremolo positions only move on every 64th sample, so each run
  // of samples between two such steps takes the operators' increments and attenuation
  // offsets once.
  struct Lane {
    Op* m;
    Op* k;
    int fb_shift;  // feedback: (last two outputs) >> fb_shift, masked by fb_mask
    int fb_mask;
    int fm_mask;   // all ones in FM connection: the modulator's output moves the carrier
    int add_mask;  // all ones in additive connection: the modulator's output is heard
    const uint16_t* m_wave;
    const uint16_t* k_wave;
    uint32_t m_phase, k_phase;
    int out1, out2;
    int m_env, k_env;
    uint32_t m_eg_mask, k_eg_mask;
    // for the current run of samples
    uint32_t m_inc, k_inc;
    int m_att, k_att;  // total level, key scale level and tremolo
  };

  void render_melodic(int channels, int32_t* acc, size_t n, const uint8_t* vp, const uint8_t* tr) {
    std::array<Lane, 9> lanes;
    int count = 0;
    for (int c = 0; c < channels; ++c) {
      Op& m = op[mod_op(c)];
      Op& k = op[mod_op(c) + 3];
      if (m.idle() && k.idle() && idle_is_zero(m, k)) {
        // Both operators sit at full attenuation, cannot leave it without a register write
        // and put out exactly 0 all through the chunk: only the phases move on.
        skip_phase(m, n, vp);
        skip_phase(k, n, vp);
        m.out1 = m.out2 = 0;
        continue;
      }
      const Channel& ch_ = ch[c];
      Lane& l = lanes[count++];
      l.m = &m;
      l.k = &k;
      l.fb_shift = 9 - ch_.fb;
      l.fb_mask = ch_.fb ? -1 : 0;
      l.fm_mask = ch_.additive ? 0 : -1;
      l.add_mask = ch_.additive ? -1 : 0;
      l.m_wave = m.wave;
      l.k_wave = k.wave;
      l.m_phase = m.phase;
      l.k_phase = k.phase;
      l.out1 = m.out1;
      l.out2 = m.out2;
      l.m_env = m.env;
      l.k_env = k.env;
      l.m_eg_mask = m.eg_mask;
      l.k_eg_mask = k.eg_mask;
    }
    if (count == 0) return;
    const int16_t* out = t.out.data();
    for (size_t i0 = 0; i0 < n;) {
      // Up to the next sample whose counter is a multiple of 64.
      const size_t i1 = std::min(n, i0 + 64 - static_cast<size_t>((pos + i0) & 63));
      const int trem = tr[i0];
      const int v = vp[i0];
      for (int j = 0; j < count; ++j) {
        Lane& l = lanes[j];
        l.m_inc = l.m->inc[v];
        l.k_inc = l.k->inc[v];
        l.m_att = l.m->base_att + (trem & l.m->am_mask);
        l.k_att = l.k->base_att + (trem & l.k->am_mask);
      }
      for (size_t i = i0; i < i1; ++i) {
        const uint64_t cnt = pos + i;
        int sum = 0;
        for (int j = 0; j < count; ++j) {
          Lane& l = lanes[j];
          // The level stays below 0x1000 + 511 * 8 < kNegative: it never reaches the sign.
          const int fbm = ((l.out1 + l.out2) >> l.fb_shift) & l.fb_mask;
          const int m_level = std::min(l.m_env + l.m_att, kMaxAtt) << 3;
          const int mo = out[l.m_wave[((l.m_phase >> 9) + fbm) & 0x3FF] + m_level];
          l.out2 = l.out1;
          l.out1 = mo;
          const int k_level = std::min(l.k_env + l.k_att, kMaxAtt) << 3;
          const int co = out[l.k_wave[((l.k_phase >> 9) + (mo & l.fm_mask)) & 0x3FF] + k_level];
          sum += co + (mo & l.add_mask);
          l.m_phase += l.m_inc;
          l.k_phase += l.k_inc;
          if (!(cnt & l.m_eg_mask)) {
            Op& m = *l.m;
            m.env = l.m_env;
            eg_clock(m, cnt);
            l.m_env = m.env;
            l.m_eg_mask = m.eg_mask;
          }
          if (!(cnt & l.k_eg_mask)) {
            Op& k = *l.k;
            k.env = l.k_env;
            eg_clock(k, cnt);
            l.k_env = k.env;
            l.k_eg_mask = k.eg_mask;
          }
        }
        acc[i] += sum;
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
  }

  // Channels 6-8 in rhythm mode: bass drum, hi-hat, snare, tom-tom and cymbal, each at
  // twice the level of a melodic channel. The hi-hat, snare and cymbal take their phase from
  // bits of the hi-hat's and cymbal's phase generators and the noise generator.
  void render_rhythm(int32_t* acc, size_t n, const uint8_t* vp, const uint8_t* tr) {
    Op& bm = op[kBassDrumMod];
    Op& bc = op[kBassDrumCar];
    Op& hh = op[kHiHat];
    Op& tt = op[kTomTom];
    Op& sd = op[kSnare];
    Op& cy = op[kCymbal];
    const int fb_shift = ch[6].fb ? 9 - ch[6].fb : 0;
    const bool additive = ch[6].additive;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t cnt = pos + i;
      const int trem = tr[i];
      const int fbm = fb_shift ? (bm.out1 + bm.out2) >> fb_shift : 0;
      const int mo = op_out(bm, (bm.phase >> 9) + fbm, trem);
      bm.out2 = bm.out1;
      bm.out1 = mo;
      const int bd = op_out(bc, (bc.phase >> 9) + (additive ? 0 : mo), trem);

      const uint32_t p13 = (hh.phase >> 9) & 0x3FF;
      const uint32_t p17 = (cy.phase >> 9) & 0x3FF;
      const uint32_t nbit = noise & 1;
      const uint32_t rm_xor =
          (((p13 >> 2) ^ (p13 >> 7)) | ((p13 >> 3) ^ (p17 >> 5)) | ((p17 >> 3) ^ (p17 >> 5))) & 1;
      const uint32_t hh_phase = (rm_xor << 9) | ((rm_xor ^ nbit) ? 0xD0 : 0x34);
      const uint32_t b8 = (p13 >> 8) & 1;
      const uint32_t sd_phase = (b8 << 9) | ((b8 ^ nbit) << 8);
      const uint32_t cy_phase = (rm_xor << 9) | 0x80;

      const int sum = bd + op_out(hh, hh_phase, trem) + op_out(sd, sd_phase, trem) +
                      op_out(tt, tt.phase >> 9, trem) + op_out(cy, cy_phase, trem);
      acc[i] += 2 * sum;

      for (Op* o : {&bm, &bc, &hh, &tt, &sd, &cy}) {
        o->phase += o->inc[vp[i]];
        if (!(cnt & o->eg_mask)) eg_clock(*o, cnt);
      }
      step_noise();
    }
  }

  void step_noise() {
    const uint32_t bit = (noise ^ (noise >> 14)) & 1;
    noise = (noise >> 1) | (bit << 22);
  }

  // n steps at once. The register holds the next 23 bits of the sequence, lowest first, and
  // each new bit is the xor of the bits 23 and 9 places before it: up to nine new bits at a
  // time come from bits that are in the register already.
  void step_noise(size_t n) {
    for (; n >= 8; n -= 8) {
      const uint32_t bits = (noise ^ (noise >> 14)) & 0xFF;
      noise = (noise >> 8) | (bits << 15);
    }
    for (; n > 0; --n) step_noise();
  }

  void render_chunk(int16_t* out, size_t n) {
    std::array<int32_t, kChunk> acc{};
    std::array<uint8_t, kChunk> vp, tr;
    // Tremolo: a triangle of 210 positions, one every 64 samples; vibrato: 8 positions, one
    // every 1024 samples.
    int tp = static_cast<int>((pos >> 6) % 210);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t c = pos + i;
      if (i != 0 && (c & 63) == 0 && ++tp == 210) tp = 0;
      vp[i] = (c >> 10) & 7;
      const int tri = tp < 105 ? tp : 209 - tp;
      tr[i] = static_cast<uint8_t>(tri >> (dam ? 2 : 4));
    }
    const int melodic = rhythm ? 6 : 9;
    render_melodic(melodic, acc.data(), n, vp.data(), tr.data());
    if (rhythm) {
      render_rhythm(acc.data(), n, vp.data(), tr.data());
    } else {
      step_noise(n);
    }
    for (size_t i = 0; i < n; ++i) out[i] = dac(acc[i]);
    pos += n;
  }

  void render(int16_t* out, size_t n) {
    while (n > 0) {
      while (pending_head < pending.size() && pending[pending_head].when <= pos) {
        apply(pending[pending_head].reg, pending[pending_head].value);
        ++pending_head;
      }
      if (pending_head == pending.size()) {
        pending.clear();
        pending_head = 0;
      }
      size_t chunk = std::min(n, kChunk);
      if (pending_head < pending.size()) {
        chunk = static_cast<size_t>(std::min<uint64_t>(chunk, pending[pending_head].when - pos));
      }
      render_chunk(out, chunk);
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
      return;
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
