// The window program's sound: the device, its loss and reopening, and the pacer's feed.
#include "window/sound.h"

#include <algorithm>
#include <cstdio>

#include "opl2/opl2.h"
#include "window/program.h"
#include "window/wall_clock.h"

namespace window {
namespace {

constexpr double kChipRate = opl2::kNativeRate;

}  // namespace

bool Sound::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_ = driver ? driver : "";
  if (!open_device()) return false;
  // At the start the intro waits for it (no picture yet).
  for (int i = 0; i < kWarmUpWaits && SDL_GetQueuedAudioSize(device_) > 0; ++i) SDL_Delay(10);
  SDL_ClearQueuedAudio(device_);
  warming_ = false;
  return true;
}

Sound::~Sound() {
  if (device_) SDL_CloseAudioDevice(device_);
}

void Sound::removed(const SDL_AudioDeviceEvent& event, int64_t now_ns) {
  if (device_ && !event.iscapture && event.which == device_) lose("it was removed", now_ns);
}

void Sound::feed(pc::Machine& machine, int64_t now_ns) {
  native_.clear();
  machine.take_audio(native_);
  if (!device_ && lost_ && now_ns >= retry_ns_) reopen(now_ns);
  if (!device_) return;
  if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
    lose("it stopped", now_ns);
    return;
  }
  if (warming_) {
    // A device opened again plays its silence first, while the picture goes on.
    if (SDL_GetQueuedAudioSize(device_) > 0 && now_ns < warm_until_ns_) return;
    SDL_ClearQueuedAudio(device_);
    warming_ = false;
  }
  out_.clear();
  queued_ = SDL_GetQueuedAudioSize(device_) / sizeof(int16_t);
  pacer_->feed(native_.data(), native_.size(), queued_, now_ns, out_);
  if (!out_.empty()) {
    SDL_QueueAudio(device_, out_.data(), static_cast<Uint32>(out_.size() * sizeof(int16_t)));
  }
}

void Sound::stop() {
  if (device_) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (lost_) {
    std::fprintf(stderr, "%s: the sound device was lost (%s) and could not be opened again\n",
                 kProgram, why_.c_str());
  }
}

bool Sound::open_device() {
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceBuffer;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) return false;
  // (A device that gives another buffer size gets a lead that covers it.)
  const int lead = have.samples + have.freq * kSlackMs / 1000;
  if (pacer_ && have.freq == rate_ && lead == lead_) {
    pacer_->hold_up();  // the same pacer goes on, with one reset
  } else {
    if (pacer_) earlier_resets_ += pacer_->resets() + 1;
    pacer_ = std::make_unique<host::SoundPacer>(kChipRate, have.freq, lead);
  }
  rate_ = have.freq;
  lead_ = lead;
  queued_ = 0;
  // A sound server may hold a new stream for a while before it plays it, and then take a
  // burst to fill its own buffer: done with a quarter of a second of silence first (waiting
  // a second and a half at most), so that the first lead lands on a device that plays.
  std::vector<int16_t> silence(static_cast<size_t>(have.freq / 4), 0);
  SDL_QueueAudio(device_, silence.data(), static_cast<Uint32>(silence.size() * sizeof(int16_t)));
  SDL_PauseAudioDevice(device_, 0);
  warming_ = true;
  warm_until_ns_ = wall_ns() + kWarmUpWaits * 10'000'000LL;
  return true;
}

void Sound::lose(const char* why, int64_t now_ns) {
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  // Lost again soon after it was opened again: wait longer before the next try.
  retry_later(now_ns, lost_before_ && now_ns - opened_ns_ < 10 * kSecondNs);
  lost_ = lost_before_ = true;
  why_ = why;
}

// The next try at opening the device: after kRetrySeconds, or twice as long as the last wait
// when it is `longer` (up to kMaxRetrySeconds).
void Sound::retry_later(int64_t now_ns, bool longer) {
  retry_seconds_ = longer ? std::min(2 * retry_seconds_, kMaxRetrySeconds) : kRetrySeconds;
  retry_ns_ = now_ns + static_cast<int64_t>(retry_seconds_ * kSecondNs);
}

// The driver is started again (a sound server that went away leaves it with nothing to talk
// to), then the device opened as at the start.
void Sound::reopen(int64_t now_ns) {
  if (SDL_AudioInit(driver_.empty() ? nullptr : driver_.c_str()) != 0 || !open_device()) {
    device_ = 0;
    retry_later(now_ns, true);
    return;
  }
  lost_ = false;
  opened_ns_ = now_ns;
  std::fprintf(stderr, "%s: the sound device was lost (%s); opened it again\n", kProgram,
               why_.c_str());
}

}  // namespace window
