// intro: the intro in a window with sound. The emulated PC runs on this thread; at every
// vertical retrace the hook shows the picture, queues the chip's sound, feeds keys into the
// BIOS buffer and sleeps until the wall clock has caught up with the virtual one.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "host/common.h"
#include "host/keys.h"
#include "machine/machine.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "intro";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 720;

std::optional<host::Key> key_of(SDL_Scancode code) {
  using host::Key;
  switch (code) {
    case SDL_SCANCODE_ESCAPE:
      return Key::kEscape;
    case SDL_SCANCODE_F1:
      return Key::kF1;
    case SDL_SCANCODE_F2:
      return Key::kF2;
    case SDL_SCANCODE_F3:
      return Key::kF3;
    case SDL_SCANCODE_F4:
      return Key::kF4;
    case SDL_SCANCODE_F5:
      return Key::kF5;
    case SDL_SCANCODE_F6:
      return Key::kF6;
    case SDL_SCANCODE_F7:
      return Key::kF7;
    case SDL_SCANCODE_F8:
      return Key::kF8;
    case SDL_SCANCODE_F9:
      return Key::kF9;
    case SDL_SCANCODE_F10:
      return Key::kF10;
    case SDL_SCANCODE_F11:
      return Key::kF11;
    case SDL_SCANCODE_F12:
      return Key::kF12;
    case SDL_SCANCODE_GRAVE:
      return Key::kBackquote;
    case SDL_SCANCODE_1:
      return Key::k1;
    case SDL_SCANCODE_2:
      return Key::k2;
    case SDL_SCANCODE_3:
      return Key::k3;
    case SDL_SCANCODE_4:
      return Key::k4;
    case SDL_SCANCODE_5:
      return Key::k5;
    case SDL_SCANCODE_6:
      return Key::k6;
    case SDL_SCANCODE_7:
      return Key::k7;
    case SDL_SCANCODE_8:
      return Key::k8;
    case SDL_SCANCODE_9:
      return Key::k9;
    case SDL_SCANCODE_0:
      return Key::k0;
    case SDL_SCANCODE_MINUS:
      return Key::kMinus;
    case SDL_SCANCODE_EQUALS:
      return Key::kEquals;
    case SDL_SCANCODE_BACKSPACE:
      return Key::kBackspace;
    case SDL_SCANCODE_TAB:
      return Key::kTab;
    case SDL_SCANCODE_Q:
      return Key::kQ;
    case SDL_SCANCODE_W:
      return Key::kW;
    case SDL_SCANCODE_E:
      return Key::kE;
    case SDL_SCANCODE_R:
      return Key::kR;
    case SDL_SCANCODE_T:
      return Key::kT;
    case SDL_SCANCODE_Y:
      return Key::kY;
    case SDL_SCANCODE_U:
      return Key::kU;
    case SDL_SCANCODE_I:
      return Key::kI;
    case SDL_SCANCODE_O:
      return Key::kO;
    case SDL_SCANCODE_P:
      return Key::kP;
    case SDL_SCANCODE_LEFTBRACKET:
      return Key::kLeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET:
      return Key::kRightBracket;
    case SDL_SCANCODE_BACKSLASH:
      return Key::kBackslash;
    case SDL_SCANCODE_A:
      return Key::kA;
    case SDL_SCANCODE_S:
      return Key::kS;
    case SDL_SCANCODE_D:
      return Key::kD;
    case SDL_SCANCODE_F:
      return Key::kF;
    case SDL_SCANCODE_G:
      return Key::kG;
    case SDL_SCANCODE_H:
      return Key::kH;
    case SDL_SCANCODE_J:
      return Key::kJ;
    case SDL_SCANCODE_K:
      return Key::kK;
    case SDL_SCANCODE_L:
      return Key::kL;
    case SDL_SCANCODE_SEMICOLON:
      return Key::kSemicolon;
    case SDL_SCANCODE_APOSTROPHE:
      return Key::kApostrophe;
    case SDL_SCANCODE_RETURN:
      return Key::kEnter;
    case SDL_SCANCODE_Z:
      return Key::kZ;
    case SDL_SCANCODE_X:
      return Key::kX;
    case SDL_SCANCODE_C:
      return Key::kC;
    case SDL_SCANCODE_V:
      return Key::kV;
    case SDL_SCANCODE_B:
      return Key::kB;
    case SDL_SCANCODE_N:
      return Key::kN;
    case SDL_SCANCODE_M:
      return Key::kM;
    case SDL_SCANCODE_COMMA:
      return Key::kComma;
    case SDL_SCANCODE_PERIOD:
      return Key::kPeriod;
    case SDL_SCANCODE_SLASH:
      return Key::kSlash;
    case SDL_SCANCODE_SPACE:
      return Key::kSpace;
    case SDL_SCANCODE_INSERT:
      return Key::kInsert;
    case SDL_SCANCODE_DELETE:
      return Key::kDelete;
    case SDL_SCANCODE_HOME:
      return Key::kHome;
    case SDL_SCANCODE_END:
      return Key::kEnd;
    case SDL_SCANCODE_PAGEUP:
      return Key::kPageUp;
    case SDL_SCANCODE_PAGEDOWN:
      return Key::kPageDown;
    case SDL_SCANCODE_UP:
      return Key::kUp;
    case SDL_SCANCODE_DOWN:
      return Key::kDown;
    case SDL_SCANCODE_LEFT:
      return Key::kLeft;
    case SDL_SCANCODE_RIGHT:
      return Key::kRight;
    case SDL_SCANCODE_KP_0:
      return Key::kPad0;
    case SDL_SCANCODE_KP_1:
      return Key::kPad1;
    case SDL_SCANCODE_KP_2:
      return Key::kPad2;
    case SDL_SCANCODE_KP_3:
      return Key::kPad3;
    case SDL_SCANCODE_KP_4:
      return Key::kPad4;
    case SDL_SCANCODE_KP_5:
      return Key::kPad5;
    case SDL_SCANCODE_KP_6:
      return Key::kPad6;
    case SDL_SCANCODE_KP_7:
      return Key::kPad7;
    case SDL_SCANCODE_KP_8:
      return Key::kPad8;
    case SDL_SCANCODE_KP_9:
      return Key::kPad9;
    case SDL_SCANCODE_KP_PERIOD:
      return Key::kPadPeriod;
    case SDL_SCANCODE_KP_PLUS:
      return Key::kPadPlus;
    case SDL_SCANCODE_KP_MINUS:
      return Key::kPadMinus;
    case SDL_SCANCODE_KP_MULTIPLY:
      return Key::kPadMultiply;
    case SDL_SCANCODE_KP_DIVIDE:
      return Key::kPadDivide;
    case SDL_SCANCODE_KP_ENTER:
      return Key::kPadEnter;
    default:
      return std::nullopt;  // modifiers alone and keys a PC keyboard lacks
  }
}

// The chip's sound on the audio device: resampled to the device rate and queued with a
// short, steady lead. The lead is watched every frame; a sample is dropped or repeated
// when it drifts, so the delay neither grows over a run nor runs dry.
class Sound {
 public:
  bool open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) return false;
    rate_ = have.freq;
    resampler_ = std::make_unique<opl2::Resampler>(opl2::kNativeRate, rate_);
    target_ = rate_ * 30 / 1000;  // 30 ms queued, on top of the device's own buffer
    std::vector<int16_t> lead(static_cast<size_t>(target_), 0);
    SDL_QueueAudio(device_, lead.data(), static_cast<Uint32>(lead.size() * 2));
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  ~Sound() {
    if (device_) SDL_CloseAudioDevice(device_);
  }

  // Takes the chip's new samples; plays them when there is a device.
  void feed(pc::Machine& machine) {
    native_.clear();
    machine.take_audio(native_);
    if (!device_) return;
    out_.clear();
    resampler_->process(native_.data(), native_.size(), out_);
    int queued = static_cast<int>(SDL_GetQueuedAudioSize(device_) / 2);
    if (queued == 0) {
      // Ran dry (the program was held up): start again with the usual lead.
      out_.insert(out_.begin(), static_cast<size_t>(target_), 0);
    } else if (queued > 3 * target_) {
      size_t drop = std::min(out_.size(), static_cast<size_t>(queued - target_));
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(drop));
    } else if (queued > target_ + target_ / 2 && !out_.empty()) {
      out_.pop_back();
    } else if (queued < target_ / 2 && !out_.empty()) {
      out_.push_back(out_.back());
    }
    if (!out_.empty()) {
      SDL_QueueAudio(device_, out_.data(), static_cast<Uint32>(out_.size() * 2));
    }
  }

  void stop() {
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
  SDL_AudioDeviceID device_ = 0;
  int rate_ = 0;
  int target_ = 0;
  std::unique_ptr<opl2::Resampler> resampler_;
  std::vector<int16_t> native_;
  std::vector<int16_t> out_;
};

// Sharp scaling on the CPU, for renderers without a graphics processor behind them (where
// SDL's own scaled copies cost most of a core): the same result as a whole-number nearest-
// neighbour scale followed by a linear scale to the target, as one separable pass with
// precomputed taps.
class SharpScaler {
 public:
  // Output size, source size and the whole-number pre-scale factors.
  void setup(int out_w, int out_h, int src_w, int src_h, int kx, int ky) {
    columns_ = taps(out_w, src_w, kx);
    rows_ = taps(out_h, src_h, ky);
  }

  // `src` is src_w x src_h pixels 0x00RRGGBB; `out` has `pitch` pixels per row. Every source
  // row is widened once, then each output row is a copy or a blend of two widened rows.
  void scale(const uint32_t* src, int src_w, int src_h, uint32_t* out, int pitch) {
    size_t w = columns_.size();
    wide_.resize(w * static_cast<size_t>(src_h));
    for (int y = 0; y < src_h; ++y) {
      const uint32_t* line = src + static_cast<size_t>(y) * src_w;
      uint32_t* e = wide_.data() + static_cast<size_t>(y) * w;
      for (size_t x = 0; x < w; ++x) {
        const Tap& c = columns_[x];
        e[x] = c.f == 0 ? line[c.a] : mix(line[c.a], line[c.b], c.f);
      }
    }
    for (size_t y = 0; y < rows_.size(); ++y) {
      const Tap& r = rows_[y];
      const uint32_t* a = wide_.data() + static_cast<size_t>(r.a) * w;
      const uint32_t* b = wide_.data() + static_cast<size_t>(r.b) * w;
      uint32_t* o = out + y * static_cast<size_t>(pitch);
      if (r.f == 0 || r.a == r.b) {
        for (size_t x = 0; x < w; ++x) o[x] = a[x] | 0xFF000000u;
      } else {
        for (size_t x = 0; x < w; ++x) o[x] = mix(a[x], b[x], r.f) | 0xFF000000u;
      }
    }
  }

 private:
  struct Tap {
    int a, b;    // source pixels
    uint32_t f;  // weight of b, 0..256
  };

  static std::vector<Tap> taps(int out, int src, int k) {
    std::vector<Tap> t(static_cast<size_t>(out));
    double step = static_cast<double>(src) * k / out;
    for (int i = 0; i < out; ++i) {
      double u = std::max(0.0, (i + 0.5) * step - 0.5);  // in pre-scaled pixels
      int p = static_cast<int>(u);
      int a = std::min(p / k, src - 1);
      int b = std::min((p + 1) / k, src - 1);
      t[static_cast<size_t>(i)] = {a, b, static_cast<uint32_t>((u - p) * 256.0 + 0.5)};
    }
    return t;
  }

  static uint32_t mix(uint32_t p, uint32_t q, uint32_t f) {
    uint32_t g = 256 - f;
    uint32_t rb = ((p & 0xFF00FFu) * g + (q & 0xFF00FFu) * f) >> 8 & 0xFF00FFu;
    uint32_t gg = ((p & 0x00FF00u) * g + (q & 0x00FF00u) * f) >> 8 & 0x00FF00u;
    return rb | gg;
  }

  std::vector<Tap> columns_, rows_;
  std::vector<uint32_t> wide_;
};

// The window: the picture goes into a texture, is scaled up by whole numbers with nearest
// neighbour into a second texture at least as large as the 4:3 area, and that is drawn into
// the area with linear filtering, so every row keeps an even height.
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
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ && rasterised_in_software()) {
      // OpenGL without a graphics processor (a virtual display): SDL's plain software
      // renderer with the scaling done here costs a fraction of that.
      SDL_DestroyRenderer(renderer_);
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer_) {
      error = SDL_GetError();
      return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    software_ = info.name && SDL_strcmp(info.name, "software") == 0;
    SDL_ShowCursor(SDL_DISABLE);
    return true;
  }

  ~Screen() {
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (source_) SDL_DestroyTexture(source_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  void toggle_fullscreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  bool software() const { return software_; }

  void show(const pc::Picture& picture) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (picture.graphics && picture.width > 0 && picture.height > 0 &&
        picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3) {
      draw(picture);
    }
    SDL_RenderPresent(renderer_);
  }

 private:
  void draw(const pc::Picture& picture) {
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
    pixels_.resize(static_cast<size_t>(source_w_) * source_h_);
    const uint8_t* rgb = picture.rgb.data();
    for (uint32_t& p : pixels_) {
      p = 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
      rgb += 3;
    }
    SDL_UpdateTexture(source_, nullptr, pixels_.data(), source_w_ * 4);

    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    SDL_Rect area{0, 0, out_w, out_w * 3 / 4};
    if (area.h > out_h) area = {0, 0, out_h * 4 / 3, out_h};
    area.x = (out_w - area.w) / 2;
    area.y = (out_h - area.h) / 2;
    if (area.w <= 0 || area.h <= 0) return;

    int kx = std::max(1, (area.w + source_w_ - 1) / source_w_);
    int ky = std::max(1, (area.h + source_h_ - 1) / source_h_);
    if (software_) {
      if (!scaled_ || scaled_w_ != area.w || scaled_h_ != area.h) {
        if (scaled_) SDL_DestroyTexture(scaled_);
        scaled_w_ = area.w;
        scaled_h_ = area.h;
        // The window's own pixel format and no blending: the copy to the window is a move.
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                    area.w, area.h);
        if (scaled_) SDL_SetTextureBlendMode(scaled_, SDL_BLENDMODE_NONE);
        scaler_.setup(area.w, area.h, source_w_, source_h_, kx, ky);
      }
      void* out = nullptr;
      int pitch = 0;
      if (scaled_ && SDL_LockTexture(scaled_, nullptr, &out, &pitch) == 0) {
        scaler_.scale(pixels_.data(), source_w_, source_h_, static_cast<uint32_t*>(out), pitch / 4);
        SDL_UnlockTexture(scaled_);
        SDL_RenderCopy(renderer_, scaled_, nullptr, &area);
      }
      return;
    }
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

  // Whether the OpenGL renderer in use draws on the CPU (Mesa's llvmpipe, softpipe, swrast).
  bool rasterised_in_software() {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name ||
        SDL_strncmp(info.name, "opengl", 6) != 0) {
      return false;
    }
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
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_ = nullptr;
  SDL_Texture* scaled_ = nullptr;
  int source_w_ = 0, source_h_ = 0;
  int scaled_w_ = 0, scaled_h_ = 0;
  std::vector<uint32_t> pixels_;
  SharpScaler scaler_;
  bool software_ = false;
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

    pc::Machine machine;
    bool closed = false;
    std::optional<Clock::time_point> base;  // wall time that belongs to virtual time 0
    machine.on_retrace = [&](const pc::Picture& picture) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
          closed = true;
          throw pc::Stop{0};
        }
        if (event.type != SDL_KEYDOWN) continue;
        const SDL_Keysym& key = event.key.keysym;
        if ((key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER) &&
            (key.mod & KMOD_ALT)) {
          if (!event.key.repeat) screen.toggle_fullscreen();
          continue;
        }
        if (auto which = key_of(key.scancode)) {
          host::Modifiers mods;
          mods.shift = (key.mod & KMOD_SHIFT) != 0;
          mods.ctrl = (key.mod & KMOD_CTRL) != 0;
          mods.alt = (key.mod & KMOD_ALT) != 0;
          mods.caps_lock = (key.mod & KMOD_CAPS) != 0;
          mods.num_lock = (key.mod & KMOD_NUM) != 0;
          if (auto stroke = host::keystroke(*which, mods)) {
            machine.press_key(stroke->scan, stroke->character);
          }
        }
      }
      sound.feed(machine);

      // Sleep until the wall clock reaches this retrace's virtual time. After a hold-up of
      // more than a few frames the clocks are joined again instead of racing to catch up.
      auto now = Clock::now();
      auto due = base ? *base + std::chrono::nanoseconds(picture.time_ns) : now;
      if (!base || now - due > std::chrono::milliseconds(100)) {
        base = now - std::chrono::nanoseconds(picture.time_ns);
        due = now;
      }
      if (due > now) std::this_thread::sleep_until(due);
      screen.show(picture);
    };
    code = machine.run(START);
    sound.stop();
    if (closed) {
      code = 0;
    } else {
      std::string missing = host::failed_open_line(kProgram, machine, ".");
      if (!missing.empty()) std::fprintf(stderr, "%s\n", missing.c_str());
    }
  }
  SDL_Quit();
  return code;
}
