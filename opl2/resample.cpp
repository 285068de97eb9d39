// Polyphase windowed-sinc sample-rate conversion.
//
// Output sample j stands at input time x = j * in_rate / out_rate (in input samples, kept
// in 32.32 fixed point so that the position never drifts; a steered ratio changes the step
// added from one output sample to the next). It is the sum of the 2H input
// samples around x, each weighted by a low-pass kernel h(x - k): a sinc with its cutoff
// between the pass and stop edges, under a Kaiser window of half-length H. The kernel is
// tabulated at 256 sub-sample positions and interpolated linearly between them. The sums run
// in single precision over the taps in vector-wide steps: far below the 16-bit output's step,
// and a fraction of the cost of a double-precision sum taken tap after tap.
#include "opl2/resample.h"

#include <algorithm>
#include <cmath>

namespace opl2 {
namespace {

constexpr int kPhaseBits = 8;
constexpr double kStopDb = 80.0;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

Resampler::Resampler(double in_rate, int out_rate)
    : in_rate_(in_rate > 0 ? in_rate : 1.0), out_rate_(out_rate > 0 ? out_rate : 1) {
  phases_ = 1 << kPhaseBits;
  nominal_step_ = static_cast<uint64_t>(std::llround(in_rate_ / out_rate_ * 4294967296.0));
  if (nominal_step_ == 0) nominal_step_ = 1;
  step_ = nominal_step_;

  // Frequencies in cycles per input sample.
  const double stop = 0.5 * std::min(in_rate_, static_cast<double>(out_rate_)) / in_rate_;
  const double pass = 0.9 * stop;
  const double cutoff = 0.5 * (pass + stop);
  const double width = stop - pass;
  const double beta = 0.1102 * (kStopDb - 8.7);
  const double length = (kStopDb - 8.0) / (2.285 * 2.0 * M_PI * width) + 1.0;
  half_taps_ = std::max(2, static_cast<int>(std::ceil(length / 2.0)));

  const int taps = 2 * half_taps_;
  const double i0_beta = bessel_i0(beta);
  bank_.assign(static_cast<size_t>(phases_ + 1) * taps, 0.0f);
  std::vector<double> row(taps);
  for (int ph = 0; ph <= phases_; ++ph) {
    double sum = 0.0;
    for (int m = 0; m < taps; ++m) {
      const double t = static_cast<double>(ph) / phases_ + (half_taps_ - 1) - m;
      const double r = t / half_taps_;
      double h = 0.0;
      if (r > -1.0 && r < 1.0) {
        const double a = 2.0 * M_PI * cutoff * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(a) / a;
        h = 2.0 * cutoff * sinc * bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
      }
      row[m] = h;
      sum += h;
    }
    // Unity gain at DC for every position.
    for (int m = 0; m < taps; ++m) {
      bank_[static_cast<size_t>(ph) * taps + m] = static_cast<float>(row[m] / sum);
    }
  }
  history_.assign(half_taps_ - 1, 0.0f);
}

void Resampler::set_ratio(double ratio) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return;
  ratio_ = ratio;
  if (ratio == 1.0) {
    step_ = nominal_step_;
    return;
  }
  const double step = static_cast<double>(nominal_step_) / ratio;
  step_ = step >= 1.0 && step < 9.0e18 ? static_cast<uint64_t>(std::llround(step)) : nominal_step_;
}

void Resampler::emit(std::vector<int16_t>& out, uint64_t available, uint64_t end_x) {
  const int taps = 2 * half_taps_;
  const int weight_bits = 32 - kPhaseBits;
  uint64_t x = position_;
  while (x < end_x) {
    const uint64_t i = x >> 32;
    if (i + half_taps_ >= available) break;
    const uint32_t frac = static_cast<uint32_t>(x);
    const int ph = static_cast<int>(frac >> weight_bits);
    const float w = static_cast<float>(frac & ((1u << weight_bits) - 1)) /
                    static_cast<float>(1u << weight_bits);
    const float* in = &history_[static_cast<size_t>(i - consumed_)];
    const float* a = &bank_[static_cast<size_t>(ph) * taps];
    const float* b = a + taps;
    float acc0 = 0.0f, acc1 = 0.0f;
#pragma omp simd reduction(+ : acc0, acc1)
    for (int m = 0; m < taps; ++m) {
      acc0 += a[m] * in[m];
      acc1 += b[m] * in[m];
    }
    const double y = acc0 + w * (acc1 - acc0);
    out.push_back(static_cast<int16_t>(std::clamp<long>(std::lround(y), -32768, 32767)));
    x += step_;
  }
  position_ = x;
  // Keep the samples that the next output still reaches.
  const uint64_t first_needed = x >> 32;
  if (first_needed > consumed_) {
    const uint64_t drop = std::min<uint64_t>(first_needed - consumed_, history_.size());
    history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(drop));
    consumed_ += drop;
  }
}

void Resampler::process(const int16_t* in, size_t n, std::vector<int16_t>& out) {
  if (n == 0) return;
  history_.insert(history_.end(), in, in + n);
  fed_ += n;
  emit(out, fed_, UINT64_MAX);
}

void Resampler::flush(std::vector<int16_t>& out) {
  history_.insert(history_.end(), static_cast<size_t>(half_taps_ + 1), 0.0f);
  emit(out, fed_ + half_taps_ + 1, fed_ << 32);
  history_.assign(half_taps_ - 1, 0.0f);
  consumed_ = 0;
  fed_ = 0;
  position_ = 0;
}

}  // namespace opl2
