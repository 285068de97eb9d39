// intro-capture: runs the intro on the emulated PC without a display or a sound device and
// records what it shows and plays: pictures, hashes, raw video, WAV, VGM, a port trace, or a
// finished video file made by ffmpeg. The same inputs always give the same bytes.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/video.h"
#include "demo/demo.h"
#include "host/frame_hash.h"
#include "host/frame_list.h"
#include "host/frame_rate.h"
#include "host/headless_key.h"
#include "host/missing_font.h"
#include "host/png.h"
#include "host/progress.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "opl2/vgm.h"
#include "opl2/wav.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "intro-capture";
using host::kDefaultKeyAt;
// The play-out after the key, plus the pass that reads the key.
constexpr int64_t kPlayOutFrames = 134;

void usage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: intro-capture [options]\n"
      "Runs the intro headless on the emulated PC and records what it shows and plays.\n"
      "Frames are numbered from 0, the first vertical retrace after the intro has set\n"
      "its graphics mode; text-mode frames are neither captured nor counted.\n"
      "\n"
      "  --dir DIR           emulated current directory, where the intro looks for\n"
      "                      VELTROK.FNT (default: the working directory, .)\n"
      "  --key-at N          a keystroke (space: scan 39h, character 20h) enters the\n"
      "                      BIOS keyboard buffer at the start of frame N (default %lld:\n"
      "                      the start-up, about 121 frames, and one whole pass of the\n"
      "                      scroll text, 3858 frames)\n"
      "  --frames N          stop once N frames (0 .. N-1) are captured, if the intro\n"
      "                      has not ended by then\n"
      "  --png DIR           frames as DIR/frame-NNNNNN.png at native size (320x400)\n"
      "  --only LIST         with --png: only these frames, e.g. 0,100,200-300\n"
      "  --raw FILE          every frame as raw RGB24, back to back (- for stdout);\n"
      "                      size and frame rate are printed on stderr\n"
      "  --wav FILE          the chip's sound as 16-bit mono PCM WAV at its native\n"
      "                      rate, 49716 Hz\n"
      "  --vgm FILE          the writes that reached the chip as a VGM 1.51 file\n"
      "                      (YM3812 at 3579545 Hz, waits in 44100 Hz samples)\n"
      "  --trace FILE        a line per port access and DOS/BIOS call: frame, virtual\n"
      "                      time in ns, kind (in, out, outw, dos, bios), port or\n"
      "                      service and value in hex (FFFFFFFF: the call failed)\n"
      "  --no-sound-card     no chip at 388h/389h (the intro runs silently)\n"
      "  --hash              a line per frame on stdout: frame number and the 64-bit\n"
      "                      XXH3 hash (hex) of its RGB picture\n"
      "  --video FILE        a video with sound made by ffmpeg, to share: H.264 (yuv420p,\n"
      "                      BT.709) at the intro's own frame rate (about 70.086 fps),\n"
      "                      sharp 4:3 scaling; AAC sound for .mp4/.m4v/.mov, Opus for\n"
      "                      .mkv\n"
      "  --video-size WxH    size of the video (default 1440x1080)\n"
      "  --lossless          with --video FILE.mkv: an exact archive copy instead, the\n"
      "                      frames as shown (320x400 RGB, marked 4:3) in lossless\n"
      "                      H.264 and the sound in FLAC at 49716 Hz\n"
      "  --quiet             no progress lines and no summary\n"
      "  --help              this text\n"
      "\n"
      "Every output is checked before the run: one that cannot be made ends it with\n"
      "exit code 1, one that is the font the intro reads, or two outputs that are one\n"
      "file, with exit code 2. SIGINT (Ctrl+C) or SIGTERM stops the run at the next\n"
      "frame and finishes every output with what was captured; a second signal ends\n"
      "the program at once.\n"
      "\n"
      "At the end a summary goes to stderr. The exit code is the intro's (0), or 0 when\n"
      "--frames stopped the run; 1 when an output failed, or when outputs were asked\n"
      "for and no frame was captured (then no output but the trace is kept); 2 for a\n"
      "bad command line; 130 after SIGINT, 143 after SIGTERM.\n",
      static_cast<long long>(kDefaultKeyAt));
}

[[noreturn]] void bad_usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  std::exit(2);
}

struct Settings {
  fs::path dir;
  int64_t key_at = kDefaultKeyAt;
  int64_t frames = -1;  // no limit
  std::string png_dir;
  std::optional<host::FrameList> only;
  std::string raw;
  std::string wav;
  std::string vgm;
  std::string trace;
  bool sound_card = true;
  bool hash = false;
  std::string video;
  int video_width = 1440;
  int video_height = 1080;
  bool video_size = false;  // --video-size was given
  bool lossless = false;
  bool quiet = false;
};

Settings parse_arguments(int argc, char** argv) {
  Settings s;
  // The working directory by its relative name, which works at any depth.
  s.dir = ".";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    auto count = [&]() -> int64_t {
      std::string text = take();
      auto n = host::parse_count(text);
      if (!n) bad_usage(arg + " wants a whole number, not '" + text + "'");
      return *n;
    };
    auto flag = [&]() {
      if (has_value) bad_usage(arg + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--dir") {
      s.dir = take();
    } else if (arg == "--key-at") {
      s.key_at = count();
    } else if (arg == "--frames") {
      s.frames = count();
    } else if (arg == "--png") {
      s.png_dir = take();
    } else if (arg == "--only") {
      std::string text = take();
      s.only = host::FrameList::parse(text);
      if (!s.only) bad_usage("--only wants frames like 0,100,200-300, not '" + text + "'");
    } else if (arg == "--raw") {
      s.raw = take();
    } else if (arg == "--wav") {
      s.wav = take();
    } else if (arg == "--vgm") {
      s.vgm = take();
    } else if (arg == "--trace") {
      s.trace = take();
    } else if (arg == "--no-sound-card") {
      flag();
      s.sound_card = false;
    } else if (arg == "--hash") {
      flag();
      s.hash = true;
    } else if (arg == "--video") {
      s.video = take();
    } else if (arg == "--video-size") {
      std::string text = take();
      size_t x = text.find('x');
      auto w = host::parse_count(text.substr(0, x == std::string::npos ? 0 : x));
      auto h = host::parse_count(x == std::string::npos ? "" : text.substr(x + 1));
      if (!w || !h || *w < 16 || *h < 16 || *w > 7680 || *h > 4320 || *w % 2 || *h % 2) {
        bad_usage("--video-size wants even WxH from 16x16 to 7680x4320, not '" + text + "'");
      }
      s.video_width = static_cast<int>(*w);
      s.video_height = static_cast<int>(*h);
      s.video_size = true;
    } else if (arg == "--lossless") {
      flag();
      s.lossless = true;
    } else if (arg == "--quiet") {
      flag();
      s.quiet = true;
    } else {
      bad_usage("unknown option '" + arg + "'");
    }
  }
  if (s.only && s.png_dir.empty()) bad_usage("--only goes with --png");
  if (s.hash && s.raw == "-") bad_usage("--hash and --raw - both want stdout");
  if (s.lossless) {
    if (s.video.empty()) bad_usage("--lossless goes with --video FILE.mkv");
    if (host::lower_extension(s.video) != ".mkv")
      bad_usage("--lossless wants a .mkv file, not '" + s.video + "'");
    if (s.video_size) bad_usage("--lossless keeps the pictures at 320x400; drop --video-size");
  }
  return s;
}

// Buffered text output for the trace, which easily runs to millions of lines.
class TraceOut {
 public:
  bool open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return file_ != nullptr;
  }
  ~TraceOut() { close(); }
  bool close() {
    if (!file_) return true;
    bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    return ok;
  }
  void line(int64_t frame, const pc::TraceEvent& e) {
    static constexpr const char* kKinds[] = {"in", "out", "outw", "dos", "bios"};
    char buffer[96];
    char* p = buffer;
    p = decimal(p, frame);
    *p++ = ' ';
    p = decimal(p, e.time_ns);
    *p++ = ' ';
    int kind = static_cast<int>(e.kind);
    const char* name = kind >= 0 && kind < 5 ? kKinds[kind] : "?";
    while (*name) *p++ = *name++;
    *p++ = ' ';
    p = hex(p, e.where, 4);
    *p++ = ' ';
    // Port bytes with two digits; words (an OUT of AX, a call's register) with four, and a
    // failed call's FFFFFFFFh with eight.
    const bool byte = e.kind == pc::TraceEvent::kIn || e.kind == pc::TraceEvent::kOut;
    p = hex(p, e.value, byte ? 2 : 4);
    *p++ = '\n';
    if (std::fwrite(buffer, 1, static_cast<size_t>(p - buffer), file_) !=
        static_cast<size_t>(p - buffer)) {
      failed_ = true;
    }
  }

 private:
  static char* decimal(char* p, int64_t v) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) *p++ = '-';
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n) *p++ = digits[--n];
    return p;
  }
  static char* hex(char* p, uint32_t v, int min_digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    int digits = min_digits;
    while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 15];
    return p;
  }
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// ---------------------------------------------------------------- signals

// The first SIGINT or SIGTERM, 0 until one comes. The run stops at the next frame and
// finishes its outputs; a second signal ends the program at once.
volatile sig_atomic_t g_signal = 0;
bool g_stderr_tty = false;

extern "C" void on_stop_signal(int sig) {
  if (g_signal != 0) {
    host::remove_partial_video();  // an unfinished video is no use
    signal(sig, SIG_DFL);
    raise(sig);  // delivered as soon as this handler returns
    return;
  }
  g_signal = sig;
  static const char kNote[] =
      "\nintro-capture: stopping at the next frame (a second signal ends at once)\n";
  // (Without a terminal, no blank line in front: the progress line is not drawn in place.)
  const char* note = g_stderr_tty ? kNote : kNote + 1;
  const size_t length = sizeof kNote - (g_stderr_tty ? 1 : 2);
  const ssize_t written = write(STDERR_FILENO, note, length);
  (void)written;
}

void catch_stop_signals() {
  g_stderr_tty = isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// ---------------------------------------------------------------- outputs before the run

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Every file in `dir` that the intro may open as its font: the font's name in any letter
// case, links followed. Compared by device and inode, so that a path spelt another way, a
// symbolic or a hard link to the font is the font too.
std::vector<FileId> font_files(const fs::path& dir) {
  std::vector<FileId> fonts;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != std::strlen(FNAME) || strcasecmp(name.c_str(), FNAME) != 0) continue;
    if (auto id = file_id(it->path().c_str())) fonts.push_back(*id);
  }
  return fonts;
}

// True if `path` can be written, without changing it: a file that is there is opened for
// writing and closed again (not truncated), a new one is made and removed again. A pipe
// with no reader yet counts as writable.
bool can_write(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) return true;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) unlink(path.c_str());
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Folders this run made for its outputs, removed again (when still empty) if it gives up.
class MadeFolders {
 public:
  // Makes `dir` and the folders above it that are missing; false if that fails.
  bool make(const fs::path& dir) {
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, error);
    if (error) return false;
    made_.insert(made_.end(), missing.begin(), missing.end());  // deepest first
    return true;
  }
  void remove_empty() {
    std::error_code error;
    for (const fs::path& p : made_) fs::remove(p, error);  // only an empty folder goes
    made_.clear();
  }

 private:
  std::vector<fs::path> made_;
};

// Removes `path` if it is a regular file (never a device or a pipe that was named).
void remove_file(const std::string& path) {
  struct stat st {};
  if (!path.empty() && path != "-" && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    unlink(path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings = parse_arguments(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  catch_stop_signals();

  // The outputs that are files, by option.
  const std::pair<const char*, std::string> files[] = {{"--raw", settings.raw},
                                                       {"--wav", settings.wav},
                                                       {"--vgm", settings.vgm},
                                                       {"--trace", settings.trace},
                                                       {"--video", settings.video}};
  const bool to_stdout = settings.hash || settings.raw == "-";

  // No output may be the font: it would be emptied before the intro reads it.
  const std::vector<FileId> fonts = font_files(settings.dir);
  auto is_font = [&](const std::optional<FileId>& id) {
    return id && std::find(fonts.begin(), fonts.end(), *id) != fonts.end();
  };
  for (const auto& [option, path] : files) {
    if (path.empty() || path == "-" || !is_font(file_id(path.c_str()))) continue;
    bad_usage(std::string(option) + " " + path + " is the font the intro reads, " + FNAME);
  }
  if (to_stdout && is_font(file_id(STDOUT_FILENO))) {
    bad_usage(std::string("standard output (") + (settings.hash ? "--hash" : "--raw -") +
              ") is the font the intro reads, " + FNAME);
  }
  // No two outputs may be one file: the second would overwrite the first as both are written.
  // A file that is there is known by device and inode, a new one by its absolute path.
  auto same_file = [](const std::string& a, const std::string& b) {
    const std::optional<FileId> ia = file_id(a.c_str()), ib = file_id(b.c_str());
    if (ia || ib) return ia == ib;
    std::error_code error;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
    return !error && pa == pb;
  };
  for (size_t i = 0; i < std::size(files); ++i) {
    const auto& [option, path] = files[i];
    if (path.empty() || path == "-") continue;
    for (size_t j = i + 1; j < std::size(files); ++j) {
      const auto& [other, other_path] = files[j];
      if (other_path.empty() || other_path == "-" || !same_file(path, other_path)) continue;
      bad_usage(std::string(option) + " " + path + " and " + other + " " + other_path +
                " are the same file");
    }
  }
  if (!settings.png_dir.empty()) {
    std::error_code error;
    for (fs::directory_iterator it(settings.png_dir, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind("frame-", 0) == 0 &&
          is_font(file_id(it->path().c_str()))) {
        bad_usage("--png " + settings.png_dir + " holds " + it->path().filename().string() +
                  ", which is the font the intro reads, " + FNAME);
      }
    }
  }

  if (!settings.video.empty() && !host::find_program("ffmpeg")) {
    std::fprintf(stderr,
                 "%s: --video needs ffmpeg, which is not installed (apt-get install ffmpeg)\n",
                 kProgram);
    return 1;
  }

  // Every output can be made, before anything is written.
  for (const auto& [option, path] : files) {
    if (path.empty() || path == "-" || can_write(path)) continue;
    std::fprintf(stderr, "%s: cannot write %s (%s)\n", kProgram, path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  MadeFolders folders;
  if (!settings.png_dir.empty() && !folders.make(settings.png_dir)) {
    std::fprintf(stderr, "%s: cannot make the folder %s\n", kProgram, settings.png_dir.c_str());
    return 1;
  }
  // Files this run made, removed again if it gives up before the run.
  std::vector<std::string> made;
  auto undo = [&] {
    for (const std::string& m : made) remove_file(m);
    folders.remove_empty();
  };
  auto give_up = [&](const std::string& path) {
    std::fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
    undo();
    return 1;
  };
  auto will_make = [&](const std::string& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) made.push_back(path);
  };

  bool output_failed = false;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    output_failed = true;
  };

  std::FILE* raw = nullptr;
  if (!settings.raw.empty()) {
    if (settings.raw != "-") will_make(settings.raw);
    raw = settings.raw == "-" ? stdout : std::fopen(settings.raw.c_str(), "wb");
    if (!raw) return give_up(settings.raw);
  }
  opl2::WavWriter wav;
  if (!settings.wav.empty()) {
    will_make(settings.wav);
    if (!wav.open(settings.wav, opl2::kNativeFileRate)) return give_up(settings.wav);
  }
  // The chip's writes go to the VGM file as they come, once frame 0 has fixed the start of
  // the sound; those before it wait here.
  struct ChipWrite {
    int64_t ns;
    uint8_t reg, value;
  };
  std::vector<ChipWrite> early_writes;
  bool origin_fixed = false;
  opl2::VgmWriter vgm(static_cast<uint32_t>(pc::kOplClock));
  if (!settings.vgm.empty()) {
    will_make(settings.vgm);
    if (!vgm.open(settings.vgm)) return give_up(settings.vgm);
  }
  TraceOut trace;
  if (!settings.trace.empty()) {
    will_make(settings.trace);
    if (!trace.open(settings.trace)) return give_up(settings.trace);
  }
  std::unique_ptr<host::VideoOut> video;
  if (!settings.video.empty()) {
    host::VideoSettings video_settings;
    video_settings.program = kProgram;
    video_settings.path = settings.video;
    video_settings.width = settings.video_width;
    video_settings.height = settings.video_height;
    video_settings.lossless = settings.lossless;
    video = std::make_unique<host::VideoOut>(video_settings);
    if (!video->open()) {
      undo();
      return 1;
    }
  }

  pc::Options options;
  options.dir = settings.dir;
  options.sound_card = settings.sound_card;
  pc::Machine machine(options);

  host::Progress progress(kProgram, !settings.quiet);
  int64_t frames = 0;     // graphics frames captured so far
  int64_t origin_ns = 0;  // start of frame 0: the sound and the VGM count from here
  host::Rate rate;        // of the display timing at frame 0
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
    wav.write(audio.data(), audio.size());
    if (video) video->sound(audio);
  };
  auto write_raw = [&](const pc::Picture& picture) {
    if (std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), raw) != picture.rgb.size()) {
      fail("cannot write the raw video to " + settings.raw);
      throw pc::Stop{1};
    }
  };
  // The log starts with the sound: writes before frame 0 come at its start.
  auto sample = [&](int64_t ns) -> uint64_t {
    return ns <= origin_ns
               ? 0
               : static_cast<uint64_t>((ns - origin_ns) * opl2::kVgmRate / 1'000'000'000);
  };

  if (!settings.vgm.empty()) {
    machine.on_opl_write = [&](int64_t ns, uint8_t reg, uint8_t value) {
      if (origin_fixed) {
        vgm.write(sample(ns), reg, value);
      } else {
        early_writes.push_back({ns, reg, value});
      }
    };
  }
  if (!settings.trace.empty()) {
    machine.on_trace = [&](const pc::TraceEvent& e) { trace.line(frames, e); };
  }
  machine.on_retrace = [&](const pc::Picture& picture) {
    if (!picture.graphics) {
      // Before frame 0 the sound is dropped, so that sound and pictures start together.
      if (frames == 0) {
        take_sound(false);
        origin_ns = picture.time_ns;
      } else {
        take_sound(true);
      }
      if (g_signal) throw pc::Stop{0};
      return;
    }
    take_sound(true);
    int64_t frame = frames;
    if (frame == 0) {
      const pc::VgaTiming& timing = machine.vga().timing();
      rate = host::frame_rate(timing.dot_hz, timing.frame_dots());
      if (raw) {
        std::fprintf(stderr, "%s: raw video %dx%d rgb24, %.3f (%s) frames per second\n", kProgram,
                     picture.width, picture.height, rate.value(), rate.text().c_str());
      }
      origin_fixed = true;
      for (const ChipWrite& w : early_writes) vgm.write(sample(w.ns), w.reg, w.value);
      early_writes.clear();
    }

    if (settings.hash && std::fputs(host::hash_line(frame, picture).c_str(), stdout) < 0) {
      fail("cannot write the hash lines");
      throw pc::Stop{1};
    }
    if (!settings.png_dir.empty() && (!settings.only || settings.only->contains(frame))) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(frame));
      fs::path path = fs::path(settings.png_dir) / name;
      if (!host::write_png(path, picture)) {
        fail("cannot write " + path.string());
        throw pc::Stop{1};
      }
    }
    if (raw) write_raw(picture);
    if (video && !video->frame(picture, rate)) {
      output_failed = true;
      throw pc::Stop{1};
    }

    frames = frame + 1;
    progress.update(frames, picture.time_ns - origin_ns, expected);
    if (frame == settings.key_at) machine.press_key(host::kKeyScan, host::kKeyCharacter);
    if (settings.frames >= 0 && frames >= settings.frames) throw pc::Stop{0};
    if (g_signal) throw pc::Stop{0};
  };

  int code = 0;
  if (settings.frames != 0 && !g_signal) code = machine.run(START);
  const int interrupted = g_signal;
  take_sound(frames > 0);
  progress.finish();
  int64_t end_ns = machine.now_ns();
  if (raw && (raw != stdout ? std::fclose(raw) != 0 : std::fflush(stdout) != 0)) {
    fail("cannot write the raw video to " + settings.raw);
  }
  if (!settings.wav.empty() && !wav.close()) fail("cannot write " + settings.wav);
  if (!settings.vgm.empty()) {
    vgm.finish(sample(end_ns));
    if (!vgm.close()) fail("cannot write " + settings.vgm);
  }
  if (!settings.trace.empty() && !trace.close()) fail("cannot write " + settings.trace);
  if (video && !output_failed && frames > 0 && !video->finish()) output_failed = true;
  if (settings.hash && !output_failed && std::fflush(stdout) != 0) {
    fail("cannot write the hash lines");
  }

  // Outputs asked for and no frame captured: the run has failed, whatever the intro's code.
  // What holds frames is not kept; the trace is, as the record of what happened.
  const bool outputs = !settings.png_dir.empty() || !settings.raw.empty() ||
                       !settings.wav.empty() || !settings.vgm.empty() || !settings.trace.empty() ||
                       settings.hash || !settings.video.empty();
  const bool nothing = outputs && frames == 0;
  if (nothing) {
    for (const std::string* path : {&settings.raw, &settings.wav, &settings.vgm}) {
      remove_file(*path);
    }
    folders.remove_empty();
    const char* why = interrupted            ? "the run was interrupted before frame 0"
                      : settings.frames == 0 ? "--frames 0 asked for none"
                                             : "the intro ended before its first frame";
    std::fprintf(stderr, "%s: no frame was captured (%s), so no output was kept%s\n", kProgram, why,
                 settings.trace.empty() ? "" : " but the trace");
  }
  std::string missing = host::failed_open_line(kProgram, machine, settings.dir,
                                               "run from the folder that holds it, or use --dir");
  if (!missing.empty()) std::fprintf(stderr, "%s\n", missing.c_str());
  if (settings.only && frames > 0 && settings.only->last() >= frames) {
    std::fprintf(stderr, "%s: --only frames %s were never reached (the run ended after %lld)\n",
                 kProgram, settings.only->text_from(frames).c_str(),
                 static_cast<long long>(frames));
  }
  if (!settings.quiet) {
    double wall = progress.wall_seconds();
    double seconds = (end_ns - origin_ns) / 1e9;
    // How the run ended: by the intro's exit (its code), by --frames, by a signal, or by an
    // output that failed (the run may have been cut short, and the intro gave no code).
    bool stopped = settings.frames >= 0 && frames >= settings.frames && !output_failed;
    std::string ending = output_failed ? "an output failed"
                         : interrupted ? std::string("interrupted by ") +
                                             (interrupted == SIGINT ? "SIGINT" : "SIGTERM")
                         : stopped ? "stopped by --frames, exit code " + std::to_string(code)
                                   : "exit code " + std::to_string(code);
    std::fprintf(stderr, "%s: %lld frames, %.2f s virtual, %s, %.2f s wall, %.1fx real time\n",
                 kProgram, static_cast<long long>(frames), seconds, ending.c_str(), wall,
                 wall > 0 ? seconds / wall : 0.0);
  }
  if (output_failed) return 1;
  if (interrupted) return 128 + interrupted;
  if (nothing) return 1;
  return code;
}
