// A headless run of the intro, as every host that makes one counts it (the capture program,
// the web page's test interface, the benchmark of the whole run, av-lag's reference): which
// retrace is which frame, where the run's sound starts, when the keystroke comes, and when
// the run stops.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace host {

// The keystroke that a headless run gives the intro, and the frame it comes at by default:
// a space (scan 39h, character 20h) at frame 4000, after the start-up and one whole pass of
// the scroll text.
inline constexpr int64_t kDefaultKeyAt = 4000;
inline constexpr uint8_t kKeyScan = 0x39;
inline constexpr uint8_t kKeyCharacter = 0x20;

// The rule of the run:
// - frames count from 0, the first graphics picture; a text-mode retrace is no frame;
// - the run's sound starts at its origin, the last retrace before frame 0 (where frame 0
//   starts to be shown): the chip's sound up to then is dropped, so that sound and pictures
//   start together, and the run's virtual time counts from there;
// - the keystroke comes once frame key_at has been taken;
// - the run stops once stop_after frames have been taken (< 0: when the intro ends).
class HeadlessRun {
 public:
  explicit HeadlessRun(int64_t key_at = kDefaultKeyAt, int64_t stop_after = -1)
      : key_at_(key_at), stop_after_(stop_after) {}

  // What a retrace is to the run, told at every retrace in order before it is used.
  struct Retrace {
    int64_t frame;  // its frame number; -1 for a text-mode retrace
    bool sound;     // whether the chip's sound up to it is the run's (false up to the origin)
  };
  Retrace retrace(bool graphics, int64_t time_ns) {
    if (graphics) return {frames_, true};
    if (frames_ > 0) return {-1, true};
    origin_ns_ = time_ns;
    return {-1, false};
  }
  Retrace retrace(const pc::Picture& picture) { return retrace(picture.graphics, picture.time_ns); }

  // Once the frame that retrace() numbered has been taken: counts it and, if it was frame
  // key_at, gives `machine` the keystroke. True when the run stops after it.
  bool frame_taken(pc::Machine& machine) {
    if (frames_ == key_at_) machine.press_key(kKeyScan, kKeyCharacter);
    count_frame();
    return stop_after_ >= 0 && frames_ >= stop_after_;
  }
  // Counts the frame without a machine (a run told again from a log).
  void count_frame() { ++frames_; }

  int64_t frames() const { return frames_; }  // the frames taken so far
  int64_t origin_ns() const { return origin_ns_; }
  int64_t key_at() const { return key_at_; }

 private:
  int64_t key_at_;
  int64_t stop_after_;
  int64_t frames_ = 0;
  int64_t origin_ns_ = 0;
};

}  // namespace host
