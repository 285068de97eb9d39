// The chip sample for sample against the operator's documented arithmetic: the negative half
// as one's complement, high feedback, the top envelope rates and the output DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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
// from each operator's key-on. Channel 0's modulator takes the channel's registers (and so
// its key-on) one sample after the carrier; until then it stands at phase 0, silent. With
// k_mutes the carrier, once at 504 or more after its key-on sample, is left out of the mix.
struct RefChannel {
  int m_inc, k_inc;
  int fb;
  bool additive;
  std::function<int(int)> m_att, k_att;
  bool k_mutes = false;
};

std::vector<int16_t> reference(const RefChannel& c, int n) {
  std::vector<int16_t> out;
  int m_phase = 0, k_phase = 0, out1 = 0, out2 = 0;
  for (int i = 0; i < n; ++i) {
    const int fbm = c.fb ? (out1 + out2) >> (9 - c.fb) : 0;
    const int mo = sine((m_phase >> 9) + fbm, i == 0 ? 511 : c.m_att(i - 1));
    out2 = out1;
    out1 = mo;
    const int k_att = c.k_att(i);
    int co = sine((k_phase >> 9) + (c.additive ? 0 : mo), k_att);
    if (c.k_mutes && i > 0 && k_att >= 504) co = 0;
    out.push_back(static_cast<int16_t>(dac(co + (c.additive ? mo : 0))));
    if (i > 0) m_phase += c.m_inc;
    k_phase += c.k_inc;
  }
  return out;
}

// ---- The same channel on the chip ------------------------------------------------------

struct OpRegs {
  uint8_t r20, r40, r60, r80;  // flags and MULT, KSL and TL, AR and DR, SL and RR
};

// Channel 0 with these operators, keyed on at sample 0 (with F-number and block).
void key_on(Chip& chip, const OpRegs& m, const OpRegs& k, uint8_t c0, int fnum, int block) {
  for (const auto& [slot, o] : {std::pair{0, m}, std::pair{3, k}}) {
    chip.write(0, static_cast<uint8_t>(0x20 + slot), o.r20);
    chip.write(0, static_cast<uint8_t>(0x40 + slot), o.r40);
    chip.write(0, static_cast<uint8_t>(0x60 + slot), o.r60);
    chip.write(0, static_cast<uint8_t>(0x80 + slot), o.r80);
  }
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

}  // namespace
