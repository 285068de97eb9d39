// The sound pacer against a simulated audio device: a queue that a device clock a little
// fast or slow empties, whole buffers at a time, while the pacer is fed once per retrace.
#include "host/sound_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "opl2/opl2.h"

namespace {

constexpr double kChipRate = opl2::kNativeRate;
constexpr int kDeviceRate = 48000;
constexpr int kTarget = 480;                       // 10 ms
constexpr double kFrame = 800.0 * 449 / 25175000;  // the intro's retrace period, seconds
constexpr double kAmplitude = 12000;

// A device that plays `speed` times as fast as its nominal rate, taking `buffer` samples at
// a time from the queue (silence for what is missing), from wall time `start` on.
struct Device {
  double speed;
  int buffer;
  double start = 0.0;  // (moved on by the time the device stood still)
  int64_t queued = 0;
  int64_t pulls = 0;
  int64_t starved = 0;  // samples the device had to play as silence

  void run_until(double wall) {
    if (wall <= start) return;
    const auto due = static_cast<int64_t>((wall - start) * kDeviceRate * speed / buffer);
    for (; pulls < due; ++pulls) {
      const int64_t take = std::min<int64_t>(buffer, queued);
      starved += buffer - take;
      queued -= take;
    }
  }
};

// The intro's host loop in small: chip samples of a sine up to each retrace, the device
// brought up to the wall time of that retrace, then one feed.
struct Loop {
  explicit Loop(Device d, double freq = 997.0) : device(d), freq(freq) {}

  // One retrace at virtual time `frame` * kFrame, seen at wall time `wall`.
  void retrace(double wall) {
    ++frame;
    const auto end = static_cast<int64_t>(frame * kFrame * kChipRate);
    chip.clear();
    for (; chip_at < end; ++chip_at) {
      chip.push_back(static_cast<int16_t>(
          std::lround(kAmplitude * std::sin(2 * M_PI * freq * chip_at / kChipRate))));
    }
    device.run_until(wall);
    depth.push_back(device.queued);
    const size_t from = out.size();
    if (wall_clock) {
      pacer.feed(chip.data(), chip.size(), device.queued, std::llround(wall * 1e9), out);
    } else {
      pacer.feed(chip.data(), chip.size(), device.queued, out);
    }
    device.queued += static_cast<int64_t>(out.size() - from);
    feeds.push_back({from, out.size(), pacer.ratio(), pacer.resets()});
  }

  // Retraces on time (wall = virtual + offset) for `seconds`.
  void play(double seconds, double offset = 0.0) {
    const int64_t last = frame + static_cast<int64_t>(seconds / kFrame);
    while (frame < last) retrace((frame + 1) * kFrame + offset);
  }

  // Largest difference between the output and the sine at the input positions that the
  // steered ratio of each feed gives, from output sample `skip` of feed `first` on (the first
  // samples after the first lead see the sine's abrupt start).
  double worst_error(size_t first, size_t skip) const {
    double x = 0.0, worst = 0.0;
    size_t seen = 0;
    for (size_t k = first; k < feeds.size(); ++k) {
      const double step = kChipRate / kDeviceRate / feeds[k].ratio;
      for (size_t j = k == first ? feeds[k].from + kTarget : feeds[k].from; j < feeds[k].to;
           ++j, x += step) {
        if (seen++ < skip) continue;
        const double want = kAmplitude * std::sin(2 * M_PI * freq * x / kChipRate);
        worst = std::max(worst, std::abs(out[j] - want));
      }
    }
    return worst;
  }

  struct Feed {
    size_t from, to;  // this feed's output in `out`
    double ratio;     // the ratio it was made at
    int64_t resets;   // the pacer's resets after it
  };
  Device device;
  double freq;
  bool wall_clock = false;  // feeds give their wall time
  host::SoundPacer pacer{kChipRate, kDeviceRate, kTarget};
  int64_t frame = 0;
  int64_t chip_at = 0;
  std::vector<int16_t> chip, out;
  std::vector<int64_t> depth;  // the depth given to each feed
  std::vector<Feed> feeds;
};

TEST(SoundPacer, FollowsAFastOrSlowDeviceWithoutDroppingASample) {
  struct Case {
    double speed;
    int buffer;
  };
  for (const Case c : {Case{1.003, 1}, Case{0.997, 1}, Case{1.003, 512}, Case{0.997, 256}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", buffer " << c.buffer);
    Loop run(Device{c.speed, c.buffer});
    run.retrace(kFrame);
    const int64_t starved = run.device.starved;  // before the first lead
    run.play(40.0);
    // Every output sample is the input resampled at the ratio of its feed: a dropped or
    // repeated sample would put everything after it a sample off.
    EXPECT_LT(run.worst_error(0, 200), 8.0);
    EXPECT_EQ(run.device.starved, starved);
    EXPECT_EQ(run.pacer.resets(), 0);

    // After settling, the depth stays within a few ms of the target (within the device's
    // buffer, which it takes at once), and the ratio sits at the device clock's offset.
    const size_t settled = static_cast<size_t>(15.0 / kFrame);
    double sum = 0, worst = 0, lo = 2, hi = 0;
    for (size_t k = settled; k < run.depth.size(); ++k) {
      sum += static_cast<double>(run.depth[k]);
      worst = std::max(worst, std::abs(static_cast<double>(run.depth[k] - kTarget)));
      lo = std::min(lo, run.feeds[k].ratio);
      hi = std::max(hi, run.feeds[k].ratio);
    }
    const double mean = sum / static_cast<double>(run.depth.size() - settled);
    EXPECT_NEAR(mean, kTarget, 0.001 * kDeviceRate);
    EXPECT_LE(worst, c.buffer + 0.002 * kDeviceRate);
    EXPECT_NEAR(lo, c.speed, 0.0005);
    EXPECT_NEAR(hi, c.speed, 0.0005);
  }
}

TEST(SoundPacer, AfterAHoldUpOrALateStartTheLeadComesBackWithFades) {
  // The program held up, or a device that starts playing late: far too late, or by a little
  // (those are part of the start, no reset).
  enum Kind { kStopped, kCaughtUp, kLateDevice, kSlightlyLateDevice };
  for (const Kind kind : {kStopped, kCaughtUp, kLateDevice, kSlightlyLateDevice}) {
    SCOPED_TRACE(kind);
    const bool start = kind == kLateDevice || kind == kSlightlyLateDevice;
    // A low tone: its own steps are small, so a jump to or from silence shows.
    const double freq = 200.0;
    const double late = kind == kLateDevice ? 0.15 : kind == kSlightlyLateDevice ? 0.02 : 0.0;
    Loop run(Device{1.0, 256, late}, freq);
    run.play(5.0);
    const size_t before = run.out.size();
    double offset = 0.0;
    if (kind == kStopped) {
      // The program stops for 40 frames; then the picture joins the clock again.
      offset = 40 * kFrame;
    } else if (kind == kCaughtUp) {
      // Stopped for five frames, then those five come at once.
      const double wall = (run.frame + 5) * kFrame;
      for (int i = 0; i < 5; ++i) run.retrace(wall);
    }
    run.play(10.0, offset);
    EXPECT_EQ(run.pacer.resets(), start ? 0 : 1);

    // No click: from the reset's lead on (the device had run dry just before it), no step
    // between neighbouring samples is larger than the tone's own.
    const size_t from = start ? 0 : before;
    int worst = 0;
    for (size_t j = from + 1; j < run.out.size(); ++j) {
      worst = std::max(worst, std::abs(run.out[j] - run.out[j - 1]));
    }
    EXPECT_LE(worst, 1.1 * kAmplitude * 2 * M_PI * freq / kDeviceRate);

    // A second later the depth is back near the target, and the device never runs dry.
    const int64_t starved = run.device.starved;
    const size_t back = static_cast<size_t>((start ? 1.0 : 6.0) / kFrame);
    int64_t off = 0;
    for (size_t k = back; k < run.depth.size(); ++k) {
      off = std::max(off, std::abs(run.depth[k] - kTarget));
    }
    EXPECT_LE(off, 256 + 0.002 * kDeviceRate);
    run.play(5.0, offset);
    EXPECT_EQ(run.device.starved, starved);
  }
}

TEST(SoundPacer, AGapInWallTimeBetweenFeedsIsAHoldUp) {
  // The whole process stopped (SIGSTOP) and its queue with it: the device did not take from
  // the queue meanwhile, so the depth says nothing of the hold-up; behind the queue a sound
  // server ran dry, and once going again it holds back `extra` seconds more than before (or,
  // when `extra` is negative, takes that much more at once: the queue is then too short). A
  // short stop (a thread that woke late) is no hold-up. A host without wall times that knows
  // of the hold-up reports it instead.
  struct Case {
    double gap, extra;
    int resets;
    bool reported = false;  // feeds without wall times, and hold_up() after the gap
  };
  for (const Case c : {Case{3.0, 0.016, 1}, Case{5.0, 0.016, 1}, Case{2.0, 0.0, 1},
                       Case{3.0, -0.007, 1}, Case{0.08, 0.0, 0}, Case{3.0, 0.016, 1, true}}) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " s, extra " << c.extra << " s"
                                    << (c.reported ? ", reported" : ""));
    Loop run(Device{1.0, 256});
    run.wall_clock = !c.reported;
    run.play(5.0);
    const int64_t starved = run.device.starved;  // before the first lead
    const double stop = run.frame * kFrame;
    run.device.run_until(stop);
    run.device.start += c.gap + c.extra;
    const size_t gap_at = run.feeds.size();
    if (c.reported) run.pacer.hold_up();
    run.play(10.0, c.gap);
    EXPECT_EQ(run.pacer.resets(), c.resets);

    // The lead is back at once: half a second later the depth is near the target, and the
    // ratio never needed more than a small correction (not its limit, for seconds).
    const size_t back = gap_at + static_cast<size_t>(0.5 / kFrame);
    int64_t off = 0;
    double steer = 0.0;
    for (size_t k = gap_at; k < run.feeds.size(); ++k) {
      if (k >= back) off = std::max(off, std::abs(run.depth[k] - kTarget));
      steer = std::max(steer, std::abs(run.feeds[k].ratio - 1.0));
    }
    EXPECT_LE(off, 256 + 0.002 * kDeviceRate);
    EXPECT_LT(steer, host::SoundPacer::kMaxCorrection / 2);
    EXPECT_EQ(run.device.starved, starved);
  }
}

TEST(SoundPacer, OnlyWallTimeBeyondTheSoundsOwnTimeIsAHoldUp) {
  // Feeds at a steady depth, each as far from the last in wall time as its samples are long,
  // then one feed of `length` seconds of the chip's samples that comes `gap` seconds after
  // the feed before: a feed that brings as much sound as the wall time it took (a host that
  // fed seldom, but on time) is no hold-up; only the wall time beyond its own is, when that
  // is more than kHoldUpSeconds.
  struct Case {
    double length, gap;
    int resets;
  };
  const double limit = host::SoundPacer::kHoldUpSeconds;
  for (const Case c :
       {Case{0.2, 0.2, 0}, Case{0.2, 0.2 + 0.8 * limit, 0}, Case{0.2, 0.2 + 1.5 * limit, 1},
        Case{kFrame, kFrame + 0.8 * limit, 0}, Case{kFrame, kFrame + 1.5 * limit, 1}}) {
    SCOPED_TRACE(testing::Message() << c.length << " s of samples, " << c.gap << " s later");
    host::SoundPacer pacer(kChipRate, kDeviceRate, kTarget);
    std::vector<int16_t> out;
    int64_t chip_at = 0;
    double wall = 0.0;
    // Feeds up to chip time `end`, `late` seconds after their own time.
    const auto feed_until = [&](double end, double late) {
      const auto last = static_cast<int64_t>(end * kChipRate);
      const std::vector<int16_t> chip(static_cast<size_t>(last - chip_at), 0);
      wall += static_cast<double>(last - chip_at) / kChipRate + late;
      chip_at = last;
      out.clear();
      pacer.feed(chip.data(), chip.size(), kTarget, std::llround(wall * 1e9), out);
    };
    for (int frame = 1; frame * kFrame <= 2.0; ++frame) feed_until(frame * kFrame, 0.0);
    ASSERT_EQ(pacer.resets(), 0);
    const double at = static_cast<double>(chip_at) / kChipRate + c.length;
    feed_until(at, c.gap - c.length);
    for (int frame = 1; frame * kFrame <= 1.0; ++frame) feed_until(at + frame * kFrame, 0.0);
    EXPECT_EQ(pacer.resets(), c.resets);
  }
}

TEST(SoundPacer, ADeviceTooFarOffIsNotFollowedPastTheLimitButResetOnceEachTimeTheLeadIsGone) {
  // A device clock 1 % fast or slow: twice what the ratio may correct. The ratio stays within
  // its bound at every feed (the pitch moves by under nine cents), the lead runs out (dry, or
  // far too deep) again and again, and each time it is reset once, not for every feed it
  // takes to come back.
  struct Case {
    double speed;
    int buffer;
  };
  for (const Case c : {Case{1.01, 256}, Case{0.99, 256}, Case{1.01, 1}, Case{0.99, 512}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", buffer " << c.buffer);
    Loop run(Device{c.speed, c.buffer});
    run.play(40.0);
    const double limit = host::SoundPacer::kMaxCorrection;
    double lo = 2.0, hi = 0.0;
    size_t last_reset = 0;
    double closest = 1e9;  // the shortest time between two resets, seconds
    for (size_t k = 0; k < run.feeds.size(); ++k) {
      lo = std::min(lo, run.feeds[k].ratio);
      hi = std::max(hi, run.feeds[k].ratio);
      if (k > 0 && run.feeds[k].resets != run.feeds[k - 1].resets) {
        EXPECT_EQ(run.feeds[k].resets, run.feeds[k - 1].resets + 1);
        if (last_reset > 0) closest = std::min(closest, (k - last_reset) * kFrame);
        last_reset = k;
      }
    }
    EXPECT_GE(lo, 1.0 - limit);
    EXPECT_LE(hi, 1.0 + limit);
    // It did steer as far as it may, towards the device, before each reset.
    EXPECT_NEAR(c.speed > 1 ? hi : lo, c.speed > 1 ? 1.0 + limit : 1.0 - limit, 1e-9);
    EXPECT_GE(run.pacer.resets(), 5);
    EXPECT_GE(closest, 1.0);
  }
}

}  // namespace
