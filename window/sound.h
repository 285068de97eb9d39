// The window program's sound: the chip's samples on the audio device, through the sound pacer.
// The device takes kDeviceBuffer samples at a time, and the queue in front of it is held at
// that plus kSlackMs. A device that goes away is opened again while the picture goes on (one
// line on stderr, one reset of the pacer's lead); one that only stops taking samples is left
// open. Why these figures and choices: docs/sound-sync.md.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/sound_pacer.h"
#include "machine/machine.h"

namespace window {

class Sound {
 public:
  static constexpr int kDeviceBuffer = 512;  // samples
  static constexpr int kSlackMs = 4;
  // A lost device is opened again after this long, and again after twice as long while it
  // fails or stops again soon, up to kMaxRetrySeconds.
  static constexpr double kRetrySeconds = 0.5;
  static constexpr double kMaxRetrySeconds = 32.0;

  // Opens the default device and waits for its first silence to be taken; false when there
  // is none (the intro then runs silently).
  bool open();
  ~Sound();

  // An SDL_AUDIODEVICEREMOVED event: the device is lost if it is this one.
  void removed(const SDL_AudioDeviceEvent& event, int64_t now_ns);

  // Takes the chip's new samples; plays them when there is a device. `now_ns`: the steady
  // clock now, so that the pacer sees a hold-up of the whole process (its queue stood still).
  // A device that is gone is closed and opened again later.
  void feed(pc::Machine& machine, int64_t now_ns);

  // Closes the device; says on stderr when it was lost and could not be opened again.
  void stop();

  // For the timing log: the depth seen at the last feed, and the pacer's ratio then.
  int64_t queued() const { return device_ ? queued_ : -1; }
  double ratio() const { return pacer_ ? pacer_->ratio() : 1.0; }
  int64_t resets() const { return earlier_resets_ + (pacer_ ? pacer_->resets() : 0); }

 private:
  bool open_device();
  void lose(const char* why, int64_t now_ns);
  void retry_later(int64_t now_ns, bool longer);
  void reopen(int64_t now_ns);

  static constexpr int64_t kSecondNs = 1'000'000'000;
  static constexpr int kWarmUpWaits = 150;  // of 10 ms, for the first silence to be taken
  std::string driver_;  // the audio driver SDL chose at the start, for opening it again
  SDL_AudioDeviceID device_ = 0;
  int rate_ = 0, lead_ = 0;  // the device's rate and the lead it was given
  int64_t queued_ = 0;       // the depth at the last feed
  std::unique_ptr<host::SoundPacer> pacer_;
  int64_t earlier_resets_ = 0;  // resets of pacers before this one (one for each change)
  // A lost device, waiting to be opened again.
  bool lost_ = false;
  bool lost_before_ = false;  // lost once at least
  std::string why_;
  int64_t retry_ns_ = 0;
  double retry_seconds_ = kRetrySeconds;
  int64_t opened_ns_ = 0;  // when it was last opened again
  bool warming_ = false;   // the first silence not yet taken
  int64_t warm_until_ns_ = 0;
  std::vector<int16_t> native_;
  std::vector<int16_t> out_;
};

}  // namespace window
