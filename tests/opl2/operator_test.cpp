// The chip sample for sample against the operator's documented arithmetic: the negative half
// as one's complement, high feedback, the top envelope rates and the output DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "opl2/opl2.h"

namespace {

using opl2::Chip;

// ---- The operator as the chip's documentation describes it, written out plainly ----------

// The log-sine ROM (a quarter wave, 1/256 octave) and the exponent ROM (10-bit mantissas).
int logsin(int i) {
  return static_cast<int>(std::lround(-std::log2(std::sin((i + 0.5) * M_PI / 512.0)) * 256.0));
}
int exprom(int i) {
  return static_cast<int>(std::lround((std::exp2(i / 256.0) - 1.0) * 1024.0));
}

// A sine operator's output at phase step `phase` (1024 a cycle) and attenuation `att`
// (0..511, 3/16 dB each): the level is the log-sine of the quarter wave plus 8 x att; its low
// 8 bits pick the mantissa, the rest shift it right; the negative half is the bitwise inverse.
int sine(int phase, int att) {
  const int p = phase & 1023;
  const int q = (p & 256) ? 255 - (p & 255) : (p & 255);
  const int level = logsin(q) + 8 * att;
  const int v = ((exprom(255 - (level & 255)) | 1024) << 1) >> std::min(level >> 8, 31);
  return (p & 512) ? -v - 1 : v;
}

// The DAC: the smallest right shift s that brings the 16-bit mix into a 10-bit mantissa, and
// the middle of that step, rounded down.
int dac(int mix) {
  const int x = std::clamp(mix, -32768, 32767);
  int s = 0;
  while ((x >> s) < -512 || (x >> s) > 511) ++s;
  return (x >> s) * (1 << s) + (s > 0 ? 1 << (s - 1) : 0);
}

// One melodic channel: modulator and carrier with their phase increments (in 1/512 of a
// phase step per sample: F-number x 2^block x MULT / 2) and attenuations by sample, counted
// from each operator's key-on. The modulator of channels 0-2 takes the channel's registers
// (and so its key-on) one sample after the carrier; until then it stands at phase 0, silent.
// With k_mutes the carrier, once at 504 or more after its key-on sample, is left out of the
// mix.
struct RefChannel {
  int m_inc, k_inc;
  int fb;
  bool additive;
  std::function<int(int)> m_att, k_att;
  bool k_mutes = false;
  int m_delay = 1;  // 0 for channels 3-8, whose modulators take their registers at once
};

std::vector<int16_t> reference(const RefChannel& c, int n) {
  std::vector<int16_t> out;
  int m_phase = 0, k_phase = 0, out1 = 0, out2 = 0;
  for (int i = 0; i < n; ++i) {
    const int fbm = c.fb ? (out1 + out2) >> (9 - c.fb) : 0;
    const int mi = i - c.m_delay;  // samples since the modulator's key-on
    const int mo = sine((m_phase >> 9) + fbm, mi < 0 ? 511 : c.m_att(mi));
    out2 = out1;
    out1 = mo;
    const int k_att = c.k_att(i);
    int co = sine((k_phase >> 9) + (c.additive ? 0 : mo), k_att);
    if (c.k_mutes && i > 0 && k_att >= 504) co = 0;
    out.push_back(static_cast<int16_t>(dac(co + (c.additive ? mo : 0))));
    if (mi >= 0) m_phase += c.m_inc;
    k_phase += c.k_inc;
  }
  return out;
}

// ---- The same channel on the chip ------------------------------------------------------

struct OpRegs {
  uint8_t r20, r40, r60, r80;  // flags and MULT, KSL and TL, AR and DR, SL and RR
};

// The operator at register slot `slot` (20h + slot ...) gets these registers at sample 0.
void write_op(Chip& chip, int slot, const OpRegs& o) {
  chip.write(0, static_cast<uint8_t>(0x20 + slot), o.r20);
  chip.write(0, static_cast<uint8_t>(0x40 + slot), o.r40);
  chip.write(0, static_cast<uint8_t>(0x60 + slot), o.r60);
  chip.write(0, static_cast<uint8_t>(0x80 + slot), o.r80);
}

// Channel 0 with these operators, keyed on at sample 0 (with F-number and block).
void key_on(Chip& chip, const OpRegs& m, const OpRegs& k, uint8_t c0, int fnum, int block) {
  write_op(chip, 0, m);
  write_op(chip, 3, k);
  chip.write(0, 0xC0, c0);
  chip.write(0, 0xA0, static_cast<uint8_t>(fnum & 0xFF));
  chip.write(0, 0xB0, static_cast<uint8_t>(0x20 | block << 2 | fnum >> 8));
}

std::vector<int16_t> render(Chip& chip, size_t n) {
  std::vector<int16_t> v(n);
  chip.render(v.data(), n);
  return v;
}

// An operator that is never attacked (AR 0) stays at full attenuation.
constexpr OpRegs kSilent = {0x01, 0x00, 0x00, 0x0F};
// Envelopes: at key-on the attack has not moved yet (full attenuation); AR 15 is instant, so
// from the next sample on a sustained operator sits at its total level (4 steps per TL).
std::function<int(int)> held(int tl) {
  return [tl](int i) { return i == 0 ? 511 : 4 * tl; };
}
int never(int) {
  return 511;
}

TEST(Opl2Operator, NegativeHalfIsTheOnesComplementOfThePositive) {
  // Carrier at F-number 200h, block 7, MULT 1: 64 of the cycle's 1024 phase steps a sample.
  // TL 32 (128 steps, 8 x 128 = 1024 on the level) keeps it inside the DAC's finest scale.
  // The silent modulator at MULT 0 moves at half the speed and stays in its positive half
  // through this first cycle, so it puts out 0 and leaves the carrier's phase alone.
  Chip chip;
  key_on(chip, {0x00, 0x00, 0x00, 0x0F}, {0x21, 0x20, 0xF0, 0x0F}, 0x00, 0x200, 7);
  // Level at sample i: logsin of quarter-wave step q plus 1024; value (exp ROM | 400h) x 2
  // shifted right by level >> 8. Sample 0 is the key-on sample (full attenuation), 0.
  //   i = 1, phase 64,  q = 64:  logsin 352,  level 1376: exp ROM[255 - 96] = 551, 3150 >> 5 = 98
  //   i = 4, phase 256, q = 255: logsin 0,    level 1024: exp ROM[255] = 1018, 4084 >> 4 = 255
  //   i = 7, phase 448, q = 63:  logsin 358,  level 1382: exp ROM[255 - 102] = 526, 3100 >> 5 = 96
  //   i = 8, phase 512, q = 0:   logsin 2137, level 3161: 3210 >> 12 = 0, negative half: -1
  // (the second quarter reads the table backwards: phase 448 is q = 255 - 192), and from
  // i = 8 on the negative half repeats the positive one's values inverted, -v - 1.
  const std::vector<int16_t> expected = {0,  98,  181,  236,  255,  235,  180,  96,
                                         -1, -99, -182, -237, -256, -236, -181, -97};
  EXPECT_EQ(render(chip, 16), expected);
}

TEST(Opl2Operator, HighFeedbackFollowsTheDocumentedArithmetic) {
  // Feedback 6 and 7 make the modulator chaotic: any difference in its last bit (the
  // negative half, the feedback sum, the DAC) grows within a few dozen samples.
  struct Case {
    const char* what;
    uint8_t c0;
    OpRegs m, k;
    int m_mult2, k_mult2;
    std::function<int(int)> m_att, k_att;
  };
  const Case cases[] = {
      {"feedback 7, additive, modulator heard alone",
       0x0F,
       {0x21, 0x00, 0xF0, 0x0F},
       kSilent,
       2,
       2,
       held(0),
       never},
      {"feedback 7, FM, both at full level",
       0x0E,
       {0x21, 0x00, 0xF0, 0x0F},
       {0x21, 0x00, 0xF0, 0x0F},
       2,
       2,
       held(0),
       held(0)},
      {"feedback 6, FM, modulator at TL 8 and MULT 2",
       0x0C,
       {0x22, 0x08, 0xF0, 0x0F},
       {0x21, 0x04, 0xF0, 0x0F},
       4,
       2,
       held(8),
       held(4)},
  };
  const int fnum = 0x1C8, block = 4;  // about 345 Hz at MULT 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chip chip;
    key_on(chip, c.m, c.k, c.c0, fnum, block);
    const RefChannel ref{(fnum << block) * c.m_mult2 / 4,
                         (fnum << block) * c.k_mult2 / 4,
                         (c.c0 >> 1) & 7,
                         (c.c0 & 1) != 0,
                         c.m_att,
                         c.k_att};
    const auto want = reference(ref, 400);
    const auto got = render(chip, 400);
    EXPECT_EQ(got, want);
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 2000) << "a loud tone";
  }
}

TEST(Opl2Envelope, TopRatesStepFourEverySampleInDecaySustainAndRelease) {
  // Rate 15 with the key scale offset of the block (KSR off: block / 2) gives the effective
  // rates 60-63. At every one of them the attenuation moves by exactly 4 a sample, so from
  // full level it takes 96 samples to 384 (8 x 384 = 3072 on the level: every output is
  // shifted to 0, or -1 in a negative half) and 128 to full attenuation (511).
  struct Rate {
    int block;
    uint8_t mult;
    int mult2;
  };
  const Rate rates[] = {{0, 15, 30}, {2, 4, 8}, {4, 1, 2}, {6, 1, 2}};  // 60, 61, 62, 63
  const int fnum = 0x200;
  const int release_at = 300;
  for (const Rate& r : rates) {
    for (const bool release : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "rate " << 60 + r.block / 2 << (release ? " release" : " decay"));
      Chip chip;
      // Decay: DR 15 down to SL 15 (496), then on at the release rate (envelope type off).
      // Release: held at full level (SL 0, sustained) until key-off, then RR 15.
      const OpRegs carrier = release ? OpRegs{static_cast<uint8_t>(0x20 | r.mult), 0x00, 0xF0, 0x0F}
                                     : OpRegs{r.mult, 0x00, 0xFF, 0xFF};
      const OpRegs silent = {r.mult, 0x00, 0x00, 0x0F};
      key_on(chip, silent, carrier, 0x00, fnum, r.block);
      if (release) chip.write(release_at, 0xB0, static_cast<uint8_t>(r.block << 2 | fnum >> 8));
      // The first sample of the fall: the attack reaches 0 at once at key-on, its first sample
      // at 0 is still attack and decay starts with the next; a key-off's sample keeps the old
      // state, release starts with the next. Decay stops for one sample at SL (496), where it
      // turns into sustain.
      const int start = release ? release_at + 1 : 2;
      const auto att = [start, release](int i) {
        const int k = std::max(0, i - start);
        return i == 0 ? 511 : std::min(511, 4 * (release || k <= 124 ? k : k - 1));
      };
      const int inc = (fnum << r.block) * r.mult2 / 4;
      // The last 100 samples in a call of their own, which after a release starts with both
      // operators idle. From 504 on the carrier is muted: its -1s in negative halves are gone;
      // the modulator's (never attacked, so never muted) still bend the carrier's phase.
      const int n = start + 250;
      auto got = render(chip, static_cast<size_t>(n - 100));
      const auto tail = render(chip, 100);
      got.insert(got.end(), tail.begin(), tail.end());
      EXPECT_EQ(got, reference({inc, inc, 0, false, never, att, true}, n));
      // Silent (0 or -1) from 96 samples into the fall, whatever the phase.
      for (int i = start + 96; i < n; ++i) ASSERT_GE(got[i], -1) << "sample " << i;
      for (int i = start + 96; i < n; ++i) ASSERT_LE(got[i], 0) << "sample " << i;
      int loud = 0;
      for (int i = start; i < start + 96; ++i) loud += std::abs(got[i]) > 1;
      EXPECT_GT(loud, 48) << "still sounding through most of the fall";
    }
  }
}

TEST(Opl2Dac, TenBitMantissaWithAThreeBitExponent) {
  struct Case {
    int mix, out;
  };
  const Case cases[] = {
      {0, 0},           {1, 1},         {-1, -1},         {511, 511},
      {-512, -512},  // the finest scale: every bit kept
      {512, 513},       {513, 513},     {-513, -513},     {-514, -513},  // two steps: the middle
      {1023, 1023},     {1024, 1026},   {-1025, -1026},                  // four steps
      {4084, 4084},     {-4085, -4084},                  // one operator's peaks, inverted
      {9984, 10000},    {10015, 10000}, {10016, 10032},  // 32 steps: 312 x 32 + 16
      {16384, 16416},   {32767, 32736}, {-32768, -32736}, {40000, 32736},
      {-40000, -32736},
  };
  for (const Case& c : cases) EXPECT_EQ(opl2::dac(c.mix), c.out) << "mix " << c.mix;
}

// ---- The chip's own timing, rule by rule ------------------------------------------------

int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int m = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) m = std::max(m, std::abs(int{s[i]}));
  return m;
}

// Channel 3's carrier alone, keyed on at sample 0: its modulator plays the half sine at full
// attenuation, 0 at every phase, so that the carrier's phase moves by its increment alone.
// BDh gets `bd` first. Channel 3's slots take their registers at once.
void clean_carrier(Chip& chip, const OpRegs& k, int fnum, int block, uint8_t bd = 0) {
  chip.write(0, 0x01, 0x20);
  chip.write(0, 0xBD, bd);
  write_op(chip, 0x08, {0x01, 0x3F, 0x00, 0x0F});
  chip.write(0, 0xE8, 0x01);
  write_op(chip, 0x0B, k);
  chip.write(0, 0xC3, 0x00);
  chip.write(0, 0xA3, static_cast<uint8_t>(fnum & 0xFF));
  chip.write(0, 0xB3, static_cast<uint8_t>(0x20 | block << 2 | fnum >> 8));
}

// The clean carrier's samples from the increment and attenuation at each sample. The key-on
// sample plays the old phase (0 after reset); the phase moves on from there.
std::vector<int16_t> carrier_alone(int n, const std::function<uint32_t(int)>& inc,
                                   const std::function<int(int)>& att) {
  std::vector<int16_t> out;
  uint32_t phase = 0;
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<int16_t>(dac(sine(static_cast<int>((phase >> 9) & 0x3FF), att(i)))));
    phase += inc(i);
  }
  return out;
}

TEST(Opl2Die, TremoloTriangleOf210StepsSteppingAt61Mod64) {
  // The tremolo is the triangle 0, 1, ..., 105, 104, ..., 1: 210 steps of 64 samples, one
  // 105 and one 0. Its position at sample n is ((n + 3) >> 6) mod 210, so it steps where
  // n = 61 mod 64: 0 up to sample 60, 1 from 61, 105 at 6717-6780, 0 again at 13437-13500.
  // It attenuates by the triangle >> 2 with BDh bit 7 (up to 26, 4.9 dB), else >> 4 (6).
  const auto tri = [](int n) {
    const int p = ((n + 3) >> 6) % 210;
    return p <= 105 ? p : 210 - p;
  };
  for (const bool deep : {true, false}) {
    SCOPED_TRACE(deep ? "BDh bit 7" : "shallow");
    Chip chip;
    clean_carrier(chip, {0xA1, 0x00, 0xF0, 0x0F}, 0x200, 4, deep ? 0x80 : 0x00);
    const int n = 210 * 64 + 200;  // a whole period and the start of the next
    const auto want = carrier_alone(
        n, [](int) { return 4096u; },
        [&](int i) { return i == 0 ? 511 : tri(i) >> (deep ? 2 : 4); });
    EXPECT_EQ(render(chip, n), want);
  }
}

TEST(Opl2Die, VibratoPositionIsSampleFourAheadOver1024) {
  // The vibrato position at sample n is ((n + 4) >> 10) & 7; it moves where n = 1020 mod
  // 1024. F-number 380h puts its bits 9-7 (7) into the swing: 0, +3, +7, +3, 0, -3, -7, -3
  // with BDh bit 6, half of that (rounded down) without.
  for (const bool deep : {true, false}) {
    SCOPED_TRACE(deep ? "BDh bit 6" : "shallow");
    Chip chip;
    clean_carrier(chip, {0x61, 0x00, 0xF0, 0x0F}, 0x380, 4, deep ? 0x40 : 0x00);
    const int swing[8] = {0, 3, 7, 3, 0, -3, -7, -3};
    const int n = 8 * 1024 + 1100;
    const auto want = carrier_alone(
        n,
        [&](int i) {
          const int off = swing[((i + 4) >> 10) & 7];
          return static_cast<uint32_t>(
              (0x380 + (deep ? off : (off < 0 ? -(-off >> 1) : off >> 1))) << 4 >> 1);
        },
        [](int i) { return i == 0 ? 511 : 0; });
    EXPECT_EQ(render(chip, n), want);
  }
}

TEST(Opl2Die, EnvelopeTimerLosesACountAt2To18Pairs) {
  // The envelope timer counts sample pairs in 18 bits, T = (n + 1) >> 1, and loses its carry:
  // after 2^18 - 1 it shows 0 and then 2. Rate 4 (RR 1 at block 0) steps once every 4096
  // samples, at the even samples whose count is 1024 mod 2048: samples 2048 + 4096 k up to
  // 522240, then, one count ahead, 526334 and 530430 (not 526336 and 530432).
  Chip chip;
  clean_carrier(chip, {0x2F, 0x00, 0xF0, 0x01}, 0x3FF, 0);  // sustained, MULT 15, RR 1
  chip.write(1, 0xB3, 0x03);  // key-off: release from sample 2, level 0
  const int from = 519000, n = 531000;
  const auto steps_before = [](int i) {
    int k = 0;
    for (int s = 2048; s < i && s < 524288; s += 4096) ++k;
    for (int s = 524288 + 2046; s < i; s += 4096) ++k;
    return k;
  };
  EXPECT_EQ(steps_before(from), 127);
  const uint32_t inc = (0x3FF >> 1) * 30 >> 1;
  const auto want = carrier_alone(
      n, [&](int) { return inc; }, [&](int i) { return i == 0 ? 511 : steps_before(i); });
  const auto got = render(chip, n);
  EXPECT_EQ(std::vector<int16_t>(got.begin() + from, got.end()),
            std::vector<int16_t>(want.begin() + from, want.end()));
}

// Rendered in long runs and sample by sample (a write in every sample), the samples agree
// across the envelope timer's wrap at sample 2^19 - 1: a release at rate 49 from just before
// it steps on the odd samples that the count shown picks (the count after the lost carry).
TEST(Opl2Die, RunsAndSingleSamplesAgreeAcrossTheEnvelopeTimersWrap) {
  const int wrap = (1 << 19) - 1, from = wrap - 400, to = wrap + 1200;
  const auto play = [&](bool sample_by_sample) {
    Chip chip;
    // Sustained, KSR, MULT 1; AR 15, SL 0, RR 12; block 0 and F-number bit 9 give rate 49.
    clean_carrier(chip, {0x31, 0x00, 0xF0, 0x0C}, 0x200, 0);
    chip.write(wrap - 100, 0x2B, 0x11);  // not sustained: the release starts
    std::vector<int16_t> out = render(chip, from);
    for (int i = from; i < to; ++i) {
      if (sample_by_sample) chip.write(i, 0xB0, 0x00);  // the value channel 0 holds
      const auto s = render(chip, sample_by_sample ? 1 : to - from);
      out.insert(out.end(), s.begin(), s.end());
      if (!sample_by_sample) break;
    }
    return std::vector<int16_t>(out.begin() + from, out.end());
  };
  const auto runs = play(false), single = play(true);
  ASSERT_EQ(runs.size(), single.size());
  EXPECT_GT(peak(single, 0, 300), 3000) << "loud before the release";
  EXPECT_EQ(peak(single, 1400, single.size()), 0) << "silent after it";
  size_t first = 0;
  while (first < runs.size() && runs[first] == single[first]) ++first;
  EXPECT_EQ(first, runs.size()) << "first sample that differs, from " << from;
}

TEST(Opl2Die, AttackReachesZeroThenDecaysOneSampleLater) {
  // AR 13 at block 1 (rate 52) steps the attack on every sample by ~level >> 3: 511, 447,
  // 391, ... 2, 1, 0, from sample 1 on, so that the level is 0 at sample 36. That sample is
  // still attack, with no step; decay (DR 15: 4 a sample) starts at 37, and at SL 1 (16) it
  // turns into sustain on sample 41 with no step: 0, 0, 4, 8, 12, 16, 16, ...
  Chip chip;
  clean_carrier(chip, {0x2F, 0x00, 0xDF, 0x1F}, 0x200, 1);
  std::vector<int> level = {511};
  for (int e = 511; e > 0;) {
    level.push_back(e);
    e = std::max(0, e + (~e >> 3));
  }
  ASSERT_EQ(level.size(), 36u);
  for (int e : {0, 0, 4, 8, 12, 16}) level.push_back(e);
  const int n = 400;
  const auto want = carrier_alone(
      n, [](int) { return 7680u; },
      [&](int i) { return i < static_cast<int>(level.size()) ? level[i] : 16; });
  EXPECT_EQ(render(chip, n), want);
}

TEST(Opl2Die, MutedOperatorsLeaveTheMixButStillModulate) {
  // An operator at 504 or more outside attack is left out of the mix, so its -1s in negative
  // halves are gone; one that was never attacked (AR 0, in attack at 511) still gives them.
  {
    Chip never;
    clean_carrier(never, {0x21, 0x00, 0x00, 0x0F}, 0x200, 4);
    const auto s = render(never, 2000);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), -1);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 0);
  }
  {
    // Held with the key on: decay to SL 15 (496), then sustain at RR 15 (envelope type off):
    // 500, 504 (muted), then 511.
    Chip held;
    clean_carrier(held, {0x01, 0x00, 0xFF, 0xFF}, 0x200, 7);
    const auto s = render(held, 2000);
    EXPECT_GT(*std::max_element(s.begin(), s.begin() + 10), 3000);
    EXPECT_EQ(peak(s, 140, 2000), 0) << "muted from 504 on, although still keyed";
  }
  // As a modulator the -1 still bends the carrier: channel 3's modulator falls the same way
  // (511, 0, then 4 a sample from sample 2 up to 496, one sample held, 500, 504, 511) under a
  // carrier held at full level. The carrier's phase goes back a step wherever the muted
  // modulator is in its negative half.
  Chip chip;
  key_on(chip, {0x01, 0x00, 0xFF, 0xFF}, {0x21, 0x00, 0xF0, 0x0F}, 0x00, 0x1C8, 4);
  // (key_on writes channel 0; the same on channel 3 would take the modulator at once)
  std::vector<int> m_level = {511, 0};
  for (int e = 0; e < 496; e += 4) m_level.push_back(e);
  for (int e : {496, 496, 500, 504}) m_level.push_back(e);
  const RefChannel ref{
      (0x1C8 << 4) / 2,
      (0x1C8 << 4) / 2,
      0,
      false,
      [&](int i) { return i < static_cast<int>(m_level.size()) ? m_level[i] : 511; },
      [](int i) { return i == 0 ? 511 : 0; }};
  const int n = 3000;
  const auto want = reference(ref, n);
  const auto got = render(chip, n);
  EXPECT_EQ(got, want);
  // The bends are there: a carrier alone would differ.
  EXPECT_NE(got, reference({0, (0x1C8 << 4) / 2, 0, false, never, ref.k_att}, n));
}

TEST(Opl2Die, KeyOnPlaysTheOldPhaseThenStartsAtZero) {
  // A key-on (seen only from release) plays its sample with the old phase and level; the
  // phase becomes 0 plus one increment after it, and the attack (AR 15: at once) takes the
  // level to 0. From then on the note is a fresh one.
  const OpRegs k = {0x21, 0x00, 0xF0, 0x04};  // sustained; RR 4 keeps the release audible
  Chip a, b, fresh;
  clean_carrier(a, k, 0x200, 4);
  clean_carrier(b, k, 0x200, 4);
  clean_carrier(fresh, k, 0x200, 4);
  for (Chip* c : {&a, &b}) c->write(1000, 0xB3, 0x12);  // key-off
  a.write(1500, 0xB3, 0x32);                            // key-on in the release
  const auto sa = render(a, 2500), sb = render(b, 2500), sf = render(fresh, 1000);
  EXPECT_EQ(sa[1500], sb[1500]) << "the key-on sample plays the old phase and level";
  EXPECT_NE(sa[1500], 0);
  EXPECT_EQ(std::vector<int16_t>(sa.begin() + 1501, sa.end()),
            std::vector<int16_t>(sf.begin() + 1, sf.end()));
}

TEST(Opl2Die, ModulatorsOfChannels0To2TakeTheirRegistersASampleLate) {
  // The chip stores a channel's registers at the clock of that channel's slot; for channels
  // 0-2 that is the modulator's, so the modulator takes F-number, block and key one sample
  // after the carrier. Channels 3-5 take them at once.
  const OpRegs m = {0x22, 0x08, 0xF0, 0x0F}, k = {0x21, 0x00, 0xF0, 0x0F};
  const int fnum = 0x1C8, block = 4, n = 2000;
  std::vector<int16_t> outs[2];
  for (const int ch : {0, 3}) {
    SCOPED_TRACE(ch);
    Chip chip;
    const int s = ch == 0 ? 0 : 8;  // the channel's modulator slot
    write_op(chip, s, m);
    write_op(chip, s + 3, k);
    chip.write(0, static_cast<uint8_t>(0xC0 + ch), 0x06);  // feedback 3
    chip.write(0, static_cast<uint8_t>(0xA0 + ch), fnum & 0xFF);
    chip.write(0, static_cast<uint8_t>(0xB0 + ch), 0x20 | block << 2 | fnum >> 8);
    RefChannel ref{(fnum << block) * 4 / 4, (fnum << block) * 2 / 4, 3, false, held(8), held(0)};
    ref.m_delay = ch == 0 ? 1 : 0;
    outs[ch == 0 ? 0 : 1] = render(chip, n);
    EXPECT_EQ(outs[ch == 0 ? 0 : 1], reference(ref, n));
  }
  EXPECT_NE(outs[0], outs[1]);
}

TEST(Opl2Die, CarriersOfChannels6To8EnterTheNextSamplesMix) {
  // The same FM voice on channel 3 and on 6, 7 and 8: the later channels' carriers come out a
  // sample later. An additive modulator on those channels is not delayed.
  const auto play = [](int ch, bool additive) {
    Chip chip;
    chip.write(0, 0x01, 0x20);
    const int s = (ch / 3) * 8 + ch % 3;
    const OpRegs m = additive ? OpRegs{0x21, 0x00, 0xF0, 0x0F} : OpRegs{0x22, 0x08, 0xF0, 0x0F};
    const OpRegs k = additive ? OpRegs{0x21, 0x00, 0x00, 0x0F} : OpRegs{0x21, 0x00, 0xF0, 0x0F};
    write_op(chip, s, m);
    write_op(chip, s + 3, k);
    // Additive: the carrier plays the half sine, never attacked: 0 at every phase.
    chip.write(0, static_cast<uint8_t>(0xE3 + s), additive ? 1 : 0);
    chip.write(0, static_cast<uint8_t>(0xC0 + ch), additive ? 0x07 : 0x06);
    chip.write(0, static_cast<uint8_t>(0xA0 + ch), 0xC8);
    chip.write(0, static_cast<uint8_t>(0xB0 + ch), 0x31);
    return render(chip, 3000);
  };
  for (const bool additive : {false, true}) {
    const auto three = play(3, additive);
    ASSERT_GT(peak(three, 0, 3000), 2000);
    for (const int ch : {6, 7, 8}) {
      SCOPED_TRACE(testing::Message() << "channel " << ch << (additive ? " additive" : " FM"));
      const auto late = play(ch, additive);
      if (additive) {
        EXPECT_EQ(late, three);
      } else {
        EXPECT_EQ(late[0], 0);
        EXPECT_EQ(std::vector<int16_t>(late.begin() + 1, late.end()),
                  std::vector<int16_t>(three.begin(), three.end() - 1));
      }
    }
  }
}

// One step of the noise register: 23 bits shifting up, the new bit bit 22 xor bit 8 (1 while
// all zero).
uint32_t noise_step(uint32_t r) {
  const uint32_t bit = r ? ((r >> 22) ^ (r >> 8)) & 1 : 1;
  return ((r << 1) | bit) & 0x7FFFFF;
}

TEST(Opl2Die, NoiseRegisterThroughTheHiHatAndTheSnare) {
  // The noise register makes 18 steps (noise_step) a sample; at sample 0 it holds the value
  // 87 steps after zero. With the hi-hat's and cymbal's phases standing at 0, the hi-hat
  // plays phase 0D0h where bit 22 is set and 034h where it is clear; the snare plays 100h or
  // 0 by bit 19, and a sample late (it is channel 7's carrier). Both at twice an operator's
  // level.
  std::vector<uint32_t> reg;  // the register at each sample
  uint32_t r = 0;
  for (int i = 0; i < 87; ++i) r = noise_step(r);
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    reg.push_back(r);
    for (int k = 0; k < 18; ++k) r = noise_step(r);
  }
  struct Voice {
    const char* name;
    int slot;
    uint8_t key;  // in BDh
    int bit;
    int on, off;  // phases
    int late;
  };
  for (const Voice& v : {Voice{"hi-hat", 0x11, 0x01, 22, 0x0D0, 0x034, 0},
                         Voice{"snare", 0x14, 0x08, 19, 0x100, 0x000, 1}}) {
    SCOPED_TRACE(v.name);
    Chip chip;
    write_op(chip, v.slot, {0x21, 0x00, 0xF0, 0x0F});
    chip.write(0, 0xBD, static_cast<uint8_t>(0x20 | v.key));
    const auto got = render(chip, n);
    std::vector<int16_t> want(n, 0);
    // The key-on sample plays full attenuation; the level is 0 from the next one.
    for (int i = 1; i + v.late < n; ++i) {
      const int phase = (reg[i] >> v.bit & 1) ? v.on : v.off;
      want[i + v.late] = static_cast<int16_t>(dac(2 * sine(phase, 0)));
    }
    EXPECT_EQ(got, want);
  }
}

TEST(Opl2Die, HiHatAtTheRhythmSwitchOnReadsOperator0sPhase) {
  // The hi-hat's phase takes bits 3 and 5 of the cymbal's phase of the previous sample; in
  // the sample that turns rhythm mode on it finds operator 0's phase of that sample there
  // instead. Here the hi-hat (channel 7's modulator, keyed and held at full level) and the
  // cymbal stand at phase 0, and operator 0 (channel 0's modulator, unkeyed) moves one step a
  // sample from sample 1 on (it takes its F-number a sample late), so that it is at K - 1 at
  // sample K. The hi-hat plays 2D0h or 234h (bit 9 set) when bit 5 or bit 3 of that is set.
  int flips = 0;
  for (int k = 1000; k < 1064; k += 3) {
    SCOPED_TRACE(k);
    Chip chip;
    chip.write(0, 0x01, 0x20);
    chip.write(0, 0x20, 0x01);  // MULT 1
    chip.write(0, 0xA0, 0x00);
    chip.write(0, 0xB0, 0x06);  // F-number 200h, block 1, no key: 512 a sample
    write_op(chip, 0x11, {0x21, 0x00, 0xF0, 0x0F});
    chip.write(0, 0xF4, 0x01);  // channel 7's carrier, the snare: half sine, never attacked
    chip.write(0, 0xB7, 0x20);  // channel 7 keyed at F-number 0
    chip.write(static_cast<uint64_t>(k), 0xBD, 0x20);
    const auto got = render(chip, static_cast<size_t>(k) + 2);
    uint32_t r = 0;
    for (int i = 0; i < 87 + 18 * k; ++i) r = noise_step(r);
    const uint32_t q = static_cast<uint32_t>(k - 1) & 0x3FF;
    for (int j = 0; j < 2; ++j) {
      // The switch-on sample reads operator 0, the next the cymbal's phase (0).
      const uint32_t bits = j == 0 ? (((q >> 3) ^ (q >> 5)) | (q >> 5)) & 1 : 0;
      const uint32_t noise = r >> 22 & 1;
      const int phase = static_cast<int>((bits << 9) | ((bits ^ noise) ? 0xD0 : 0x34));
      EXPECT_EQ(got[static_cast<size_t>(k + j)], dac(2 * sine(phase, 0))) << "sample " << k + j;
      flips += static_cast<int>(bits);
      for (int i = 0; i < 18; ++i) r = noise_step(r);
    }
  }
  EXPECT_GT(flips, 3) << "operator 0's bits set the hi-hat's bit 9 in some of these";
}

TEST(Opl2Die, TwoWritesToARegisterInOneSampleKeepTheLast) {
  // A key-off and a key-on of a channel in one sample: the chip sees only the key-on, which is
  // no change, so the note goes on untouched. A sample apart they retrigger it.
  const OpRegs k = {0x21, 0x00, 0xF0, 0x04};
  Chip plain, same, apart;
  for (Chip* c : {&plain, &same, &apart}) clean_carrier(*c, k, 0x200, 4);
  same.write(1000, 0xB3, 0x12);
  same.write(1000, 0xB3, 0x32);
  apart.write(1000, 0xB3, 0x12);
  apart.write(1001, 0xB3, 0x32);
  const auto sp = render(plain, 3000), ss = render(same, 3000), sa = render(apart, 3000);
  EXPECT_EQ(ss, sp);
  EXPECT_NE(sa, sp);
}

TEST(Opl2Die, WaveformSelectTakesWritesOnlyWhileEnabled) {
  // 01h bit 5 gates the writes to E0h-F5h: a write made while it is clear is lost, and
  // clearing it keeps the waveforms in effect.
  const OpRegs k = {0x21, 0x00, 0xF0, 0x0F};
  Chip toggled, steady;
  for (Chip* c : {&toggled, &steady}) {
    clean_carrier(*c, k, 0x200, 4);
    c->write(0, 0xEB, 0x01);  // the half sine
  }
  toggled.write(1000, 0x01, 0x00);
  toggled.write(2000, 0xEB, 0x02);  // lost
  toggled.write(3000, 0x01, 0x20);
  const auto st = render(toggled, 4000), ss = render(steady, 4000);
  EXPECT_EQ(st, ss);
  EXPECT_EQ(*std::min_element(ss.begin(), ss.end()), 0) << "the half sine";
  EXPECT_GT(*std::max_element(ss.begin(), ss.end()), 3000);
}

// ---- Fixtures rendered by a simulation of the chip's die ---------------------------------

// tests/opl2/fixtures/NAME.bin (written by make.py there, with the die-level renderer of the
// chip reference kit: docs/chip.md): register writes at their samples and the die's samples,
// as the DAC's level. The chip must give every sample exactly.
struct Fixture {
  struct Write {
    uint32_t sample;
    uint8_t reg, value;
  };
  std::vector<Write> writes;
  std::vector<int16_t> samples;
};

Fixture load_fixture(const std::string& name) {
  std::ifstream f(std::string(SOURCE_DIR) + "/tests/opl2/fixtures/" + name + ".bin",
                  std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), {});
  Fixture fx;
  if (d.size() < 16 || std::string(d.begin(), d.begin() + 8) != "OPL2FIX1") return fx;
  const auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24);
  };
  const uint32_t nw = u32(8), ns = u32(12);
  if (d.size() != 16 + 6 * size_t{nw} + 2 * size_t{ns}) return fx;
  for (uint32_t i = 0; i < nw; ++i) {
    const size_t o = 16 + 6 * size_t{i};
    fx.writes.push_back({u32(o), d[o + 4], d[o + 5]});
  }
  for (uint32_t i = 0; i < ns; ++i) {
    const size_t o = 16 + 6 * size_t{nw} + 2 * size_t{i};
    fx.samples.push_back(static_cast<int16_t>(d[o] | d[o + 1] << 8));
  }
  return fx;
}

TEST(Opl2Die, FixturesSampleForSample) {
  // FM and additive channels 0, 3 and 6 (channel 0's modulator one sample late, channel 6's
  // carrier in the next sample's mix), envelopes at rates 48-63 with key-offs in the attack,
  // and the rhythm section switched on and off.
  // Channel register addresses 9-15, composite sine mode's key-ons from timer 1, and
  // key-offs during an attack that steps on every sample.
  for (const char* name : {"fm_channels", "envelopes", "rhythm", "channel_addresses",
                           "composite_sine", "attack_key_off"}) {
    SCOPED_TRACE(name);
    const Fixture fx = load_fixture(name);
    ASSERT_GT(fx.samples.size(), 1000u) << "fixture missing or damaged";
    Chip chip;
    for (const auto& w : fx.writes) chip.write(w.sample, w.reg, w.value);
    const auto got = render(chip, fx.samples.size());
    size_t first = 0;
    while (first < got.size() && got[first] == fx.samples[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first different sample";
    int loud = 0;
    for (int16_t x : fx.samples) loud = std::max(loud, std::abs(int{x}));
    EXPECT_GT(loud, 1000) << "the fixture sounds";
  }
}

}  // namespace
