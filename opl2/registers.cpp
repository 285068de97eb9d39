// Register decoding: what a write to each register changes in the operators, the channels,
// the rhythm section and the timers, and what the chip derives from the registers (phase
// increments, attenuation, rates).
#include <algorithm>
#include <array>

#include "opl2/chip_state.h"

namespace opl2 {
namespace {

using namespace detail;

// Frequency multiplier, doubled: MULT 0 is one half.
constexpr std::array<uint8_t, 16> kMultX2 = {1,  2,  4,  6,  8,  10, 12, 14,
                                             16, 18, 20, 20, 24, 24, 30, 30};

// Key scale level at block 8 by F-number bits 9-6, in 0.75 dB; each block lower takes 6 dB.
constexpr std::array<uint8_t, 16> kKslTable = {0,  32, 40, 45, 48, 51, 53, 55,
                                               56, 58, 59, 60, 61, 62, 63, 64};
// KSL field 0..3: none, 3 dB/octave, 1.5 dB/octave, 6 dB/octave (as a right shift).
constexpr std::array<uint8_t, 4> kKslShift = {8, 1, 2, 0};

uint8_t rate(uint8_t r, int ksr_offset) {
  return r ? static_cast<uint8_t>(std::min(63, 4 * r + ksr_offset)) : 0;
}

// The channel that channel register address a (the register's low four bits) reaches:
// 0-8 their own; 9-11 reach channels 0-2 a sample late, and 14 and 15 channels 0 and 1
// as 0 and 1 do; 12 and 13 reach none.
int channel_of(int a) {
  if (a <= 8) return a;
  if (a <= 11) return a - 9;
  if (a >= 14) return a - 14;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- timers

void Chip::Impl::advance_timers(uint64_t when) {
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

void Chip::Impl::write_timer_control(uint8_t v) {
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

uint8_t Chip::Impl::status() const {
  const bool t1 = timer[0].flag, t2 = timer[1].flag;
  return static_cast<uint8_t>(((t1 || t2) ? 0x80 : 0) | (t1 ? 0x40 : 0) | (t2 ? 0x20 : 0) | 0x06);
}

// ---------------------------------------------------------------- operators and channels

void Chip::Impl::update_op(int i) {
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
void Chip::Impl::take_channel(int i, const Channel& c) {
  Op& o = op[i];
  o.fnum = c.fnum;
  o.block = c.block;
  o.key = static_cast<uint8_t>((o.key & ~1) | (c.key ? 1 : 0));
  update_op(i);
}

// The parts of channel registers written in the previous sample that reach their slots
// only now.
void Chip::Impl::apply_late() {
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

void Chip::Impl::apply(uint8_t reg, uint8_t v) {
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

void Chip::Impl::write_rhythm(uint8_t v) {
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
void Chip::Impl::csm_key(bool on) {
  csm_keyed = on;
  for (Op& o : op) o.key = static_cast<uint8_t>(on ? (o.key | 4) : (o.key & ~4));
}

void Chip::Impl::write(uint64_t when, uint8_t reg, uint8_t v) {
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

}  // namespace opl2
