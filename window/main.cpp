// intro: the intro in a window with sound. The emulated PC runs on this thread; at every
// vertical retrace the hook shows the picture, queues the chip's sound, feeds keys into the
// BIOS buffer and sleeps until the wall clock has caught up with the virtual one.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "host/frame_hash.h"
#include "host/missing_font.h"
#include "host/pacing.h"
#include "host/sharp_scaler.h"
#include "host/sound_pacer.h"
#include "machine/machine.h"
#include "window/keys_sdl.h"

namespace {

using host::Area;
using host::Band;
using host::letterbox;
using host::PixelLayout;
using host::SharpScaler;
using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "intro";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;

// A time of the steady clock in ns, as the pacers count it.
int64_t ns(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
int64_t wall_ns() {
  return ns(Clock::now());
}

// The chip's sound on the audio device, through the sound pacer. The device takes
// kDeviceBuffer samples (10.7 ms at 48 kHz) at a time, and the queue in front of it is held
// at that plus kSlackMs (14.7 ms in all), measured at each feed: enough that the device never
// finds less than a buffer when it takes one, with a few ms to spare for this thread waking
// late (measured on a PulseAudio null sink with scripts/av-lag.sh: the sound plays about
// 29 ms after its picture is shown, and the queue stays above 3 ms; with a 2 ms spare it
// came within 1 ms of running dry). A smaller device buffer does not work through SDL's
// PulseAudio output: SDL's thread then cannot refill the server in time, and the sink plays
// short gaps of silence: with 256 samples many times a second (and it takes the stream more
// slowly than it plays), with 384 samples 25 in 45 s; 512 gave 1 to 9, with the machine's
// load, as the sound code before the pacer did (0 to 6).
//
// A device that goes away (SDL reports it removed or stopped, as when the sound server
// restarts) is closed and opened again, with the audio driver started again first, while the
// picture goes on: one line on stderr when it is back, and one reset of the pacer's lead. A
// device that only stops taking samples (a sound server that hangs) is left open: closing it
// would wait for SDL's audio thread, which waits on that device (with a server stopped for
// 4 s, a close after 2 s of it took 2 s), and the pacer's reset for a queue far too deep
// keeps the queue short until it plays again. A hold-up of the whole process (SIGSTOP, a
// suspended machine) freezes the queue with it; the pacer sees it in the wall times of the
// feeds.
class Sound {
 public:
  static constexpr int kDeviceBuffer = 512;  // samples
  static constexpr int kSlackMs = 4;
  // A lost device is opened again after this long, and again after twice as long while it
  // fails or stops again soon, up to kMaxRetrySeconds.
  static constexpr double kRetrySeconds = 0.5;
  static constexpr double kMaxRetrySeconds = 32.0;

  bool open() {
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

  ~Sound() {
    if (device_) SDL_CloseAudioDevice(device_);
  }

  // An SDL_AUDIODEVICEREMOVED event: the device is lost if it is this one.
  void removed(const SDL_AudioDeviceEvent& event, int64_t now_ns) {
    if (device_ && !event.iscapture && event.which == device_) lose("it was removed", now_ns);
  }

  // Takes the chip's new samples; plays them when there is a device. `now_ns`: the steady
  // clock now, so that the pacer sees a hold-up of the whole process (its queue stood still).
  // A device that is gone is closed and opened again later.
  void feed(pc::Machine& machine, int64_t now_ns) {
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

  void stop() {
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (lost_) {
      std::fprintf(stderr, "%s: the sound device was lost (%s) and could not be opened again\n",
                   kProgram, why_.c_str());
    }
  }

  // For the timing log: the depth seen at the last feed, and the pacer's ratio then.
  int64_t queued() const { return device_ ? queued_ : -1; }
  double ratio() const { return pacer_ ? pacer_->ratio() : 1.0; }
  int64_t resets() const { return earlier_resets_ + (pacer_ ? pacer_->resets() : 0); }

 private:
  static constexpr double kChipRate = pc::kOplClock / 72.0;

  bool open_device() {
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

  void lose(const char* why, int64_t now_ns) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    // Lost again soon after it was opened again: wait longer before the next try.
    retry_later(now_ns, lost_before_ && now_ns - opened_ns_ < 10 * kSecondNs);
    lost_ = lost_before_ = true;
    why_ = why;
  }

  // The next try at opening the device: after kRetrySeconds, or twice as long as the last wait
  // when it is `longer` (up to kMaxRetrySeconds).
  void retry_later(int64_t now_ns, bool longer) {
    retry_seconds_ = longer ? std::min(2 * retry_seconds_, kMaxRetrySeconds) : kRetrySeconds;
    retry_ns_ = now_ns + static_cast<int64_t>(retry_seconds_ * kSecondNs);
  }

  // The driver is started again (a sound server that went away leaves it with nothing to
  // talk to), then the device opened as at the start.
  void reopen(int64_t now_ns) {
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

// When INTRO_TIMING_LOG names a file, one line per retrace: whether it was a graphics frame,
// its virtual time, the wall time (steady clock, ns) just after its picture was shown, the
// sound queue's depth at its feed, the pacer's ratio and its resets so far; and a line for
// every key given to the machine, with the virtual time of the retrace that took it. For
// measuring how far the sound runs behind the picture (scripts/av-lag.sh). A log that cannot
// be opened or written says which file and why on stderr, once, and the program then exits
// with code 1 (the intro runs on without its log).
class TimingLog {
 public:
  TimingLog() {
    const char* name = std::getenv("INTRO_TIMING_LOG");
    if (!name || !*name) return;
    name_ = name;
    file_ = std::fopen(name, "w");
    if (!file_) fail(errno);
  }
  ~TimingLog() { close(); }

  void retrace(const pc::Picture& picture, Clock::time_point shown, const Sound& sound) {
    if (!file_) return;
    check(std::fprintf(file_, "retrace %d %lld %lld %lld %.7f %lld\n", picture.graphics ? 1 : 0,
                       static_cast<long long>(picture.time_ns), static_cast<long long>(ns(shown)),
                       static_cast<long long>(sound.queued()), sound.ratio(),
                       static_cast<long long>(sound.resets())));
  }
  void key(const pc::Picture& picture) {
    if (file_) check(std::fprintf(file_, "key %lld\n", static_cast<long long>(picture.time_ns)));
  }

  // Writes what is left; false when the log was asked for and could not be written whole
  // (said on stderr when it happened).
  bool close() {
    if (file_) {
      errno = 0;
      const bool written = std::ferror(file_) == 0;
      if (std::fclose(file_) != 0 || !written) fail(errno);
      file_ = nullptr;
    }
    return !failed_;
  }

 private:
  void check(int printed) {
    if (printed < 0) {
      const int error = errno;
      std::fclose(file_);
      file_ = nullptr;
      fail(error);
    }
  }
  void fail(int error) {
    if (failed_) return;
    failed_ = true;
    std::fprintf(stderr, "%s: cannot write the timing log %s: %s\n", kProgram, name_.c_str(),
                 error ? std::strerror(error) : "write error");
  }

  std::string name_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// The window. Where a graphics processor draws, the picture goes into a 320 x 400 texture,
// is scaled up by whole numbers with nearest neighbour into a target texture at least as
// large as the 4:3 area, and that is drawn into the area with linear filtering, so every row
// keeps an even height. Where OpenGL would be rasterised on the CPU (or there is none), no
// renderer is used: SharpScaler draws the same result straight into the window's own pixels
// (shared memory on X11), only the rows that changed, and only those are sent on.
class Screen {
 public:
  bool open(std::string& error) {
    window_ =
        SDL_CreateWindow("Intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                         kWindowHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
      error = SDL_GetError();
      return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_ || rasterised_in_software()) {
      if (renderer_) SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
      // The window's pixels themselves, not a texture of SDL's in front of them.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      if (!SDL_GetWindowSurface(window_)) {
        error = SDL_GetError();
        return false;
      }
    }
    SDL_ShowCursor(SDL_DISABLE);
    return true;
  }

  ~Screen() {
    if (staging_) SDL_FreeSurface(staging_);
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (source_) SDL_DestroyTexture(source_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  void toggle_fullscreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    redraw_ = true;
  }

  // Size changes and uncovered parts need the whole window drawn again.
  void window_event(const SDL_WindowEvent& event) {
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
        event.event == SDL_WINDOWEVENT_RESIZED || event.event == SDL_WINDOWEVENT_RESTORED ||
        event.event == SDL_WINDOWEVENT_MAXIMIZED || event.event == SDL_WINDOWEVENT_SHOWN) {
      redraw_ = true;
    }
  }

  void show(const pc::Picture& picture) {
    const bool graphics = host::shows_graphics(picture);
    if (renderer_) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      if (graphics) render(picture);
      SDL_RenderPresent(renderer_);
    } else {
      paint(graphics ? &picture : nullptr);
    }
  }

 private:
  // On the CPU, into the window surface.
  void paint(const pc::Picture* picture) {
    SDL_Surface* window = SDL_GetWindowSurface(window_);
    if (!window) return;
    const bool new_surface =
        window != surface_ || window->w != surface_w_ || window->h != surface_h_;
    bool whole = redraw_ || new_surface || (picture != nullptr) != graphics_;
    redraw_ = false;
    surface_ = window;
    surface_w_ = window->w;
    surface_h_ = window->h;
    graphics_ = picture != nullptr;
    const Area area = letterbox(window->w, window->h);
    if (picture && area.w > 0 &&
        (new_surface || picture->width != source_w_ || picture->height != source_h_ ||
         area.w != area_.w || area.h != area_.h)) {
      source_w_ = picture->width;
      source_h_ = picture->height;
      whole = true;
      prepare(window, area);
    }
    area_ = area;
    if (whole) SDL_FillRect(window, nullptr, SDL_MapRGB(window->format, 0, 0, 0));
    if (!picture || area.w <= 0) {
      if (whole) SDL_UpdateWindowSurface(window_);
      return;
    }

    // Straight into the window's pixels when they are 32-bit with 8-bit channels, else
    // through a surface of that kind and SDL's conversion.
    SDL_Surface* target = staging_ ? staging_ : window;
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    const size_t pitch = static_cast<size_t>(target->pitch) / 4;
    uint32_t* pixels = static_cast<uint32_t*>(target->pixels);
    if (!staging_) pixels += static_cast<size_t>(area.y) * pitch + area.x;
    const std::vector<Band>& bands = scaler_.scale(picture->rgb.data(), pixels, pitch, whole);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);

    rects_.clear();
    for (const Band& band : bands) rects_.push_back({area.x, area.y + band.y, area.w, band.h});
    if (staging_) {
      for (const SDL_Rect& rect : rects_) {
        SDL_Rect from{0, rect.y - area.y, rect.w, rect.h};
        SDL_Rect to = rect;
        SDL_BlitSurface(staging_, &from, window, &to);
      }
    }
    if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else if (!rects_.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    }
  }

  // The scaler for a new size or window format.
  void prepare(SDL_Surface* window, const Area& area) {
    if (staging_) SDL_FreeSurface(staging_);
    staging_ = nullptr;
    const SDL_PixelFormat* f = window->format;
    PixelLayout layout;
    if (f->BytesPerPixel == 4 && f->Rloss == 0 && f->Gloss == 0 && f->Bloss == 0 &&
        f->Rshift % 8 == 0 && f->Gshift % 8 == 0 && f->Bshift % 8 == 0) {
      layout = {f->Rshift, f->Gshift, f->Bshift, f->Amask};
    } else {
      staging_ = SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32, SDL_PIXELFORMAT_XRGB8888);
      if (staging_) SDL_SetSurfaceBlendMode(staging_, SDL_BLENDMODE_NONE);
    }
    scaler_.setup(source_w_, source_h_, area.w, area.h, layout);
  }

  // With a renderer: only the picture is uploaded; the renderer scales it.
  void render(const pc::Picture& picture) {
    if (!source_ || picture.width != source_w_ || picture.height != source_h_) {
      if (source_) SDL_DestroyTexture(source_);
      source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  picture.width, picture.height);
      if (!source_) return;
      SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
      source_w_ = picture.width;
      source_h_ = picture.height;
      scaled_w_ = scaled_h_ = 0;
    }
    // 32-bit pixels, the renderers' own format, so the upload needs no conversion.
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(source_, nullptr, &locked, &pitch) != 0) return;
    const uint8_t* rgb = picture.rgb.data();
    for (int y = 0; y < source_h_; ++y) {
      uint32_t* p = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked) +
                                                static_cast<size_t>(y) * pitch);
      for (int x = 0; x < source_w_; ++x, rgb += 3) {
        p[x] = 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
      }
    }
    SDL_UnlockTexture(source_);

    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    const Area a = letterbox(out_w, out_h);
    if (a.w <= 0) return;
    const SDL_Rect area{a.x, a.y, a.w, a.h};
    const int kx = host::prescale(a.w, source_w_);
    const int ky = host::prescale(a.h, source_h_);
    if (SDL_RenderTargetSupported(renderer_) &&
        (scaled_ == nullptr || scaled_w_ != kx * source_w_ || scaled_h_ != ky * source_h_)) {
      if (scaled_) SDL_DestroyTexture(scaled_);
      scaled_w_ = kx * source_w_;
      scaled_h_ = ky * source_h_;
      scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  scaled_w_, scaled_h_);
      if (scaled_) SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
    }
    if (scaled_ && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
      SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderCopy(renderer_, scaled_, nullptr, &area);
    } else {
      SDL_RenderCopy(renderer_, source_, nullptr, &area);
    }
  }

  // Whether the OpenGL renderer in use draws on the CPU (Mesa's llvmpipe, softpipe, swrast),
  // or is SDL's software renderer itself.
  bool rasterised_in_software() {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name) return false;
    if (SDL_strcmp(info.name, "software") == 0) return true;
    if (SDL_strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    const unsigned char* name = get_string(0x1F01);  // GL_RENDERER
    if (!name) return false;
    const char* text = reinterpret_cast<const char*>(name);
    return SDL_strstr(text, "llvmpipe") || SDL_strstr(text, "softpipe") ||
           SDL_strstr(text, "swrast") || SDL_strstr(text, "Software Rasterizer");
  }

  SDL_Window* window_ = nullptr;
  bool redraw_ = true;
  int source_w_ = 0, source_h_ = 0;

  // With a renderer.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int scaled_w_ = 0, scaled_h_ = 0;

  // On the window surface.
  SDL_Surface* surface_ = nullptr;  // the window surface last drawn on
  int surface_w_ = 0, surface_h_ = 0;
  bool graphics_ = false;  // the last picture was shown (not text mode)
  Area area_;
  SDL_Surface* staging_ = nullptr;
  SharpScaler scaler_;
  std::vector<SDL_Rect> rects_;
};

}  // namespace

int main(int, char**) {  // the intro takes no arguments, and neither does its host
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr,
                 "%s: no display available (%s); for a run without one, use intro-capture\n",
                 kProgram, SDL_GetError());
    return 1;
  }
  // Without a display SDL falls back to drivers that draw nowhere; only take one of those
  // when it was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = std::getenv("SDL_VIDEODRIVER");
  if (driver && !(wanted && SDL_strcasecmp(wanted, driver) == 0) &&
      (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0 ||
       SDL_strcasecmp(driver, "evdev") == 0)) {
    std::fprintf(stderr,
                 "%s: no display available (no X11 or Wayland display found); for a run "
                 "without one, use intro-capture\n",
                 kProgram);
    SDL_Quit();
    return 1;
  }
  int code = 0;
  {
    Screen screen;
    std::string error;
    if (!screen.open(error)) {
      std::fprintf(stderr,
                   "%s: cannot open a window (%s); for a run without one, use "
                   "intro-capture\n",
                   kProgram, error.c_str());
      SDL_Quit();
      return 1;
    }
    Sound sound;
    sound.open();  // no audio device: the intro runs silently
    TimingLog log;

    pc::Machine machine;
    bool closed = false;
    host::Pacing pacing;
    machine.on_retrace = [&](const pc::Picture& picture) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
          closed = true;
          throw pc::Stop{0};
        }
        if (event.type == SDL_WINDOWEVENT) screen.window_event(event.window);
        if (event.type == SDL_AUDIODEVICEREMOVED) sound.removed(event.adevice, wall_ns());
        if (event.type != SDL_KEYDOWN) continue;
        if (host::is_fullscreen_toggle(event.key.keysym)) {
          if (!event.key.repeat) screen.toggle_fullscreen();
        } else if (auto stroke = host::sdl_keystroke(event.key.keysym)) {
          machine.press_key(stroke->scan, stroke->character);
          log.key(picture);
        }
      }
      sound.feed(machine, wall_ns());

      // Sleep until the wall clock reaches this retrace's virtual time. After a hold-up of
      // more than a few frames the clocks are joined again instead of racing to catch up.
      const int64_t due_ns = pacing.due(picture.time_ns, wall_ns());
      std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(due_ns)));
      screen.show(picture);
      log.retrace(picture, Clock::now(), sound);
    };
    code = machine.run(START);
    sound.stop();
    if (closed) {
      code = 0;
    } else {
      std::string missing = host::failed_open_line(kProgram, machine, ".");
      if (!missing.empty()) std::fprintf(stderr, "%s\n", missing.c_str());
    }
    // A timing log that could not be written is a failed run (the intro's own code otherwise).
    if (!log.close()) code = 1;
  }
  SDL_Quit();
  return code;
}
