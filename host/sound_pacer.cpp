// The sound pacer: a proportional-integral control of the resampling ratio on the smoothed
// queue depth, and the resets after a hold-up.
//
// The loop: the depth d (seconds) moves as d' = (ratio - 1) - offset, where offset is how
// much faster the device plays than the chip's samples arrive. With the error e = d - target
// and ratio = 1 - kP * e - kI * integral(e), the error obeys e'' + kP e' + kI e = 0: with the
// gains below, a damped return (damping 0.8) with a time constant of four seconds, and no
// lasting error for a constant offset. The depth is smoothed over half a second first, inside
// that loop, to take out the steps of a device that takes whole buffers; a faster loop would
// pass those steps on to the pitch.
#include "host/sound_pacer.h"

#include <algorithm>
#include <cmath>

namespace host {
namespace {

constexpr double kProportional = 0.5;     // ratio change per second of depth error
constexpr double kIntegral = 0.1;         // ratio change per second of error, per second
constexpr double kSmoothing = 0.5;        // seconds, the depth's smoothing time constant
constexpr double kExcessSeconds = 0.025;  // the least excess over the target that is a hold-up
constexpr double kFadeSeconds = 0.004;
constexpr double kSettleSeconds = 0.25;  // in the normal range this long ends a reset

// A raised-cosine gain from 0 (p = 0) to 1 (p = 1).
float rise(double p) {
  return static_cast<float>(0.5 - 0.5 * std::cos(M_PI * p));
}

}  // namespace

SoundPacer::SoundPacer(double chip_rate, int device_rate, int target)
    : resampler_(chip_rate, device_rate), target_(std::max(target, 0)) {
  const int rate = resampler_.out_rate();
  excess_limit_ = target_ + std::max<int64_t>(target_, std::llround(kExcessSeconds * rate));
  fade_ = std::max(1, static_cast<int>(std::lround(kFadeSeconds * rate)));
}

void SoundPacer::control(int64_t queued, double seconds) {
  const double a = 1.0 - std::exp(-seconds / kSmoothing);
  level_ += a * (static_cast<double>(queued) - level_);
  const double error = (level_ - target_) / resampler_.out_rate();
  const double integral = integral_ - kIntegral * error * seconds;
  integral_ = std::clamp(integral, -kMaxCorrection, kMaxCorrection);
  resampler_.set_ratio(std::clamp(1.0 + integral_ - kProportional * error, 1.0 - kMaxCorrection,
                                  1.0 + kMaxCorrection));
}

void SoundPacer::to_target(int64_t depth) {
  fade_out_left_ = fade_;
  skip_left_ = std::max<int64_t>(depth - target_, 0);
  fill_left_ = std::max<int64_t>(target_ - depth, 0);
  fade_in_left_ = fade_;
}

void SoundPacer::feed(const int16_t* chip, size_t n, int64_t queued, int64_t wall_ns,
                      std::vector<int16_t>& out) {
  const double seconds = static_cast<double>(n) / resampler_.in_rate();
  if (has_wall_ && static_cast<double>(wall_ns - last_wall_ns_) * 1e-9 - seconds > kHoldUpSeconds) {
    held_up_ = true;
  }
  feed(chip, n, queued, out);
  has_wall_ = true;
  last_wall_ns_ = wall_ns;
}

void SoundPacer::feed(const int16_t* chip, size_t n, int64_t queued, std::vector<int16_t>& out) {
  has_wall_ = false;  // (the overload above sets it again)
  const double seconds = static_cast<double>(n) / resampler_.in_rate();
  const bool held_up = held_up_ && started_;
  held_up_ = false;
  if (!started_) {
    // The first lead: silence up to the target. The start is then settled like a reset (a
    // device that starts late, or takes a burst at first), without counting as one.
    started_ = true;
    const int64_t lead = std::max<int64_t>(0, target_ - std::max<int64_t>(queued, 0));
    out.insert(out.end(), static_cast<size_t>(lead), 0);
    level_ = static_cast<double>(std::max<int64_t>(queued, 0) + lead);
    resetting_ = lead_given_ = true;
  } else if (held_up || queued <= 0 || queued > excess_limit_) {
    if (!resetting_) {
      ++resets_;
      resetting_ = true;
      lead_given_ = false;
    }
    settle_seconds_ = settle_sum_ = 0.0;
    if (queued <= 0 && !lead_given_) {
      // Ran dry: the target in silence, then the new samples fade in.
      lead_given_ = true;
      fade_out_left_ = skip_left_ = fill_left_ = 0;
      fade_in_left_ = fade_;
      out.insert(out.end(), static_cast<size_t>(target_), 0);
    } else if (queued > excess_limit_ && !shaping()) {
      // Far too much queued: fade out, skip down to the target, fade in.
      to_target(queued);
    }
  } else if (resetting_) {
    // Back in the normal range: the reset ends once the depth has stayed there a while,
    // with what is left too far above or below the target brought to it.
    settle_seconds_ += seconds;
    settle_sum_ += static_cast<double>(queued) * seconds;
    if (settle_seconds_ >= kSettleSeconds && !shaping()) {
      const double mean = settle_sum_ / settle_seconds_;
      const bool off = std::abs(mean - target_) > target_ / 4.0;
      if (off) to_target(std::llround(mean));
      resetting_ = false;
      level_ = off ? target_ : mean;
    }
  } else if (n > 0) {
    control(queued, seconds);
  }

  if (n == 0) return;
  const size_t from = out.size();
  resampler_.process(chip, n, out);
  shape(out, from);
}

void SoundPacer::shape(std::vector<int16_t>& samples, size_t from) {
  // Output of fades, skips and silence, in this order; nothing to do in normal play. The new
  // samples are read from a copy, since silence makes the output longer than they are.
  if (!shaping() && fade_in_left_ == 0) return;
  shaped_.assign(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
  samples.resize(from);
  for (const int16_t sample : shaped_) {
    float s = sample;
    if (fade_out_left_ > 0) {
      s *= rise(static_cast<double>(fade_out_left_) / (fade_ + 1));
      --fade_out_left_;
    } else if (skip_left_ > 0) {
      --skip_left_;
      continue;
    } else {
      samples.insert(samples.end(), static_cast<size_t>(fill_left_), 0);
      fill_left_ = 0;
      if (fade_in_left_ > 0) {
        s *= rise(1.0 - static_cast<double>(fade_in_left_) / (fade_ + 1));
        --fade_in_left_;
      }
    }
    samples.push_back(static_cast<int16_t>(std::lround(s)));
  }
}

}  // namespace host
