// The chip's sound onto an audio device that plays from a queue, for every host (the window
// program, the web page): the chip's samples of each retrace are resampled to the device
// rate with the band-limited resampler, at a ratio that is steered by a fraction of a percent
// so that the device queue holds a steady lead over the picture.
//
// A host calls feed() once per retrace, on its own thread, with the chip's new samples and
// the queue's depth as it measures it then (before queueing what feed() hands back), and
// queues what it is given; with its wall time too, where it has one. Time is counted in
// samples and in the wall times it is given: the pacer reads no clock, knows no audio
// library, and gives the same output for the same calls.
//
// How the lead is held: the measured depth is smoothed (it moves in steps as the device takes
// whole buffers), and a proportional-integral correction of the ratio brings it to the target
// and keeps it there; the integral part settles at the device clock's offset from the chip's,
// so a fast or slow sound card is followed without a lasting error. The correction is
// bounded to +-0.5 % (under nine cents), and no sample is dropped or repeated for it.
//
// Only a hold-up resets the lead: a queue that ran dry (the program stopped for many frames)
// gets the target in silence in front of the next samples, which fade in; a queue far above
// the target (the device stopped taking samples, or a burst of frames after a hold-up) has
// the excess skipped, with a fade out before and a fade in after. A gap in the wall times of
// two feeds (the whole process stopped, its queue with it, while the device behind the queue
// ran dry), and a hold-up the host reports (a device opened again), are hold-ups too, whatever
// the depth then. One hold-up is one reset, however many frames it takes to get back to a
// normal depth; a reset ends once the depth has stayed in the normal range for a quarter of a
// second, and what it then still holds above or below the target by more than a quarter is
// skipped, or made up with silence, in the same way (so a queue that stood still while the
// device behind it ran dry is back at the target a quarter of a second later, whether it is
// too deep once it plays again or was emptied in a burst into a device that ran dry). The
// start is settled the same way (a device that starts late, or that takes a burst at first),
// without counting as a reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "opl2/resample.h"

namespace host {

class SoundPacer {
 public:
  // chip_rate: the chip's exact rate (pc::kOplClock / 72.0); device_rate: the device's rate;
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
