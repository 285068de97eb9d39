// The resampler: in-band tones keep their frequency and level, content above the new
// Nyquist frequency is removed, and streaming in pieces changes nothing.
#include "opl2/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "opl2/opl2.h"

namespace {

std::vector<int16_t> tone(double freq, double rate, size_t n, double amp = 12000) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
  return v;
}

// Amplitude of the component at `freq` (a single-bin DFT over a Hann window).
double amplitude(const std::vector<int16_t>& s, size_t from, size_t n, double freq, double rate) {
  double re = 0, im = 0, wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    const double a = 2 * M_PI * freq * (from + i) / rate;
    re += w * s[from + i] * std::cos(a);
    im += w * s[from + i] * std::sin(a);
    wsum += w;
  }
  return 2 * std::hypot(re, im) / wsum;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / (to - from));
}

TEST(Resampler, PassesATone) {
  struct Case {
    int out_rate;
    double freq;
  };
  for (const Case c : {Case{44100, 1000.0}, Case{48000, 440.0}, Case{44100, 18000.0},
                       Case{96000, 5000.0}, Case{22050, 3000.0}}) {
    opl2::Resampler r(opl2::kNativeRate, c.out_rate);
    const auto in = tone(c.freq, opl2::kNativeRate, 49716);
    std::vector<int16_t> out;
    r.process(in.data(), in.size(), out);
    r.flush(out);
    EXPECT_NEAR(double(out.size()), 49716.0 * c.out_rate / opl2::kNativeRate, 1.0);
    const size_t n = c.out_rate / 2;
    const size_t from = c.out_rate / 4;
    EXPECT_NEAR(amplitude(out, from, n, c.freq, c.out_rate), 12000, 12000 * 0.012)
        << c.out_rate << " Hz, tone " << c.freq;
    // Slightly off the tone, nothing: the frequency is right.
    EXPECT_LT(amplitude(out, from, n, c.freq * 1.05, c.out_rate), 60) << c.out_rate;
  }
}

TEST(Resampler, RemovesContentAboveTheNewNyquist) {
  // 23 kHz and 24 kHz tones fit the chip's rate but not 44.1 kHz; linear interpolation would
  // fold them down to 21.1 and 20.1 kHz at a large fraction of their level.
  for (double f : {22800.0, 24000.0}) {
    opl2::Resampler r(opl2::kNativeRate, 44100);
    const auto in = tone(f, opl2::kNativeRate, 49716, 16000);
    std::vector<int16_t> out;
    r.process(in.data(), in.size(), out);
    r.flush(out);
    const double level = rms(out, 2000, out.size() - 2000);
    EXPECT_LT(20 * std::log10(level / (16000 / std::sqrt(2.0))), -60.0) << f << " Hz";
  }
}

TEST(Resampler, StreamingInPiecesGivesTheSameOutput) {
  const auto in = tone(3000, opl2::kNativeRate, 20000);
  opl2::Resampler whole(opl2::kNativeRate, 48000), pieces(opl2::kNativeRate, 48000);
  std::vector<int16_t> a, b;
  whole.process(in.data(), in.size(), a);
  whole.flush(a);
  size_t at = 0;
  for (size_t n : {1u, 0u, 7u, 300u, 4096u, 5u}) {
    pieces.process(in.data() + at, n, b);
    at += n;
  }
  pieces.process(in.data() + at, in.size() - at, b);
  pieces.flush(b);
  EXPECT_EQ(a, b);
  // After a flush the next stream starts afresh.
  std::vector<int16_t> c;
  whole.process(in.data(), in.size(), c);
  whole.flush(c);
  EXPECT_EQ(a, c);
}

TEST(Resampler, SteeredRatioStretchesTheOutput) {
  // A tone through a ratio r comes out r times as long, so at 1/r of its frequency at the
  // output rate; steering back to 1.0 gives the nominal output again.
  for (double ratio : {0.995, 1.003}) {
    opl2::Resampler r(opl2::kNativeRate, 48000);
    r.set_ratio(ratio);
    EXPECT_EQ(r.ratio(), ratio);
    const auto in = tone(1000, opl2::kNativeRate, 49716);
    std::vector<int16_t> out;
    r.process(in.data(), in.size(), out);
    r.flush(out);
    EXPECT_NEAR(double(out.size()), 49716.0 * 48000 / opl2::kNativeRate * ratio, 1.0) << ratio;
    const double heard = 1000 / ratio;
    EXPECT_NEAR(amplitude(out, 12000, 24000, heard, 48000), 12000, 12000 * 0.012) << ratio;
    EXPECT_LT(amplitude(out, 12000, 24000, 1000.0, 48000), 12000 * 0.5) << ratio;

    opl2::Resampler nominal(opl2::kNativeRate, 48000);
    std::vector<int16_t> a, b;
    nominal.process(in.data(), in.size(), a);
    r.set_ratio(1.0);
    r.process(in.data(), in.size(), b);
    EXPECT_EQ(a, b) << ratio;
  }
}

TEST(Resampler, FullScaleInputStaysInRange) {
  // A full-scale square wave rings past full scale through a low-pass; the output clips.
  std::vector<int16_t> in(10000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 50) % 2 ? 32767 : -32768;
  opl2::Resampler r(opl2::kNativeRate, 44100);
  std::vector<int16_t> out;
  r.process(in.data(), in.size(), out);
  r.flush(out);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

}  // namespace
