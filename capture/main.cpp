// intro-capture: runs the intro on the emulated PC without a display or a sound device and
// records what it shows and plays: pictures, hashes, raw video, WAV, VGM, a port trace, or a
// finished video file made by ffmpeg. The same inputs always give the same bytes.
//
// The story: read the options, check the outputs, open them, run the machine, finish or
// discard the outputs, say how it went. Each output is a sink (sink.h), one per file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/checks.h"
#include "capture/frame_rate.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/sink.h"
#include "capture/video/writer.h"
#include "demo/demo.h"
#include "host/headless_run.h"
#include "host/missing_font.h"
#include "machine/machine.h"
#include "output/output_file.h"
#include "output/process.h"

using namespace capture;

namespace {

// The play-out after the key, plus the pass that reads the key.
constexpr int64_t kPlayOutFrames = 134;

// ---------------------------------------------------------------- signals

// The first SIGINT, SIGTERM or SIGHUP, 0 until one comes. The run stops at the next frame
// and finishes its outputs; a second signal, or any other that would end the program
// (SIGQUIT, SIGUSR1, SIGALRM ...), ends it at once. (Taken in one step, so that two signals
// are never both the first.)
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool g_stderr_tty = false;

bool stops_the_run(int sig) {
  return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

extern "C" void on_stop_signal(int sig) {
  int none = 0;
  if (!stops_the_run(sig) || !g_signal.compare_exchange_strong(none, sig)) {
    // Unfinished outputs are no use. (The video's writer is stopped first, so that it
    // cannot make its file again once that is gone.)
    stop_video_writer();
    output::remove_unfinished_outputs();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered as soon as this handler returns
    return;
  }
  interrupt_video_writer();  // (waiting on ffmpeg, it gives up within a second)
  static const char kNote[] =
      "\nintro-capture: stopping at the next frame (a second signal ends at once)\n";
  // (Without a terminal, no blank line in front: the progress line is not drawn in place.)
  const char* note = g_stderr_tty ? kNote : kNote + 1;
  const size_t length = sizeof kNote - (g_stderr_tty ? 1 : 2);
  const ssize_t written = write(STDERR_FILENO, note, length);
  (void)written;
}

// The signals that stop a run or end it. While the outputs are opened, a signal breaks off
// a call that waits (for a FIFO's reader, say), so that the first one ends the program then;
// during the run the calls go on, and the run stops at its next frame.
void catch_signals(bool restart) {
  // A reader that went away, or a file over the size limit, fails its output like any
  // other write error.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  g_stderr_tty = isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : output::ending_signals()) sigaddset(&action.sa_mask, sig);
  action.sa_flags = restart ? SA_RESTART : 0;
  for (int sig : output::ending_signals()) {
    if (sig != SIGPIPE && sig != SIGXFSZ) sigaction(sig, &action, nullptr);
  }
}

// Holds back the signals that end the program, for as long as it lives.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : output::ending_signals()) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t before_;
};

const char* signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// The way out of a run that a signal stopped while its outputs were opened: nothing is kept.
[[noreturn]] void end_before_the_run(int sig) {
  std::fprintf(stderr,
               "%s: no frame was captured (the run was interrupted before frame 0), so no output "
               "was kept\n",
               kProgram);
  std::exit(128 + sig);
}

// ---------------------------------------------------------------- the outputs

using Sinks = std::vector<std::unique_ptr<Sink>>;

// The outputs asked for, in the order in which they take each frame and are finished
// (the hash lines last: their end is flushed once the files are in their places).
Sinks make_sinks(const Settings& s) {
  Sinks sinks;
  if (!s.png_dir.empty()) sinks.push_back(make_png_sink(s.png_dir, s.only));
  if (!s.raw.empty()) sinks.push_back(make_raw_sink(s.raw, s.video_rate));
  if (!s.wav.empty()) sinks.push_back(make_wav_sink(s.wav));
  if (!s.vgm.empty()) sinks.push_back(make_vgm_sink(s.vgm));
  if (!s.trace.empty()) sinks.push_back(make_trace_sink(s.trace));
  if (!s.video.empty()) {
    sinks.push_back(make_video_sink({kProgram, s.video, s.video_width, s.video_height, s.lossless},
                                    s.video_rate));
  }
  if (s.hash) sinks.push_back(make_hash_sink());
  return sinks;
}

// Checks the outputs together (exit code 2), then opens each; if one cannot be made, those
// opened before it are discarded and the program ends with exit code 1.
void check_and_open(const Sinks& sinks, const Settings& settings) {
  std::vector<const Destination*> destinations;
  for (const auto& sink : sinks) destinations.push_back(&sink->destination());
  check_destinations(destinations, settings.dir);
  for (size_t i = 0; i < sinks.size(); ++i) {
    if (sinks[i]->open()) continue;
    while (i > 0) sinks[--i]->discard();
    if (g_signal) end_before_the_run(g_signal);
    std::exit(1);
  }
}

// ---------------------------------------------------------------- the run

struct Run {
  int code = 0;           // the intro's exit code
  int64_t frames = 0;     // graphics frames captured
  int64_t origin_ns = 0;  // the run's origin (host::HeadlessRun): its virtual time counts from it
  int64_t end_ns = 0;
  int interrupted = 0;           // the signal that stopped it, or 0
  const Sink* failed = nullptr;  // the output that failed during the run
};

Run run(pc::Machine& machine, const Settings& settings, const Sinks& sinks, Progress& progress) {
  Run r;
  host::HeadlessRun headless(settings.key_at, settings.frames);
  Rate rate;  // of the display timing at frame 0
  std::vector<int16_t> audio;
  // (A key that never comes leaves the length unknown, 0.)
  int64_t expected =
      settings.key_at <= INT64_MAX - kPlayOutFrames ? settings.key_at + kPlayOutFrames : 0;
  if (settings.frames >= 0 && (expected == 0 || settings.frames < expected)) {
    expected = settings.frames;
  }
  auto take_sound = [&](bool keep) {
    audio.clear();
    machine.take_audio(audio);
    if (!keep) return;
    for (const auto& sink : sinks) sink->sound(audio);
  };
  for (const auto& sink : sinks) sink->attach(machine);

  machine.on_retrace = [&](const pc::Picture& picture) {
    const host::HeadlessRun::Retrace at = headless.retrace(picture);
    take_sound(at.sound);
    if (at.frame < 0) {
      if (g_signal) throw pc::Stop{0};
      return;
    }
    if (at.frame == 0) rate = frame_rate(picture.dot_hz, picture.frame_dots);
    const Frame frame{at.frame, picture, rate, headless.origin_ns()};
    for (const auto& sink : sinks) {
      if (sink->frame(frame)) continue;
      r.failed = sink.get();
      throw pc::Stop{1};
    }
    const bool stop = headless.frame_taken(machine);
    r.frames = headless.frames();
    progress.update(r.frames, picture.time_ns - headless.origin_ns(), expected);
    if (stop || g_signal) throw pc::Stop{0};
  };

  if (settings.frames != 0 && !g_signal) r.code = machine.run(START);
  r.origin_ns = headless.origin_ns();
  r.interrupted = g_signal;
  take_sound(r.frames > 0);
  progress.finish();
  r.end_ns = machine.now_ns();
  // (The hooks hold this run's state: they end with it, each cleared by who set it.)
  machine.on_retrace = nullptr;
  for (const auto& sink : sinks) sink->detach(machine);
  return r;
}

// Puts the outputs in their places, the signals that would end the program held until all
// are there. Once one cannot be put in its place, the rest are discarded (those already in
// place stay: a rename is not undone); false then. The files go from the last one made
// (putting a file over another starts writing it out, and the whole run with a trace was
// measured a little quicker so); the hash lines end after them all.
bool commit(const Sinks& sinks) {
  const HoldSignals held;
  std::vector<Sink*> order;
  for (auto it = sinks.rbegin(); it != sinks.rend(); ++it) order.push_back(it->get());
  if (!order.empty() && order.front()->destination().option == "--hash") {
    std::rotate(order.begin(), order.begin() + 1, order.end());
  }
  bool failed = false;
  for (Sink* sink : order) {
    if (failed) {
      sink->discard();
    } else if (!sink->commit()) {
      sink->discard();
      failed = true;
    }
  }
  return !failed;
}

// Finishes the outputs of a run that captured frames, in order, and puts them all in their
// places; if one failed, during the run or at its end, none is kept. False if any failed.
bool finish(const Sinks& sinks, const Run& r) {
  RunEnd end{r.end_ns, r.failed != nullptr};
  for (const auto& sink : sinks) {
    if (sink.get() == r.failed) {
      sink->discard();
    } else if (!sink->finish(end)) {
      sink->discard();
      end.failed = true;
    }
  }
  if (end.failed) {
    for (const auto& sink : sinks) sink->discard();
    return false;
  }
  return commit(sinks);
}

// A run that was asked for outputs and captured no frame has failed, whatever the intro's
// code: what holds frames is not kept; the trace is, as the record of what happened.
void keep_nothing(const Sinks& sinks, const Run& r, const Settings& settings) {
  bool trace = false;
  for (const auto& sink : sinks) {
    if (sink->kept_without_frames() && sink.get() != r.failed && sink->finish({}) &&
        sink->commit()) {
      trace = true;
    } else {
      sink->discard();
    }
  }
  const std::string why = r.failed        ? r.failed->destination().label() + " failed on frame 0"
                          : r.interrupted ? "the run was interrupted before frame 0"
                          : settings.frames == 0 ? "--frames 0 asked for none"
                                                 : "the intro ended before its first frame";
  std::fprintf(stderr, "%s: no frame was captured (%s), so no output was kept%s\n", kProgram,
               why.c_str(), trace ? " but the trace" : "");
}

void summary(const Run& r, bool output_failed, double wall, const Settings& settings) {
  const double seconds = (r.end_ns - r.origin_ns) / 1e9;
  // How the run ended: by the intro's exit (its code), by --frames, by a signal, or by an
  // output that failed (the run may have been cut short, and the intro gave no code).
  const bool stopped = settings.frames >= 0 && r.frames >= settings.frames && !output_failed;
  const std::string ending = output_failed ? "an output failed"
                             : r.interrupted
                                 ? std::string("interrupted by ") + signal_name(r.interrupted)
                             : stopped ? "stopped by --frames, exit code " + std::to_string(r.code)
                                       : "exit code " + std::to_string(r.code);
  std::fprintf(stderr, "%s: %lld frames, %.2f s virtual, %s, %.2f s wall, %.1fx real time\n",
               kProgram, static_cast<long long>(r.frames), seconds, ending.c_str(), wall,
               wall > 0 ? seconds / wall : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  output::hold_standard_descriptors();
  const Settings settings = parse_arguments(argc, argv);
  catch_signals(false);
  const Sinks sinks = make_sinks(settings);
  check_and_open(sinks, settings);
  catch_signals(true);

  pc::Options options;
  options.dir = settings.dir;
  options.sound_card = settings.sound_card;
  pc::Machine machine(options);
  Progress progress(kProgram, !settings.quiet);
  const Run r = run(machine, settings, sinks, progress);

  const bool nothing = !sinks.empty() && r.frames == 0;
  bool output_failed = r.failed != nullptr;
  if (nothing) {
    keep_nothing(sinks, r, settings);
  } else {
    output_failed = !finish(sinks, r);
  }
  const std::string missing = host::failed_open_line(
      kProgram, machine, settings.dir, "run from the folder that holds it, or use --dir");
  if (!missing.empty()) std::fprintf(stderr, "%s\n", missing.c_str());
  if (settings.only && r.frames > 0 && settings.only->last() >= r.frames) {
    std::fprintf(stderr, "%s: --only frames %s were never reached (the run ended after %lld)\n",
                 kProgram, settings.only->text_from(r.frames).c_str(),
                 static_cast<long long>(r.frames));
  }
  if (!settings.quiet) summary(r, output_failed, progress.wall_seconds(), settings);
  if (output_failed) return 1;
  if (r.interrupted) return 128 + r.interrupted;
  if (nothing) return 1;
  return r.code;
}
