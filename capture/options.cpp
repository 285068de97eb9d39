// intro-capture's command line (see options.h).
#include "capture/options.h"

#include <cstdlib>

#include "capture/video/writer.h"
#include "capture/video_rate.h"

namespace capture {

// Only the default of --key-at is filled in from a constant; every other number in the text is
// typed by hand and has to be changed together with the code it describes. The text is a printf
// format, so a literal percent sign in it would have to be doubled.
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
      "  --video-rate R      --video (and --raw) at R frames per second instead, for\n"
      "                      players that show at most 60: a whole number or a\n"
      "                      fraction (60, 50, 30000/1001) from 1 to the screen's\n"
      "                      rate; each frame is the one the screen shows at its\n"
      "                      moment, and the sound is the same\n"
      "  --lossless          with --video FILE.mkv: an exact archive copy instead, the\n"
      "                      frames as shown (320x400 RGB, marked 4:3) in lossless\n"
      "                      H.264 and the sound in FLAC at 49716 Hz\n"
      "  --quiet             no progress lines and no summary\n"
      "  --help              this text\n"
      "\n"
      "Every output is checked before the run: one that cannot be made ends it with\n"
      "exit code 1, one that is the font the intro reads, or two outputs that are one\n"
      "file, with exit code 2. SIGINT (Ctrl+C), SIGTERM or SIGHUP stops the run at the\n"
      "next frame and finishes every output with what was captured; a second signal,\n"
      "or SIGQUIT (or any other that would end it), ends the program at once and removes\n"
      "what the run made. A FILE of - is standard output.\n"
      "\n"
      "At the end a summary goes to stderr. The exit code is the intro's (0), or 0 when\n"
      "--frames stopped the run; 1 when an output failed, or when outputs were asked\n"
      "for and no frame was captured (then no output but the trace is kept); 2 for a\n"
      "bad command line; 130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP.\n",
      static_cast<long long>(host::kDefaultKeyAt));
}

// Callers count on this not returning: they read an optional's value right after the check that
// calls it, with no else branch.
void bad_usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  std::exit(2);
}

// Reads the arguments once from left to right, so a repeated option overwrites its earlier value:
// "--frames 10 --frames 20" leaves 20. Checks that concern one option run as it is read; those
// between options wait until after the loop, so that the order on the command line doesn't matter.
Settings parse_arguments(int argc, char** argv) {
  Settings s;
  // The working directory by its relative name, which works at any depth.
  s.dir = ".";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Splits "--name=value" at the first equals sign, so "--wav=a=b.wav" gives the name --wav and
    // the value a=b.wav. The value has to be copied out before arg is cut short.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Gives the option's value, from after the equals sign or else from the next argument, which
    // the loop then skips. The next argument is taken as it stands, even with a leading dash,
    // which is how "--raw -" works. Call it once per option: a second call could swallow the
    // argument that follows.
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    auto count = [&]() -> int64_t {
      std::string text = take();
      auto n = parse_count(text);
      if (!n) bad_usage(arg + " wants a whole number, not '" + text + "'");
      return *n;
    };
    // An empty string in Settings means that the output was not asked for, so an empty name would
    // silently drop the output instead of failing.
    auto name = [&]() -> std::string {
      std::string text = take();
      if (text.empty()) bad_usage(arg + " wants a name, not ''");
      return text;
    };
    // Refuses "--hash=1" and the like, where the value would otherwise be ignored without a word.
    auto flag = [&]() {
      if (has_value) bad_usage(arg + " takes no value");
    };
    // Takes effect as soon as it is reached: a mistake before it still exits with 2, while
    // whatever follows it is never looked at.
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--dir") {
      // Uses take() and not name(), since an empty value is allowed here.
      s.dir = take();
      if (s.dir.empty()) s.dir = ".";  // the working directory, as for the intro
    } else if (arg == "--key-at") {
      s.key_at = count();
    } else if (arg == "--frames") {
      s.frames = count();
    } else if (arg == "--png") {
      s.png_dir = name();
    } else if (arg == "--only") {
      std::string text = take();
      s.only = FrameList::parse(text);
      if (!s.only) bad_usage("--only wants frames like 0,100,200-300, not '" + text + "'");
    } else if (arg == "--raw") {
      s.raw = name();
    } else if (arg == "--wav") {
      s.wav = name();
    } else if (arg == "--vgm") {
      s.vgm = name();
    } else if (arg == "--trace") {
      s.trace = name();
    } else if (arg == "--no-sound-card") {
      flag();
      s.sound_card = false;
    } else if (arg == "--hash") {
      flag();
      s.hash = true;
    } else if (arg == "--video") {
      s.video = name();
    } else if (arg == "--video-size") {
      std::string text = take();
      // "1280x720" has its x at 4, which gives 1280 and 720. The tests for npos matter: without
      // them a text with no x, such as "1080", would be read whole for both halves, because npos +
      // 1 wraps round to 0, and would pass as 1080x1080.
      size_t x = text.find('x');
      auto w = parse_count(text.substr(0, x == std::string::npos ? 0 : x));
      auto h = parse_count(x == std::string::npos ? "" : text.substr(x + 1));
      // Both numbers must be known to exist before they are compared. Even sizes are needed
      // because yuv420p stores colour at half the width and height, so 1281x720 is refused. The
      // upper limits also make the casts to int below lossless.
      if (!w || !h || *w < 16 || *h < 16 || *w > 7680 || *h > 4320 || *w % 2 || *h % 2) {
        bad_usage("--video-size wants even WxH from 16x16 to 7680x4320, not '" + text + "'");
      }
      s.video_width = static_cast<int>(*w);
      s.video_height = static_cast<int>(*h);
      // Records that a size was given, since a typed 1440x1080 can't be told from the default by
      // its numbers.
      s.video_size = true;
    } else if (arg == "--video-rate") {
      std::string text = take();
      s.video_rate = parse_video_rate(text);
      if (!s.video_rate) {
        // The upper limit in the message comes from screen_rate(), but the decimal figure beside
        // it is fixed text.
        bad_usage("--video-rate wants frames per second from 1 to " + screen_rate().text() +
                  " (about 70.086), a whole number or a fraction such as 30000/1001, not '" + text +
                  "'");
      }
    } else if (arg == "--lossless") {
      flag();
      s.lossless = true;
    } else if (arg == "--quiet") {
      flag();
      s.quiet = true;
    } else {
      // Arguments without dashes end here too, as there are no positional ones. For "--foo=3" the
      // message names only --foo, the value having been cut off above.
      bad_usage("unknown option '" + arg + "'");
    }
  }
  if (s.only && s.png_dir.empty()) bad_usage("--only goes with --png");
  // The hash lines and the picture bytes would be mixed in one stream, and neither could be read
  // back.
  if (s.hash && s.raw == "-") bad_usage("--hash and --raw - both want stdout");
  if (s.lossless) {
    // Comes before the test of the extension, so that a missing --video gets its own message and
    // not one about an empty file name.
    if (s.video.empty()) bad_usage("--lossless goes with --video FILE.mkv");
    if (lower_extension(s.video) != ".mkv")
      bad_usage("--lossless wants a .mkv file, not '" + s.video + "'");
    // Tests that the option was given, not its numbers, so even "--video-size 320x400" is refused.
    if (s.video_size) bad_usage("--lossless keeps the pictures at 320x400; drop --video-size");
    if (s.video_rate) {
      bad_usage(
          "--lossless keeps every frame at the screen's rate, about 70.086; drop --video-rate");
    }
  }
  // One of the two outputs is enough. A rate given together with --lossless has already ended the
  // program above.
  if (s.video_rate && s.video.empty() && s.raw.empty()) {
    bad_usage("--video-rate goes with --video or --raw");
  }
  return s;
}

}  // namespace capture
