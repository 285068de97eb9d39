// The intro in a web page: the host side, built to WebAssembly. The page's script (page.js)
// writes the font into the module's file system and calls web_run(); the emulated PC then runs
// on the browser's main thread. At every retrace the hook takes the keys pressed since the last
// one, feeds the chip's sound to the page and keeps the picture; once the machine has reached
// the time of the display frame being made, it hands the newest picture to the canvas and waits
// for the next animation frame. The wait unwinds the stack to the browser and winds it back
// (Asyncify), so the intro's own loop keeps its shape.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "host/frame_hash.h"
#include "host/headless_run.h"
#include "host/keys_dom.h"
#include "host/missing_font.h"
#include "host/pacing.h"
#include "host/sharp_scaler.h"
#include "host/sound_pacer.h"
#include "machine/machine.h"
#include "opl2/opl2.h"

// The page's side (page.js), reached through the module object.
// clang-format off
EM_JS(void, page_show, (const uint8_t* rgba, int width, int height), {
  Module.page.show(rgba, width, height);
});
EM_JS(void, page_show_scaled, (const uint32_t* pixels, int w, int h, const int* bands,
                               int count), {
  Module.page.showScaled(pixels, w, h, bands, count);
});
EM_JS(void, page_frame, (double frame), {
  Module.page.frame(frame);
});
EM_JS(void, page_sound, (const int16_t* samples, int count, double ratio, double resets), {
  Module.page.sound(samples, count, ratio, resets);
});
EM_JS(double, page_queued, (), {
  return Module.page.queued();
});
EM_JS(void, page_joined, (double joins), {
  Module.page.joined(joins);
});
EM_ASYNC_JS(double, page_next_frame, (), {
  return await Module.page.nextFrame();
});
EM_ASYNC_JS(void, page_yield, (), {
  await Module.page.pause();
});
// clang-format on

namespace {

// Where the page keeps its font and where the emulated current directory is.
constexpr const char* kDir = "/intro";
// A run without pacing gives the browser a moment this often.
constexpr double kYieldMs = 50.0;

// Keys pressed since the last retrace, as BIOS keystrokes.
std::deque<host::Keystroke> g_keys;

// What the last run left behind for the page: its hash lines and the name of a file it could
// not open.
std::string g_hashes;
std::string g_failed_open;

// The chip's sound for the page: resampled to the audio context's rate by the shared pacer,
// which holds the worklet's queue at a short lead; without sound it is taken and dropped.
class Sound {
 public:
  // The pacer's target, in ms, for the depth measured as each retrace's samples are queued.
  // The machine runs in a burst at each display frame (about 17 ms apart at 60 Hz), and the
  // worklet must not run dry between two; its lead on average comes out a little above this.
  static constexpr int kLeadMs = 30;

  explicit Sound(int rate) {
    if (rate > 0) {
      pacer_ = std::make_unique<host::SoundPacer>(opl2::kNativeRate, rate, rate * kLeadMs / 1000);
    }
  }

  void feed(pc::Machine& machine) {
    native_.clear();
    machine.take_audio(native_);
    if (!pacer_) return;
    out_.clear();
    pacer_->feed(native_.data(), native_.size(), static_cast<int64_t>(page_queued()), out_);
    page_sound(out_.data(), static_cast<int>(out_.size()), pacer_->ratio(),
               static_cast<double>(pacer_->resets()));
  }

 private:
  std::unique_ptr<host::SoundPacer> pacer_;
  std::vector<int16_t> native_, out_;
};

// How the page draws: with WebGL it takes the picture as it is (RGBA) and scales it itself;
// with a 2D canvas of g_canvas_w x g_canvas_h pixels (the picture's 4:3 area on the screen) it
// takes the picture scaled to that here, only the rows that changed. g_layout counts the
// canvas's changes of size.
int g_canvas_w = 0, g_canvas_h = 0;
int g_layout = 0;

// The newest picture for the canvas; black in text mode. It is kept as the machine gives it
// and turned into RGBA or scaled only when it is shown: the machine may make more pictures
// than the display shows. `frame` is its number among the intro's graphics frames, counted
// from 0 as the capture program counts them; the page learns it with the picture.
class Screen {
 public:
  void keep(const pc::Picture& picture, int64_t frame) {
    graphics_ = host::shows_graphics(picture);
    if (!graphics_) return;
    frame_ = frame;
    width_ = picture.width;
    height_ = picture.height;
    rgb_.assign(picture.rgb.begin(), picture.rgb.end());
    fresh_ = true;
  }

  // Hands the picture to the canvas when it is new since the last call (or the canvas is).
  void show() {
    const bool relaid = layout_ != g_layout;
    if (!fresh_ && !relaid && shown_graphics_ == graphics_) return;
    fresh_ = false;
    layout_ = g_layout;
    shown_graphics_ = graphics_;
    if (!graphics_) {
      page_show(nullptr, 0, 0);
      return;
    }
    page_frame(static_cast<double>(frame_));
    if (g_canvas_w > 0) {
      show_scaled(relaid);
      return;
    }
    rgba_.resize(static_cast<size_t>(width_) * height_ * 4);
    const uint8_t* from = rgb_.data();
    uint8_t* to = rgba_.data();
    for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
    page_show(rgba_.data(), width_, height_);
  }

 private:
  // The sharp scaler of the window program, into pixels laid out as the canvas's RGBA bytes.
  // `whole`: the canvas is new (web_canvas() is the only way its size changes).
  void show_scaled(bool whole) {
    if (whole || width_ != scaled_w_ || height_ != scaled_h_) {
      scaler_.setup(width_, height_, g_canvas_w, g_canvas_h, {0, 8, 16, 0xff000000u});
      pixels_.assign(static_cast<size_t>(g_canvas_w) * g_canvas_h, 0xff000000u);
      scaled_w_ = width_;
      scaled_h_ = height_;
      whole = true;
    }
    const std::vector<host::Band>& drawn =
        scaler_.scale(rgb_.data(), pixels_.data(), static_cast<size_t>(g_canvas_w), whole);
    bands_.clear();
    for (const host::Band& band : drawn) {
      bands_.push_back(band.y);
      bands_.push_back(band.h);
    }
    if (bands_.empty()) return;
    page_show_scaled(pixels_.data(), g_canvas_w, g_canvas_h, bands_.data(),
                     static_cast<int>(drawn.size()));
  }

  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> rgba_;
  int width_ = 0, height_ = 0;
  int64_t frame_ = -1;
  bool graphics_ = false, shown_graphics_ = false, fresh_ = false;
  int layout_ = -1;
  host::SharpScaler scaler_;
  int scaled_w_ = 0, scaled_h_ = 0;
  std::vector<uint32_t> pixels_;
  std::vector<int> bands_;
};

// The page's clock (performance.now(), in ms) in ns.
int64_t page_ns(double ms) {
  return static_cast<int64_t>(ms * 1e6);
}

int run_paced(int sound_rate) {
  pc::Options options;
  options.dir = kDir;
  pc::Machine machine(options);
  Sound sound(sound_rate);
  Screen screen;
  host::Pacing pacing;
  // The display frame being made, in ns of the page's clock.
  int64_t frame_ns = page_ns(emscripten_get_now());
  int64_t frames = 0;  // the intro's graphics frames so far
  machine.on_retrace = [&](const pc::Picture& picture) {
    // Until this retrace's time has come, the newest picture is shown and the machine waits
    // for the next frame.
    const int64_t joins = pacing.joins();
    while (pacing.due(picture.time_ns, frame_ns) > frame_ns) {
      screen.show();
      frame_ns = page_ns(page_next_frame());
    }
    if (pacing.joins() != joins) page_joined(static_cast<double>(pacing.joins()));
    while (!g_keys.empty()) {
      machine.press_key(g_keys.front().scan, g_keys.front().character);
      g_keys.pop_front();
    }
    sound.feed(machine);
    screen.keep(picture, picture.graphics ? frames++ : -1);
  };
  const int code = machine.run(START);
  g_failed_open = machine.failed_open();
  page_show(nullptr, 0, 0);
  return code;
}

int run_unpaced(int64_t frames, int64_t key_at) {
  pc::Options options;
  options.dir = kDir;
  pc::Machine machine(options);
  Screen screen;
  std::vector<int16_t> audio;
  double yielded_ms = emscripten_get_now();
  host::HeadlessRun headless(key_at, frames);
  machine.on_retrace = [&](const pc::Picture& picture) {
    // The chip is rendered as in the capture program, and its sound dropped.
    audio.clear();
    machine.take_audio(audio);
    const int64_t frame = headless.retrace(picture).frame;
    if (frame < 0) return;
    g_hashes += host::hash_line(frame, picture);
    if (headless.frame_taken(machine)) {
      // The last frame stays on the canvas, so that the drawing can be checked against it.
      screen.keep(picture, frame);
      screen.show();
      throw pc::Stop{0};
    }
    if (const double now = emscripten_get_now(); now - yielded_ms > kYieldMs) {
      page_yield();
      yielded_ms = emscripten_get_now();
    }
  };
  const int code = frames > 0 ? machine.run(START) : 0;
  g_failed_open = machine.failed_open();
  return code;
}

}  // namespace

extern "C" {

// Runs the intro once. frames < 0: in step with the display, with sound at sound_rate (0: none)
// and the keys the page passes in; otherwise the first `frames` frames as fast as they go,
// their hash lines kept, with the capture program's keystroke at frame key_at (< 0: the
// default), and the last of them left on the canvas. Returns the intro's exit code.
EMSCRIPTEN_KEEPALIVE int web_run(double frames, double key_at, int sound_rate) {
  g_hashes.clear();
  g_failed_open.clear();
  g_keys.clear();
  if (frames < 0) return run_paced(sound_rate);
  // (The page passes whole numbers below 10^15, which a double holds exactly.)
  frames = std::min(frames, 1e15);
  key_at = std::min(key_at, 1e15);
  return run_unpaced(static_cast<int64_t>(frames),
                     key_at < 0 ? host::kDefaultKeyAt : static_cast<int64_t>(key_at));
}

// Where the page writes a key press's KeyboardEvent.code (ASCII, zero-terminated) before it
// calls web_key(). (The page calls in while the machine waits for a frame, so it passes
// nothing that needs the module's stack.)
EMSCRIPTEN_KEEPALIVE char* web_key_code() {
  static char code[32];
  return code;
}

// A key press at the code in web_key_code() with the event's modifier state (bits: 1 shift,
// 2 ctrl, 4 alt, 8 caps lock, 16 num lock). Returns 2 for the full screen switch, 1 for a key
// that goes to the PC at the next retrace, 0 for one that gives nothing.
EMSCRIPTEN_KEEPALIVE int web_key(int state) {
  const char* code = web_key_code();
  host::Modifiers mods;
  mods.shift = (state & 1) != 0;
  mods.ctrl = (state & 2) != 0;
  mods.alt = (state & 4) != 0;
  mods.caps_lock = (state & 8) != 0;
  mods.num_lock = (state & 16) != 0;
  if (host::is_dom_fullscreen_toggle(code, mods)) return 2;
  const auto stroke = host::dom_keystroke(code, mods);
  if (!stroke) return 0;
  g_keys.push_back(*stroke);
  return 1;
}

// A tap on a touch screen: the keystroke of the capture program (space), at the next retrace.
EMSCRIPTEN_KEEPALIVE void web_tap() {
  g_keys.push_back({host::kKeyScan, host::kKeyCharacter});
}

// The last unpaced run's hash lines, as the capture program prints them.
EMSCRIPTEN_KEEPALIVE const char* web_hashes() {
  return g_hashes.c_str();
}

// The file the last run could not open, in the words of every host ("VELTROK.FNT not found
// beside the page"); empty if none.
EMSCRIPTEN_KEEPALIVE const char* web_failed_open() {
  static std::string words;
  words = g_failed_open.empty() ? "" : host::not_found_words(g_failed_open, "beside the page");
  return words.c_str();
}

// The page draws on a 2D canvas of width x height pixels, which the picture fills (0 x 0: it
// draws with WebGL). The next picture shown is drawn whole.
EMSCRIPTEN_KEEPALIVE void web_canvas(int width, int height) {
  g_canvas_w = std::max(0, width);
  g_canvas_h = std::max(0, height);
  ++g_layout;
}

}  // extern "C"
