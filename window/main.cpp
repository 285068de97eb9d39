// intro: the intro in a window with sound. The emulated PC runs on this thread; at every
// vertical retrace the hook shows the picture, queues the chip's sound, feeds keys into the
// BIOS buffer and sleeps until the wall clock has caught up with the virtual one.
#include <SDL.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "demo/demo.h"
#include "host/missing_font.h"
#include "host/pacing.h"
#include "machine/machine.h"
#include "output/output_file.h"
#include "output/process.h"
#include "window/keys_sdl.h"
#include "window/program.h"
#include "window/screen.h"
#include "window/sound.h"
#include "window/timing_log.h"
#include "window/wall_clock.h"

using window::Clock;
using window::kProgram;
using window::wall_ns;

namespace {

extern "C" void remove_log_and_die(int sig) {
  output::remove_unfinished_outputs();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int main(int, char**) {  // the intro takes no arguments, and neither does its host
  output::hold_standard_descriptors();
  // Ended by exit() from outside its loop (as Xlib ends a program whose display has gone), it
  // still leaves no partial timing log behind; nor when a signal ends it. (SIGINT and SIGTERM
  // close the window, through SDL; a file size limit fails the log's writes.)
  std::atexit(output::remove_unfinished_outputs);
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : output::ending_signals()) {
    if (sig != SIGINT && sig != SIGTERM && sig != SIGXFSZ) signal(sig, remove_log_and_die);
  }
  window::TimingLog log;
  if (log.refused()) return 2;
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
    window::Screen screen;
    std::string error;
    if (!screen.open(error)) {
      std::fprintf(stderr,
                   "%s: cannot open a window (%s); for a run without one, use "
                   "intro-capture\n",
                   kProgram, error.c_str());
      SDL_Quit();
      return 1;
    }
    window::Sound sound;
    sound.open();  // no audio device: the intro runs silently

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
      log.retrace(picture, wall_ns(), sound.queued(), sound.ratio(), sound.resets());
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
