// The YM3812's synthesis: a sample of the whole chip, the rhythm section, the fast path over
// chunks of samples, and the render loop that applies the writes at their samples.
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

#include "opl2/chip_state.h"
#include "opl2/clocks.h"
#include "opl2/noise.h"

namespace opl2 {
namespace {

using namespace detail;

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

void Chip::Impl::reset() {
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

// ---------------------------------------------------------------- synthesis

// The rhythm section's operators for one sample (channels 6-8 in rhythm mode): what they
// put into this sample's mix; the bass drum's late part (doubled now) and the snare's and
// cymbal's (doubled when mixed) go to late6 and late78. `on` flags key-ons.
int Chip::Impl::rhythm_sample(int trem, int v, uint32_t c, const bool* on) {
  Op& bm = op[kBassDrumMod];
  Op& bc = op[kBassDrumCar];
  Op& hh = op[kHiHat];
  Op& tt = op[kTomTom];
  Op& sd = op[kSnare];
  Op& cy = op[kCymbal];
  const auto heard = [&](const Op& o, int i) { return heard_in(o, on && on[i]); };
  const int16_t* exp = t.out.data();
  const Channel& c6 = ch[6];
  const int mo = modulator_output(exp, bm.wave, bm.phase, bm.env + att_offset(bm, trem),
                                  feedback_of(c6.fb_used), bm.out1, bm.out2);
  const int bd = carrier_output(exp, bc.wave, bc.phase, bc.env + att_offset(bc, trem), mo,
                                connection_of(c6.additive_used));

  const uint32_t p13 = phase_index(hh.phase) & 0x3FF;
  const uint32_t p17 = phase_index(cy.phase) & 0x3FF;
  const uint32_t p17b = cymbal_phase_before;
  // Only the rhythm section reads the noise register, so its steps are made when it does.
  noise = noise_after(noise, noise_behind, t);
  noise_behind = 0;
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

  const int now = mixed(op_output(exp, hh, hh_phase, trem), heard(hh, kHiHat)) +
                  mixed(op_output(exp, tt, phase_index(tt.phase), trem), heard(tt, kTomTom));
  late6 = 2 * mixed(bd, heard(bc, kBassDrumCar));
  late78 = mixed(op_output(exp, sd, sd_phase, trem), heard(sd, kSnare)) +
           mixed(op_output(exp, cy, cy_phase, trem), heard(cy, kCymbal));
  cymbal_phase_before = p17;
  for (int i = 12; i < 18; ++i) advance(op[i], v, c, on && on[i]);
  return 2 * now;
}

// One sample of the whole chip, as the rules say, key-ons and key-offs included.
int32_t Chip::Impl::sample_general() {
  const uint64_t n = pos;
  const int trem = tremolo_at(n);
  const int v = vibrato_at(n);
  const uint32_t c = eg_clock(n);
  if (rhythm && !rhythm_before) cymbal_phase_before = phase_index(op[0].phase) & 0x3FF;
  std::array<bool, 18> on;
  for (int i = 0; i < 18; ++i) on[i] = key_on(op[i]);
  const auto heard = [&](int i) { return heard_in(op[i], on[i]); };
  const int16_t* exp = t.out.data();
  const uint16_t* silent = t.silent.data();
  int32_t mix = late_mix();
  int new6 = 0, new78 = 0;
  const int melodic = rhythm ? 6 : 9;
  for (int k = 0; k < melodic; ++k) {
    const int mi = mod_op(k), ki = mi + 3;
    Op& m = op[mi];
    Op& car = op[ki];
    const Channel& cc = ch[k];
    const Connection cn = connection_of(cc.additive_used);
    const int mo = modulator_output(exp, m.wave, m.phase, m.env + att_offset(m, trem),
                                    feedback_of(cc.fb_used), m.out1, m.out2);
    const int co = carrier_output(exp, carrier_wave(car, heard(ki), silent), car.phase,
                                  car.env + att_offset(car, trem), mo, cn);
    mix += mixed(mo, cn.add_mask & heard(mi));
    if (!mixed_late(k)) {
      mix += co;
    } else if (k == 6) {
      new6 = co;
    } else {
      new78 += co;
    }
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

namespace {

// Samples without a key event, register write or late register in them, in chunks: the
// melodic channels side by side (one sample of every channel before the next sample, so
// that their independent chains of table look-ups overlap in the processor), each
// channel's moving parts in a lane of its own. Vibrato and tremolo positions hold for runs
// of samples, within which the operators' increments and attenuation offsets are taken
// once. The envelope is looked at only where it can change (eg_due). Channels 6-8's
// carriers land in the next sample's slot of the mix.
struct Lane {
  Op* m;
  Op* k;
  Feedback fb;
  Connection cn;
  const uint16_t* m_wave;
  const uint16_t* k_wave;  // carrier_wave
  uint32_t m_phase, k_phase;
  int out1, out2;
  int m_env, k_env;
  int m_mix;  // all ones where the modulator is heard: additive and not muted
  uint32_t m_eg_mask, k_eg_mask;
  // for the current run of samples
  uint32_t m_inc, k_inc;
  int m_att, k_att;  // att_offset at the run's tremolo
};

// One sample of a lane at clock c: adds the modulator's output where it is heard to `sum`
// and gives the carrier's output as mixed. Inlined into its callers before the rules it calls
// are, the loops over the lanes come out faster.
[[gnu::always_inline]] inline int lane_step(const int16_t* exp, const uint16_t* silent, Lane& l,
                                            uint32_t c, int& sum) {
  const int mo =
      modulator_output(exp, l.m_wave, l.m_phase, l.m_env + l.m_att, l.fb, l.out1, l.out2);
  const int co = carrier_output(exp, l.k_wave, l.k_phase, l.k_env + l.k_att, mo, l.cn);
  sum += mixed(mo, l.m_mix);
  phase_step(l.m_phase, l.m_inc);
  phase_step(l.k_phase, l.k_inc);
  if (eg_due(l.m_eg_mask, c)) {
    Op& m = *l.m;
    m.env = l.m_env;
    eg_step(m, c);
    l.m_env = m.env;
    l.m_eg_mask = m.eg_mask;
    l.m_mix = l.cn.add_mask & m.heard;
  }
  if (eg_due(l.k_eg_mask, c)) {
    Op& k = *l.k;
    k.env = l.k_env;
    eg_step(k, c);
    l.k_env = k.env;
    l.k_eg_mask = k.eg_mask;
    l.k_wave = carrier_wave(k, k.heard, silent);
  }
  return co;
}

}  // namespace

// A channel whose operators are both inert puts nothing into the mix: only the phases
// move, and the modulator's last two outputs (0, or -1 in a sine's negative half) are
// kept for its feedback. `runs` counts the chunk's samples at each vibrato position.
void Chip::Impl::skip_channel(int c, size_t n, const uint8_t* vp,
                              const std::array<uint32_t, 8>& runs) {
  Op& m = op[mod_op(c)];
  Op& k = op[mod_op(c) + 3];
  const int fb = ch[c].fb_used;
  const int16_t* exp = t.out.data();
  uint32_t dm = 0, dk = 0;
  for (int v = 0; v < 8; ++v) {
    dm += runs[v] * m.inc[v];
    dk += runs[v] * k.inc[v];
  }
  phase_step(k.phase, dk);
  if (fb && m.wave == t.wave[0].data()) {
    const Feedback f = feedback_of(fb);
    uint32_t phase = m.phase;
    int out1 = m.out1, out2 = m.out2;
    for (size_t i = 0; i < n; ++i) {
      modulator_output(exp, m.wave, phase, kMaxAtt, f, out1, out2);
      phase_step(phase, m.inc[vp[i]]);
    }
    m.out1 = out1;
    m.out2 = out2;
  } else {
    // Without feedback the modulator's output depends on its phase alone.
    const uint32_t last = m.phase + dm - m.inc[vp[n - 1]];
    m.out2 =
        n >= 2 ? op_output(exp, m.wave, phase_index(last - m.inc[vp[n - 2]]), kMaxAtt) : m.out1;
    m.out1 = op_output(exp, m.wave, phase_index(last), kMaxAtt);
  }
  phase_step(m.phase, dm);
}

void Chip::Impl::render_melodic(int channels, int32_t* acc, size_t n, const uint8_t* vp,
                                const uint8_t* tr, const uint32_t* ec, int& new6, int& new78) {
  std::array<uint32_t, 8> runs{};
  for (size_t i = 0; i < n; ++i) ++runs[vp[i]];
  const uint16_t* silent = t.silent.data();
  // Lanes in channel order: the channels mixed in their own sample (the first `now`), then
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
    if (!mixed_late(c)) ++now;
    if (c == 6) six = true;
    const Channel& cc = ch[c];
    Lane& l = lanes[count++];
    l.m = &m;
    l.k = &k;
    l.fb = feedback_of(cc.fb_used);
    l.cn = connection_of(cc.additive_used);
    l.m_wave = m.wave;
    l.k_wave = carrier_wave(k, k.heard, silent);
    l.m_phase = m.phase;
    l.k_phase = k.phase;
    l.out1 = m.out1;
    l.out2 = m.out2;
    l.m_env = m.env;
    l.k_env = k.env;
    l.m_mix = l.cn.add_mask & m.heard;
    l.m_eg_mask = m.eg_mask;
    l.k_eg_mask = k.eg_mask;
  }
  const int16_t* exp = t.out.data();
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
      l.m_att = att_offset(*l.m, trem);
      l.k_att = att_offset(*l.k, trem);
    }
    if (now == count) {
      for (size_t i = i0; i < i1; ++i) {
        int sum = 0;
        for (int j = 0; j < count; ++j) {
          const int co = lane_step(exp, silent, lanes[j], ec[i], sum);
          sum += co;
        }
        acc[i] += sum;
      }
    } else {
      for (size_t i = i0; i < i1; ++i) {
        int sum = 0;
        for (int j = 0; j < now; ++j) {
          const int co = lane_step(exp, silent, lanes[j], ec[i], sum);
          sum += co;
        }
        last6 = six ? lane_step(exp, silent, lanes[now], ec[i], sum) : 0;
        int late = last6;
        for (int j = six ? now + 1 : now; j < count; ++j)
          late += lane_step(exp, silent, lanes[j], ec[i], sum);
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

void Chip::Impl::render_fast(int16_t* out, size_t n) {
  std::array<int32_t, kChunk + 1> acc{};
  std::array<uint8_t, kChunk> vp, tr;
  std::array<uint32_t, kChunk> ec;
  // The clocks as their rules give them at the chunk's ends. Unless the envelope timer or the
  // tremolo's triangle wraps in between, each moves on by one with its count there.
  const uint64_t last = pos + n - 1;
  const uint64_t t0 = eg_timer_count(pos);
  const uint32_t shown0 = eg_timer_shown(t0);
  const bool eg_even = eg_timer_shown(eg_timer_count(last)) == shown0 + (eg_timer_count(last) - t0);
  const uint64_t q0 = tremolo_count(pos);
  const int p0 = tremolo_position(pos);
  const bool tremolo_even =
      tremolo_position(last) == p0 + static_cast<int>(tremolo_count(last) - q0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t s = pos + i;
    vp[i] = static_cast<uint8_t>(vibrato_at(s));
    tr[i] = static_cast<uint8_t>(tremolo_even
                                     ? tremolo_of(p0 + static_cast<int>(tremolo_count(s) - q0), dam)
                                     : tremolo_at(s));
    ec[i] = eg_even ? eg_clock_of(shown0 + static_cast<uint32_t>(eg_timer_count(s) - t0), s)
                    : eg_clock(s);
  }
  acc[0] = late_mix();
  int new6 = 0, new78 = 0;
  render_melodic(rhythm ? 6 : 9, acc.data(), n, vp.data(), tr.data(), ec.data(), new6, new78);
  if (rhythm) {
    for (size_t i = 0; i < n; ++i) {
      acc[i] += rhythm_sample(tr[i], vp[i], ec[i], nullptr);
      acc[i + 1] += late_mix();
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
bool Chip::Impl::key_event() const {
  for (const Op& o : op) {
    if (key_on(o) || key_off(o)) return true;
  }
  return false;
}

void Chip::Impl::render(int16_t* out, size_t n) {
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
