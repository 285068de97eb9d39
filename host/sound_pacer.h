// The chip's sound onto an audio device that plays from a queue, for every host (the window
// program, the web page): resampled to the device rate at a ratio steered by at most 0.5 %, so
// that the queue holds a steady lead over the picture; a hold-up resets the lead with short
// fades. How it holds and resets the lead: docs/sound-sync.md.
//
// A host calls feed() once per retrace, on its own thread, with the chip's new samples and
// the queue's depth as it measures it then (before queueing what feed() hands back), and
// queues what it is given; with its wall time too, where it has one. The pacer reads no clock,
// knows no audio library, and gives the same output for the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "opl2/resample.h"

namespace host {

class SoundPacer {
 public:
  // chip_rate: the chip's exact rate (opl2::kNativeRate); device_rate: the device's rate;
  // target: the queue lead to hold, in device samples.
  SoundPacer(double chip_rate, int device_rate, int target);

  // Called once per retrace with the chip's new samples and the device queue's depth now
  // (device samples queued and not yet played, as the host measures it); appends what the
  // host should queue to `out`. The first call puts silence in front, up to the target.
  // The same calls give the same output.
  void feed(const int16_t* chip, size_t n, int64_t queued, std::vector<int16_t>& out);

  // The same, with the wall time of this feed on the host's steady clock (ns): when it comes
  // more than kHoldUpSeconds later than the chip time of its samples after the last feed
  // that had a wall time, that is a hold-up.
  void feed(const int16_t* chip, size_t n, int64_t queued, int64_t wall_ns,
            std::vector<int16_t>& out);

  // A hold-up the host knows of (its audio device was lost and opened again): the next feed
  // resets the lead, one reset with whatever else the same hold-up causes.
  void hold_up() { held_up_ = true; }

  double ratio() const { return resampler_.ratio(); }  // the current correction (1.0 = nominal)
  int64_t resets() const { return resets_; }           // times the lead was reset after a hold-up

  static constexpr double kMaxCorrection = 0.005;
  static constexpr double kHoldUpSeconds = 0.1;  // a wall-time gap between feeds this long

 private:
  // Brings a queue of `depth` to the target: a fade out, the excess skipped or the shortfall
  // made up with silence, and a fade in.
  void to_target(int64_t depth);
  bool shaping() const { return fade_out_left_ > 0 || skip_left_ > 0 || fill_left_ > 0; }
  void control(int64_t queued, double seconds);
  // Applies the fades, skips and silence under way to samples[from...].
  void shape(std::vector<int16_t>& samples, size_t from);

  opl2::Resampler resampler_;  // also holds the two rates
  int target_;
  int64_t excess_limit_;  // above this depth the queue is reset (the excess skipped)
  int fade_;              // samples of each fade at a reset

  bool started_ = false;
  double level_ = 0.0;     // the smoothed depth, in device samples
  double integral_ = 0.0;  // the integral part of the correction
  int64_t resets_ = 0;
  bool held_up_ = false;      // a hold-up to reset at the next feed
  bool has_wall_ = false;     // the last feed had a wall time
  int64_t last_wall_ns_ = 0;  // and this was it

  // A reset under way: it ends once the depth has been in the normal range for a while. It
  // puts in at most one lead of silence, and skips whenever the queue is far too deep with
  // no skip under way.
  bool resetting_ = false;
  bool lead_given_ = false;
  double settle_seconds_ = 0.0;  // chip time fed since the depth came back
  double settle_sum_ = 0.0;      // the depth over that time, integrated
  int64_t fade_out_left_ = 0;    // samples still to fade out before the skip or silence
  int64_t skip_left_ = 0;        // samples still to skip
  int64_t fill_left_ = 0;        // samples of silence still to put in
  int64_t fade_in_left_ = 0;     // samples still to fade in
  std::vector<int16_t> shaped_;  // a feed's samples, while silence is put in among them
};

}  // namespace host
