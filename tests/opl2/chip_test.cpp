// The chip against its documented figures: pitch, envelope times, attenuation, feedback and
// connection, key-on restarts, timers and the status byte, silence, and random traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "opl2/opl2.h"

namespace {

using opl2::Chip;

constexpr int kFullScale = 4084;  // one operator's largest output

std::vector<int16_t> render(Chip& chip, size_t n) {
  std::vector<int16_t> v(n);
  chip.render(v.data(), n);
  return v;
}

struct Voice {
  int fnum = 0x200;
  int block = 4;
  int mult = 1;
  int ar = 15, dr = 0, sl = 0, rr = 15;
  int tl = 0, ksl = 0;
  bool sustained = true;
  bool ksr = false;
};

// Channel 0 with a silent modulator (attack rate 0 keeps it at full attenuation) and the
// carrier as described, keyed on at sample `when`.
void play(Chip& chip, uint64_t when, const Voice& v) {
  chip.write(when, 0x20, 0x01);
  chip.write(when, 0x40, 0x3F);
  chip.write(when, 0x60, 0x00);
  chip.write(when, 0x80, 0x0F);
  chip.write(when, 0x23,
             static_cast<uint8_t>((v.sustained ? 0x20 : 0) | (v.ksr ? 0x10 : 0) | v.mult));
  chip.write(when, 0x43, static_cast<uint8_t>(v.ksl << 6 | v.tl));
  chip.write(when, 0x63, static_cast<uint8_t>(v.ar << 4 | v.dr));
  chip.write(when, 0x83, static_cast<uint8_t>(v.sl << 4 | v.rr));
  chip.write(when, 0xC0, 0x00);
  chip.write(when, 0xA0, static_cast<uint8_t>(v.fnum & 0xFF));
  chip.write(when, 0xB0, static_cast<uint8_t>(0x20 | v.block << 2 | v.fnum >> 8));
}

// Frequency from rising zero crossings, interpolated, between the first and the last. A
// crossing counts once the signal has been clearly negative since the last one: at full
// attenuation the silent modulator still puts out -1 in its negative half, which bends the
// carrier's phase back by a step, so that the carrier can cross zero three times in a row.
double measure_frequency(const std::vector<int16_t>& s, size_t from) {
  double first = -1, last = -1;
  int cycles = -1;
  bool armed = false;
  for (size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < -64) armed = true;
    if (armed && s[i - 1] < 0 && s[i] >= 0) {
      armed = false;
      const double t = (i - 1) + double(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++cycles;
    }
  }
  return cycles > 0 ? cycles * opl2::kNativeRate / (last - first) : 0.0;
}

double peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int m = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) m = std::max(m, std::abs(int(s[i])));
  return m;
}

double db(double amplitude) {
  return 20.0 * std::log10(amplitude / kFullScale);
}

// Sine amplitude from the RMS level (exact for a sine over many cycles, unlike a peak that
// falls between samples).
double sine_amplitude(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(2.0 * sum / (to - from));
}

TEST(Opl2Pitch, SineMatchesFnumAndBlockWithinOneCent) {
  struct Case {
    int fnum, block, mult;
    double mult_factor;
  };
  const Case cases[] = {
      {0x16B, 4, 1, 1.0},    // A 440 neighbourhood
      {0x244, 4, 1, 1.0},    // 440 Hz
      {0x3FF, 7, 1, 1.0},    // the highest plain F-number and block
      {0x157, 1, 1, 1.0},    // low
      {0x200, 3, 0, 0.5},    // MULT 0 is one half
      {0x200, 2, 11, 10.0},  // MULT 11 plays as 10
      {0x100, 2, 13, 12.0},  // MULT 13 plays as 12
      {0x100, 1, 15, 15.0},
  };
  for (const Case& c : cases) {
    Chip chip;
    Voice v;
    v.fnum = c.fnum;
    v.block = c.block;
    v.mult = c.mult;
    play(chip, 0, v);
    const auto s = render(chip, 2 * 49716);
    const double expected = c.fnum * 49716.0 * std::pow(2.0, c.block - 20) * c.mult_factor;
    const double got = measure_frequency(s, 100);
    const double cents = 1200.0 * std::log2(got / expected);
    EXPECT_LT(std::abs(cents), 1.0) << "fnum " << c.fnum << " block " << c.block << " mult "
                                    << c.mult << ": " << got << " Hz, expected " << expected;
  }
}

TEST(Opl2Pitch, VibratoDepthFollowsBdBit6) {
  // With vibrato on, the pitch swings by about 14 cents (BDh bit 6 set) or 7 cents.
  for (const bool deep : {false, true}) {
    Chip chip;
    chip.write(0, 0xBD, deep ? 0x40 : 0x00);
    Voice v;
    v.fnum = 0x3FF;
    v.block = 5;
    play(chip, 0, v);
    chip.write(0, 0x23, 0x61);  // vibrato, sustained, MULT 1
    const auto s = render(chip, 8192 * 2);
    // Shortest and longest cycle over the vibrato period (8192 samples).
    std::vector<double> crossings;
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i - 1] < 0 && s[i] >= 0)
        crossings.push_back((i - 1) + double(-s[i - 1]) / (s[i] - s[i - 1]));
    double lo = 1e9, hi = 0;
    for (size_t i = 1; i < crossings.size(); ++i) {
      lo = std::min(lo, crossings[i] - crossings[i - 1]);
      hi = std::max(hi, crossings[i] - crossings[i - 1]);
    }
    // Averaged over a few cycles the swing is about +-depth.
    const double swing_cents = 1200.0 * std::log2(hi / lo) / 2.0;
    if (deep) {
      EXPECT_GT(swing_cents, 10.0);
      EXPECT_LT(swing_cents, 18.0);
    } else {
      EXPECT_GT(swing_cents, 4.0);
      EXPECT_LT(swing_cents, 10.0);
    }
  }
}

// The manual gives envelope times for a 3.6 MHz master clock, 20 us per sample: attack from
// key-on to full level, and decay times that correspond to 480 envelope steps (90 dB). Rate
// 1 takes 2826.24 ms to attack and 39280.64 ms to decay; each rate higher halves the time,
// and the key scale offset 1..3 within a rate speeds it up by 5/4, 6/4 and 7/4.
constexpr double kAttackRate1Samples = 2826.24e-3 * 50000.0;
constexpr double kDecayRate1Samples = 39280.64e-3 * 50000.0;

struct EnvCase {
  int rate;    // AR or DR
  int offset;  // key scale rate offset 0..3 (KSR on, from block and F-number bit 9)
};

Voice envelope_voice(const EnvCase& c) {
  Voice v;
  v.ksr = true;
  v.block = c.offset >> 1;
  v.fnum = (c.offset & 1) ? 0x3FF : 0x1FF;
  v.mult = 15;  // a tone of several hundred Hz, so that a cycle is short
  return v;
}

TEST(Opl2Envelope, AttackTimesMatchTheManual) {
  const EnvCase cases[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 0}, {7, 2}};
  for (const EnvCase& c : cases) {
    Chip chip;
    Voice v = envelope_voice(c);
    v.ar = c.rate;
    play(chip, 0, v);
    const double expected =
        kAttackRate1Samples / std::pow(2.0, c.rate - 1) * 4.0 / (4.0 + c.offset);
    const auto s = render(chip, static_cast<size_t>(expected * 1.5));
    size_t reached = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (std::abs(s[i]) >= kFullScale - 4) {
        reached = i;
        break;
      }
    }
    ASSERT_GT(reached, 0u) << "AR " << c.rate << " never reached full level";
    EXPECT_NEAR(reached / expected, 1.0, 0.04) << "AR " << c.rate << " offset " << c.offset;
  }
}

TEST(Opl2Envelope, DecayTimesMatchTheManual) {
  const EnvCase cases[] = {{2, 0}, {3, 1}, {5, 2}, {6, 3}, {8, 0}};
  for (const EnvCase& c : cases) {
    Chip chip;
    Voice v = envelope_voice(c);
    v.dr = c.rate;
    v.sl = 15;
    play(chip, 0, v);
    const double expected = kDecayRate1Samples / std::pow(2.0, c.rate - 1) * 4.0 / (4.0 + c.offset);
    // Time from -12 dB to -48 dB (192 steps), scaled to the 480 steps of the table.
    const auto s = render(chip, static_cast<size_t>(expected * 0.6));
    const size_t window = 80;  // longer than one cycle of the tone
    double t12 = -1, t48 = -1;
    for (size_t i = 0; i + window < s.size(); i += window / 4) {
      const double level = db(peak(s, i, i + window));
      if (t12 < 0 && level <= -12.0) t12 = i;
      if (t48 < 0 && level <= -48.0) t48 = i;
    }
    ASSERT_GT(t12, 0) << "DR " << c.rate;
    ASSERT_GT(t48, t12) << "DR " << c.rate;
    EXPECT_NEAR((t48 - t12) * 480.0 / 192.0 / expected, 1.0, 0.03)
        << "DR " << c.rate << " offset " << c.offset;
  }
}

TEST(Opl2Envelope, SustainLevelHoldsOrReleasesByEnvelopeType) {
  // SL 4 is 12 dB. A sustained envelope stays there; a decaying one goes on at the release
  // rate.
  for (const bool sustained : {true, false}) {
    Chip chip;
    Voice v;
    v.dr = 10;
    v.sl = 4;
    v.rr = 6;
    v.sustained = sustained;
    play(chip, 0, v);
    const auto s = render(chip, 40000);
    const double at_end = db(peak(s, 39000, 40000));
    if (sustained) {
      EXPECT_NEAR(at_end, -12.0, 0.3);
    } else {
      EXPECT_LT(at_end, -20.0);
    }
  }
}

TEST(Opl2Envelope, KeyOffThenKeyOnRestartsTheEnvelope) {
  Chip chip;
  Voice v;
  v.ar = 4;  // about 8800 samples to full level
  v.rr = 15;
  play(chip, 0, v);
  const auto first = render(chip, 20000);
  EXPECT_GE(peak(first, 15000, 20000), kFullScale - 4);
  chip.write(20000, 0xB0, static_cast<uint8_t>(v.block << 2 | v.fnum >> 8));  // key off
  const auto released = render(chip, 2000);
  // A silent operator still gives -1 (one's complement of 0) in its negative half.
  EXPECT_LE(peak(released, 500, 2000), 1) << "release rate 15 ends the note quickly";
  render(chip, 32768 - 22000);
  // Key on again where the chip's rate counter stands as it did at the first key-on.
  chip.write(32768, 0xB0, static_cast<uint8_t>(0x20 | v.block << 2 | v.fnum >> 8));
  const auto again = render(chip, 20000);
  // The attack starts over: quiet at first, full level later, as after the first key-on.
  EXPECT_LT(peak(again, 0, 500), peak(first, 0, 500) + 1);
  EXPECT_LT(peak(again, 0, 500), kFullScale / 4);
  EXPECT_GE(peak(again, 15000, 20000), kFullScale - 4);
  // The key-on sample still plays the old phase and level; the phase starts again at 0 on
  // the next sample, the modulator's one sample later.
  EXPECT_EQ(std::vector<int16_t>(again.begin() + 2, again.begin() + 2000),
            std::vector<int16_t>(first.begin() + 2, first.begin() + 2000))
      << "key-on resets the phase and restarts the attack from silence";
}

TEST(Opl2Level, TotalLevelAndKeyScaleLevelAttenuate) {
  struct Case {
    int tl, ksl, fnum, block;
    double expected_db;
  };
  const Case cases[] = {
      {0, 0, 0x200, 4, 0.0},
      {8, 0, 0x200, 4, -6.0},  // 0.75 dB per step
      {32, 0, 0x200, 4, -24.0},
      {63, 0, 0x200, 4, -47.25},
      // Key scale level: F-number bits 9-6 = 15 at block 7 is 21 dB at 3 dB/octave,
      // 10.5 dB at 1.5 dB/octave, 42 dB at 6 dB/octave; each block down takes 3 dB.
      {0, 1, 0x3C0, 7, -21.0},
      {0, 2, 0x3C0, 7, -10.5},
      {0, 3, 0x3C0, 7, -42.0},
      {0, 1, 0x3C0, 5, -15.0},
      {0, 1, 0x200, 4, -9.0},   // bits 9-6 = 8: 18 dB at block 7, less 3 x 3 dB
      {0, 1, 0x3C0, 0, 0.0},    // nothing at the lowest block
      {8, 1, 0x3C0, 7, -27.0},  // they add
  };
  for (const Case& c : cases) {
    Chip chip;
    Voice v;
    v.tl = c.tl;
    v.ksl = c.ksl;
    v.fnum = c.fnum;
    v.block = c.block;
    v.mult = c.block < 3 ? 15 : 1;  // keep the tone above a few hundred Hz
    play(chip, 0, v);
    const auto s = render(chip, 20000);
    // The chip truncates each output to a whole step, which weighs more on small outputs.
    const double tolerance = 0.15 + 10.0 / (kFullScale * std::pow(10.0, c.expected_db / 20));
    EXPECT_NEAR(db(sine_amplitude(s, 2000, 20000)), c.expected_db, tolerance)
        << "TL " << c.tl << " KSL " << c.ksl << " fnum " << c.fnum << " block " << c.block;
  }
}

TEST(Opl2Level, TremoloDepthFollowsBdBit7) {
  for (const bool deep : {false, true}) {
    Chip chip;
    chip.write(0, 0xBD, deep ? 0x80 : 0x00);
    Voice v;
    play(chip, 0, v);
    chip.write(0, 0x23, 0xA1);  // tremolo, sustained, MULT 1
    const auto s = render(chip, 30000);
    double lo = 0, hi = -100;
    for (size_t i = 0; i + 200 < s.size(); i += 200) {
      const double d = db(peak(s, i, i + 200));
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_NEAR(hi - lo, deep ? 4.8 : 1.0, deep ? 0.3 : 0.3);
  }
}

// Magnitude of the k-th harmonic of a periodic signal over whole cycles.
double harmonic(const std::vector<int16_t>& s, size_t from, double period, int k, int cycles) {
  const size_t n = static_cast<size_t>(period * cycles);
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * k * i / period;
    re += s[from + i] * std::cos(a);
    im += s[from + i] * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / n;
}

TEST(Opl2Connection, FeedbackAddsHarmonicsAndAdditiveSumsBothOperators) {
  // F-number 0x200 at block 4 with MULT 1, about 388 Hz; the phase moves 1024 steps a cycle.
  const int fnum = 0x200, block = 4;
  const double period = double(1 << 19) / ((fnum << block) >> 1);  // samples per cycle
  // An operator that is "off" is never attacked (AR 0), so it stays fully attenuated.
  const auto tone = [&](uint8_t c0, bool carrier_on, bool modulator_on) {
    Chip chip;
    chip.write(0, 0x20, 0x21);
    chip.write(0, 0x40, 0x00);
    chip.write(0, 0x60, modulator_on ? 0xF0 : 0x00);
    chip.write(0, 0x80, 0x0F);
    chip.write(0, 0x23, 0x21);
    chip.write(0, 0x43, 0x00);
    chip.write(0, 0x63, carrier_on ? 0xF0 : 0x00);
    chip.write(0, 0x83, 0x0F);
    chip.write(0, 0xC0, c0);
    chip.write(0, 0xA0, fnum & 0xFF);
    chip.write(0, 0xB0, static_cast<uint8_t>(0x20 | block << 2 | fnum >> 8));
    return render(chip, 20000);
  };
  // Share of the signal's power outside the fundamental, in dB.
  const auto distortion_db = [&](const std::vector<int16_t>& s) {
    const int cycles = 40;
    const size_t from = 4096, n = static_cast<size_t>(period * cycles);
    double total = 0;
    for (size_t i = 0; i < n; ++i) total += double(s[from + i]) * s[from + i];
    total /= n;
    const double h1 = harmonic(s, from, period, 1, cycles);
    return 10.0 * std::log10(std::max(1e-12, (total - h1 * h1 / 2) / total));
  };

  // Additive with the carrier off: the modulator alone, a pure sine without feedback...
  const double plain = distortion_db(tone(0x01, false, true));
  EXPECT_LT(plain, -50.0);
  // ...whose harmonics grow with the feedback amount (pi/16 ... pi).
  double last = plain;
  for (int fb : {1, 3, 4, 5}) {
    const double d = distortion_db(tone(static_cast<uint8_t>(fb << 1 | 1), false, true));
    EXPECT_GT(d, last + 3.0) << "feedback " << fb;
    last = d;
  }
  EXPECT_GT(last, -10.0) << "feedback 5 is far from a sine";
  // Feedback acts on the modulator only: the carrier alone stays a sine (but for the silent
  // modulator's -1 in its negative half, which moves the carrier's phase by one step there).
  EXPECT_LT(distortion_db(tone(0x0E, true, false)), -45.0);

  // Additive: the output is the sum of both operators, each at full scale and in phase.
  const auto both = tone(0x01, true, true);
  EXPECT_NEAR(peak(both, 4096, 20000), 2 * kFullScale, 8);
  // FM: the modulator is not heard itself but bends the carrier's phase, so that most of
  // the power leaves the fundamental while the level stays that of one operator.
  const auto fm = tone(0x00, true, true);
  EXPECT_LE(peak(fm, 4096, 20000), kFullScale);
  EXPECT_GT(distortion_db(fm), -3.0);
  EXPECT_LT(distortion_db(tone(0x00, true, false)), -45.0);
}

TEST(Opl2Waveform, SelectOnlyWhileEnabled) {
  const auto run = [](bool enable, int ws) {
    Chip chip;
    chip.write(0, 0x01, enable ? 0x20 : 0x00);
    chip.write(0, 0xE3, static_cast<uint8_t>(ws));
    play(chip, 0, Voice{});
    return render(chip, 4000);
  };
  const auto sine = run(false, 0);
  for (int ws = 1; ws < 4; ++ws) {
    EXPECT_EQ(run(false, ws), sine) << "waveform " << ws << " without 01h bit 5 plays a sine";
    const auto s = run(true, ws);
    EXPECT_NE(s, sine);
    // Waveforms 1-3 never go below zero.
    EXPECT_GE(*std::min_element(s.begin(), s.end()), 0) << "waveform " << ws;
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), kFullScale) << "waveform " << ws;
  }
}

TEST(Opl2Timing, AWriteTakesEffectAtItsSample) {
  // Two chips get the same key-on at sample 1000; one renders in uneven pieces. The note
  // starts exactly at sample 1000 in both.
  Chip a, b;
  play(a, 1000, Voice{});
  play(b, 1000, Voice{});
  const auto whole = render(a, 3000);
  std::vector<int16_t> pieces;
  for (size_t n : {1u, 998u, 1u, 7u, 993u, 1000u}) {
    const auto p = render(b, n);
    pieces.insert(pieces.end(), p.begin(), p.end());
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(peak(whole, 0, 1000), 0);
  EXPECT_EQ(whole[1000], 0) << "phase 0 at key-on";
  EXPECT_GT(std::abs(whole[1001]), 0) << "rate 15 attack is immediate";
  EXPECT_EQ(a.position(), 3000u);

  // A write stamped in the past lands on the next sample rendered.
  Chip c;
  render(c, 500);
  play(c, 10, Voice{});
  const auto late = render(c, 10);
  EXPECT_EQ(late[0], 0);
  EXPECT_GT(std::abs(late[1]), 0);
}

TEST(Opl2Timers, DetectionSequence) {
  Chip chip;
  uint64_t t = 100;
  chip.write(t, 0x04, 0x60);
  chip.write(t, 0x04, 0x80);
  EXPECT_EQ(chip.status(t) & 0xE0, 0x00);
  chip.write(t, 0x02, 0xFF);
  chip.write(t, 0x04, 0x21);
  EXPECT_EQ(chip.status(t) & 0xE0, 0x00) << "no overflow before the first 80 us step";
  t += 4;  // 80 us
  EXPECT_EQ(chip.status(t) & 0xE0, 0xC0);
  chip.write(t, 0x04, 0x60);
  chip.write(t, 0x04, 0x80);
  EXPECT_EQ(chip.status(t) & 0xE0, 0x00);
  EXPECT_EQ(chip.status(t + 10000) & 0xE0, 0x00) << "stopped and masked";
}

TEST(Opl2Timers, PeriodsMasksAndReset) {
  struct Case {
    uint8_t preset_reg, preset, control;
    uint64_t overflow_after;  // samples
    uint8_t flags;
  };
  const Case cases[] = {
      {0x02, 0xFF, 0x01, 4, 0xC0},        // timer 1: 80 us per step
      {0x02, 0x00, 0x01, 256 * 4, 0xC0},  // 256 steps
      {0x03, 0xFF, 0x02, 16, 0xA0},       // timer 2: 320 us per step
      {0x03, 0xF0, 0x02, 16 * 16, 0xA0},
      {0x02, 0xFE, 0x41, 8, 0x00},  // masked: counts but raises nothing
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.write(0, c.preset_reg, c.preset);
    chip.write(0, 0x04, c.control);
    EXPECT_EQ(chip.status(c.overflow_after - 1) & 0xE0, 0)
        << int(c.preset) << "/" << int(c.control);
    EXPECT_EQ(chip.status(c.overflow_after) & 0xE0, c.flags)
        << int(c.preset) << "/" << int(c.control);
    chip.write(c.overflow_after + 1, 0x04, 0x80);
    EXPECT_EQ(chip.status(c.overflow_after + 1) & 0xE0, 0) << "04h bit 7 clears the flags";
  }
  // A running timer reloads its preset on every overflow.
  Chip chip;
  chip.write(0, 0x02, 0xFE);
  chip.write(0, 0x04, 0x01);
  EXPECT_EQ(chip.status(8) & 0xE0, 0xC0);
  chip.write(8, 0x04, 0x80);
  EXPECT_EQ(chip.status(15) & 0xE0, 0x00);
  EXPECT_EQ(chip.status(16) & 0xE0, 0xC0);
  // Reading status does not disturb the sound.
  EXPECT_EQ(chip.position(), 0u);
}

// Writing 04h again with a timer's start bit while the timer runs neither reloads nor
// restarts its count: the overflow comes when it would have without the write.
TEST(Opl2Timers, StartingARunningTimerAgainKeepsItsCount) {
  struct Case {
    uint8_t preset_reg, control;
    uint64_t overflow_after;  // samples
    uint8_t flags;
  };
  const Case cases[] = {
      {0x02, 0x01, 256 * 4, 0xC0},   // timer 1
      {0x03, 0x02, 256 * 16, 0xA0},  // timer 2
      {0x02, 0x03, 256 * 4, 0xC0},   // timer 1 again, with timer 2 started beside it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.control));
    Chip chip;
    chip.write(0, c.preset_reg, 0x00);
    chip.write(0, 0x04, c.preset_reg == 0x02 ? 0x01 : 0x02);
    chip.write(c.overflow_after / 2, 0x04, c.control);
    EXPECT_EQ(chip.status(c.overflow_after - 1), 0x06);
    EXPECT_EQ(chip.status(c.overflow_after) & 0xE0, c.flags);
  }
}

TEST(Opl2Reset, SilenceWithEveryChannelKeyedOff) {
  Chip chip;
  // Busy state first: all nine channels keyed on at full level, with feedback.
  for (int c = 0; c < 9; ++c) {
    const int m = (c / 3) * 8 + c % 3;
    for (int o : {m, m + 3}) {
      chip.write(0, static_cast<uint8_t>(0x20 + o), 0x21);
      chip.write(0, static_cast<uint8_t>(0x60 + o), 0xF0);
      chip.write(0, static_cast<uint8_t>(0x80 + o), 0x0F);
    }
    chip.write(0, static_cast<uint8_t>(0xC0 + c), 0x0F);
    chip.write(0, static_cast<uint8_t>(0xA0 + c), 0x80);
    chip.write(0, static_cast<uint8_t>(0xB0 + c), 0x31);
  }
  EXPECT_GT(peak(render(chip, 2000), 0, 2000), 1000);
  // The driver's reset: every register 00h-F3h to 0, then BDh = C0h.
  const uint64_t t = chip.position();
  for (int r = 0; r <= 0xF3; ++r) chip.write(t, static_cast<uint8_t>(r), 0);
  chip.write(t, 0xBD, 0xC0);
  // The reset clears the release rates before it keys off, so each envelope stays where it
  // was while every F-number is 0: the phases stand still and the output holds a constant
  // level, no sound.
  const auto after = render(chip, 20000);
  EXPECT_EQ(*std::min_element(after.begin() + 1, after.end()),
            *std::max_element(after.begin() + 1, after.end()));
  // Notes that were released before the reset have died away: what is left is a constant
  // level of at most one step per channel, the -1 that an idle operator gives where its phase
  // stopped in a negative half.
  Chip quiet;
  for (int c = 0; c < 9; ++c) {
    quiet.write(0, static_cast<uint8_t>(0x23 + (c / 3) * 8 + c % 3), 0x21);
    quiet.write(0, static_cast<uint8_t>(0x63 + (c / 3) * 8 + c % 3), 0xF0);
    quiet.write(0, static_cast<uint8_t>(0x83 + (c / 3) * 8 + c % 3), 0x0F);
    quiet.write(0, static_cast<uint8_t>(0xB0 + c), 0x31);
    quiet.write(3000, static_cast<uint8_t>(0xB0 + c), 0x11);
  }
  EXPECT_GT(peak(render(quiet, 3000), 0, 3000), 1000);
  render(quiet, 2000);
  for (int r = 0; r <= 0xF3; ++r) quiet.write(quiet.position(), static_cast<uint8_t>(r), 0);
  quiet.write(quiet.position(), 0xBD, 0xC0);
  const auto died = render(quiet, 20000);
  EXPECT_EQ(*std::min_element(died.begin(), died.end()),
            *std::max_element(died.begin(), died.end()));
  EXPECT_LE(peak(died, 0, 20000), 9);
  // And the power-on state is silent too.
  chip.reset();
  const auto fresh = render(chip, 5000);
  EXPECT_EQ(peak(fresh, 0, 5000), 0);
  EXPECT_EQ(chip.position(), 5000u);
}

TEST(Opl2Rhythm, PercussionVoicesSoundAndStop) {
  // Each rhythm bit keys its voice: something is heard while keyed, nothing after.
  for (int bit = 0; bit < 5; ++bit) {
    Chip chip;
    for (int o = 0; o < 22; ++o) {
      if ((o & 7) > 5) continue;
      chip.write(0, static_cast<uint8_t>(0x60 + o), 0xF0);
      chip.write(0, static_cast<uint8_t>(0x80 + o), 0x0F);
      chip.write(0, static_cast<uint8_t>(0x20 + o), 0x21);
    }
    for (int c = 6; c < 9; ++c) {
      chip.write(0, static_cast<uint8_t>(0xA0 + c), 0x00);
      chip.write(0, static_cast<uint8_t>(0xB0 + c), 0x09);  // block 2, no key-on
    }
    chip.write(0, 0xBD, static_cast<uint8_t>(0x20 | 1 << bit));
    chip.write(4000, 0xBD, 0x20);
    const auto s = render(chip, 8000);
    EXPECT_GT(peak(s, 0, 4000), 500) << "rhythm bit " << bit;
    // Silent, but for the five idle voices' -1 in their negative halves, each heard twice.
    EXPECT_LE(peak(s, 4100, 8000), 10) << "rhythm bit " << bit;
  }
}

// Each rhythm voice enters the mix twice: the bass drum comes out at exactly twice channel 6
// keyed melodically with the same patch, the tom-tom at twice its operator played alone. The
// hi-hat, snare and cymbal take their phase from the rhythm section's phase bits, so their
// loudest samples are twice their operator's output at those phases (0D0h and 2D0h, 100h and
// 300h, 100h and 300h). Carriers of channels 6-8 (bass drum, snare, cymbal) enter the mix a
// sample late in both modes, so their melodic sample at i + 1 is the output at phase i. Every other
// operator plays the half sine, whose idle output is exactly 0 in both halves, and TL 32 keeps
// twice the level inside the DAC's finest scale, where it passes unchanged.
TEST(Opl2Rhythm, EachVoiceIsTwiceItsOperatorInMelodicUse) {
  struct Case {
    const char* voice;
    uint8_t bit;                // in BDh
    std::vector<int> slots;     // the voice's operators
    int channel;                // the same operators' melodic channel
    uint8_t connection;         // its C0h value: feedback and connection
    std::vector<int> extremes;  // phases of the loudest samples; none: compare every sample
  };
  const Case cases[] = {
      {"bass drum", 0x10, {0x10, 0x13}, 6, 0x06, {}},
      {"tom-tom", 0x04, {0x12}, 8, 0x01, {}},
      {"hi-hat", 0x01, {0x11}, 7, 0x01, {0x0D0, 0x2D0}},
      {"snare", 0x08, {0x14}, 7, 0x00, {0x100, 0x300}},
      {"cymbal", 0x02, {0x15}, 8, 0x00, {0x100, 0x300}},
  };
  // F-number 200h at block 1 and MULT 1 move the phase one step of 1024 a sample, so the
  // melodic sample at i is the operator's output at phase i.
  const int fnum = 0x200, block = 1;
  const size_t n = 8192;
  const auto play = [&](const Case& c, bool rhythm) {
    Chip chip;
    chip.write(0, 0x01, 0x20);
    for (int slot = 0; slot < 0x16; ++slot) {
      if ((slot & 7) > 5) continue;
      const bool voice = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
      chip.write(0, static_cast<uint8_t>(0x20 + slot), 0x21);
      chip.write(0, static_cast<uint8_t>(0x40 + slot), voice ? 32 : 0);
      chip.write(0, static_cast<uint8_t>(0x60 + slot), voice ? 0xF0 : 0x00);
      chip.write(0, static_cast<uint8_t>(0x80 + slot), 0x0F);
      chip.write(0, static_cast<uint8_t>(0xE0 + slot), voice ? 0 : 1);
    }
    chip.write(0, static_cast<uint8_t>(0xC0 + c.channel), c.connection);
    for (int ch = 6; ch < 9; ++ch) {
      const bool key = !rhythm && ch == c.channel;
      chip.write(0, static_cast<uint8_t>(0xA0 + ch), fnum & 0xFF);
      chip.write(0, static_cast<uint8_t>(0xB0 + ch), (key ? 0x20 : 0) | block << 2 | fnum >> 8);
    }
    chip.write(0, 0xBD, rhythm ? 0x20 | c.bit : 0x00);
    return render(chip, n);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    const auto melodic = play(c, false);
    const auto drum = play(c, true);
    ASSERT_GT(peak(melodic, 0, n), 200) << "the operator sounds";
    if (c.extremes.empty()) {
      std::vector<int16_t> twice;
      for (int16_t s : melodic) twice.push_back(static_cast<int16_t>(2 * s));
      EXPECT_EQ(drum, twice);
    } else {
      const int late = c.slots[0] > 0x12 ? 1 : 0;  // a carrier
      EXPECT_EQ(*std::max_element(drum.begin(), drum.end()), 2 * melodic[c.extremes[0] + late]);
      EXPECT_EQ(*std::min_element(drum.begin(), drum.end()), 2 * melodic[c.extremes[1] + late]);
    }
  }
}

// The chip renders a sample with a key-on, a key-off or a register that reaches its slot
// late in it one way (every operator from the state it started with) and other samples
// another (channels side by side, envelopes looked at only where they can change). Writing
// B0h again with the value it holds, at every sample, sends every sample the first way (the
// register reaches channel 0's modulator a sample late): the samples must not change. The traffic
// keys notes on all nine channels and the rhythm section, switches rhythm mode, and rewrites every
// register while notes sound.
TEST(Opl2Robustness, SamplesWithAndWithoutWritesAgree) {
  for (const uint32_t seed : {7u, 8u, 9u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<std::pair<uint64_t, std::pair<uint8_t, uint8_t>>> traffic;
    uint64_t t = 0;
    const uint8_t patch[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (int i = 0; i < 600; ++i) {
      t += rng() % 3 == 0 ? rng() % 4000 : rng() % 40;
      uint8_t reg, value = static_cast<uint8_t>(rng());
      switch (rng() % 6) {
        case 0:  // a key-on or key-off with a block and F-number
          reg = static_cast<uint8_t>(0xB0 + rng() % 9);
          break;
        case 1:
          reg = 0xBD;
          break;
        case 2:
          reg = static_cast<uint8_t>((rng() & 1 ? 0xA0 : 0xC0) + rng() % 9);
          break;
        case 3:
          reg = static_cast<uint8_t>(rng() % 2 ? 0x01 : 0x08);
          value &= 0x60;
          break;
        default: {  // an operator field, total level mostly audible
          const int slot = static_cast<int>(rng() % 18);
          reg = static_cast<uint8_t>(patch[rng() % 5] + (slot / 6) * 8 + slot % 6);
          if ((reg & 0xE0) == 0x40) value &= 0xCF;
          break;
        }
      }
      traffic.push_back({t, {reg, value}});
    }
    const uint64_t n = t + 5000;
    Chip runs, each;
    for (const auto& [when, w] : traffic) runs.write(when, w.first, w.second);
    const auto a = render(runs, n);
    std::vector<int16_t> b;
    size_t next = 0;
    uint8_t b0 = 0;
    for (uint64_t i = 0; i < n; ++i) {
      while (next < traffic.size() && traffic[next].first == i) {
        const auto [reg, value] = traffic[next].second;
        each.write(i, reg, value);
        if (reg == 0xB0) b0 = value;
        ++next;
      }
      each.write(i, 0xB0, b0);
      int16_t s;
      each.render(&s, 1);
      b.push_back(s);
    }
    ASSERT_GT(peak(a, 0, a.size()), 1000) << "the traffic sounds";
    size_t first = 0;
    while (first < a.size() && a[first] == b[first]) ++first;
    EXPECT_EQ(first, a.size()) << "first sample that differs";
  }
}

// Random writes to any register: the status byte keeps its fixed bits and its IRQ bit, every
// sample is a level the DAC can give (a 10-bit mantissa on its scale), and the same traffic
// gives the same samples.
TEST(Opl2Robustness, RandomTrafficGivesDacLevelsAndIsDeterministic) {
  const auto run = [](uint32_t seed) {
    std::mt19937 rng(seed);
    Chip chip;
    std::vector<int16_t> all;
    uint64_t t = 0;
    int64_t energy = 0;
    int off_scale = 0;  // samples that are no DAC level
    for (int i = 0; i < 3000; ++i) {
      t += rng() % 64;
      const auto reg = static_cast<uint8_t>(rng());
      auto value = static_cast<uint8_t>(rng());
      if (reg == 0x04 && (rng() & 1)) value |= 0x80;
      chip.write(t, reg, value);
      const uint8_t st = chip.status(t);
      EXPECT_EQ(st & 0x1F, 0x06);
      EXPECT_EQ(bool(st & 0x80), bool(st & 0x60));
      if (chip.position() + 200 < t) {
        const auto s = render(chip, t - chip.position());
        for (int16_t x : s) {
          energy += std::abs(x);
          if (opl2::dac(x) != x) ++off_scale;
        }
        all.insert(all.end(), s.begin(), s.end());
      }
    }
    EXPECT_EQ(off_scale, 0) << "samples between the DAC's levels";
    return std::make_pair(all, energy);
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    const auto [a, energy] = run(seed);
    EXPECT_GT(energy, 0) << "random traffic makes some sound";
    EXPECT_EQ(a, run(seed).first) << "same traffic, same samples";
  }
}

}  // namespace
