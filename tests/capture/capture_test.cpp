// intro-capture as its users run it: the built program on short runs of the intro, with
// the font from assets/, checked through the files and lines it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/vgm.h"
#include "host/frame_hash.h"
#include "host/frame_rate.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "opl2/opl2.h"
#include "tests/capture/capture_paths.h"
#include "tests/support/process.h"
#include "tests/support/wav.h"

namespace fs = std::filesystem;

namespace {

using namespace capture_test;

using test_files::wav_samples;
using test_process::Result;

// The intro's frame rate: that of the VGA's 400-line timing of mode 13h, which it keeps.
const host::Rate kRate = [] {
  pc::Vga vga;
  vga.power_on(0);
  vga.set_mode(0x13, 0);
  return host::frame_rate(vga.timing().dot_hz, vga.timing().frame_dots());
}();
const double kFrameSeconds = 1 / kRate.value();
// The sound's rate in its files, and the VGM log's time step.
constexpr int kSoundRate = opl2::kNativeFileRate;
constexpr int kVgmRate = formats::kVgmRate;
// One picture as --raw writes it: 320 x 400 pixels, RGB.
constexpr size_t kFrameBytes = 320 * 400 * 3;

// A scratch folder per test, emptied first.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = kBuild / "capture-test" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs the program with `args` (words for the shell, already quoted where needed) and
  // collects its output; standard output goes to `stdout_to` instead when that is given.
  Result run(const std::string& args, const std::string& program = kCapture.string(),
             const std::string& stdout_to = "") {
    test_process::Command command{"sh", "-c", quote(program) + " " + args};
    command.stdout_file = stdout_to;
    return test_process::run(command);
  }

  std::string assets() const { return "--dir " + quote(kAssets.string()); }

  // ffprobe's count of the pictures in a video file, as it prints it.
  Result count_frames(const fs::path& video) {
    return run(
        "-v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
            quote(video.string()),
        "ffprobe");
  }

  fs::path dir_;
};

// A short run with a key: start-up, a few passes of the loop, play-out, exit.
constexpr int kKeyAt = 150;
constexpr int kPlayOut = 133;

TEST_F(Capture, SameInputsGiveTheSameBytes) {
  std::string args = assets() + " --key-at " + std::to_string(kKeyAt) + " --hash --quiet";
  Result a = run(args + " --wav " + quote(at("a.wav").string()));
  Result b = run(args + " --wav " + quote(at("b.wav").string()));
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  std::string wav_a = slurp(at("a.wav")), wav_b = slurp(at("b.wav"));
  EXPECT_TRUE(wav_a == wav_b) << "the two WAV files differ";

  // The run ends on its own after the key: the loop pass that reads it and the play-out.
  std::vector<std::string> hashes = lines_of(a.out);
  EXPECT_GE(hashes.size(), static_cast<size_t>(kKeyAt + kPlayOut));
  EXPECT_LE(hashes.size(), static_cast<size_t>(kKeyAt + kPlayOut + 4));
  ASSERT_FALSE(hashes.empty());
  EXPECT_EQ(hashes.front().substr(0, 7), "000000 ");
  char last[24];
  std::snprintf(last, sizeof last, "%06zu ", hashes.size() - 1);
  EXPECT_EQ(hashes.back().substr(0, 7), last);
  // The picture moves: many different hashes, and the scroller changes it every frame.
  std::set<std::string> distinct;
  for (const auto& line : hashes) distinct.insert(line.substr(7));
  EXPECT_GT(distinct.size(), hashes.size() / 2);

  // The song plays: the sound is not silent, and lasts as long as the frames.
  int rate = 0;
  std::vector<int16_t> samples = wav_samples(wav_a, &rate);
  EXPECT_EQ(rate, kSoundRate);
  double seconds = static_cast<double>(samples.size()) / rate;
  EXPECT_NEAR(seconds, static_cast<double>(hashes.size()) * kFrameSeconds, 2 * kFrameSeconds);
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 500);
}

TEST_F(Capture, WithoutSoundCardThePictureIsTheSameAndTheSoundSilent) {
  std::string args = assets() + " --frames 300 --hash --quiet";
  Result card = run(args);
  Result none = run(args + " --no-sound-card --wav " + quote(at("none.wav").string()));
  ASSERT_EQ(card.code, 0) << card.err;
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(lines_of(card.out).size(), 300u);
  EXPECT_EQ(card.out, none.out);
  std::vector<int16_t> samples = wav_samples(slurp(at("none.wav")));
  EXPECT_GT(samples.size(), kSoundRate * 4u);
  for (int16_t s : samples) ASSERT_EQ(s, 0);
}

TEST_F(Capture, FramesStopsTheRunWithNumberedLines) {
  Result r = run(assets() + " --frames 50 --hash");
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 50u);
  for (size_t i = 0; i < lines.size(); ++i) {
    char expect[24];
    std::snprintf(expect, sizeof expect, "%06zu ", i);
    EXPECT_EQ(lines[i].substr(0, 7), expect);
    EXPECT_EQ(lines[i].size(), 7u + 16u) << lines[i];
  }
  EXPECT_NE(r.err.find("50 frames"), std::string::npos) << r.err;

  // A key that never comes: the run goes on until --frames.
  Result late = run(assets() + " --frames 3 --hash --key-at 9223372036854775807");
  EXPECT_EQ(late.code, 0) << late.err;
  EXPECT_EQ(lines_of(late.out).size(), 3u);
  EXPECT_NE(late.err.find("3 frames"), std::string::npos) << late.err;
}

// Without its font the intro ends at once with its own code, 0. A run that asked for no
// output exits with it; one that asked for outputs has captured nothing, which fails (code 1)
// whatever the output, and keeps none of them but the trace.
TEST_F(Capture, MissingFontIsNamedAndOutputsOfNothingFail) {
  fs::create_directories(at("empty"));
  const std::string dir = "--dir " + quote(at("empty").string());
  const std::string expect = "intro-capture: VELTROK.FNT not found in " + at("empty").string() +
                             " (run from the folder that holds it, or use --dir)\n";
  Result bare = run(dir);
  EXPECT_EQ(bare.code, 0);
  EXPECT_NE(bare.err.find(expect), std::string::npos) << bare.err;

  struct Case {
    std::string option, file;  // the output, and the file or folder it would make
  } cases[] = {{"--hash", ""},      {"--wav", "w.wav"},   {"--vgm", "v.vgm"},  {"--raw", "r.raw"},
               {"--png", "frames"}, {"--trace", "t.txt"}, {"--video", "v.mp4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    if (c.option == "--video" && !on_path("ffmpeg")) continue;
    const std::string file = c.file.empty() ? "" : " " + quote(at(c.file).string());
    Result r = run(dir + " " + c.option + file);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "no graphics frame was ever shown";
    EXPECT_NE(r.err.find("intro-capture: no frame was captured (the intro ended before its first "
                         "frame), so no output was kept"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(expect), std::string::npos) << r.err;
    if (c.option == "--trace") {
      EXPECT_NE(slurp(at(c.file)).find(" dos 003D FFFFFFFF"), std::string::npos)
          << "the trace shows the failed open";
    } else if (!c.file.empty()) {
      EXPECT_FALSE(fs::exists(at(c.file)));
    }
  }

  // With the font there, no such line.
  Result ok = run(assets() + " --frames 2");
  EXPECT_EQ(ok.err.find("not found"), std::string::npos) << ok.err;
}

TEST_F(Capture, PngWritesOnlyTheListedFrames) {
  Result r = run(assets() + " --frames 12 --png " + quote(at("png").string()) +
                 " --only 0,5-7,11,40 --hash");
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(at("png"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"frame-000000.png", "frame-000005.png", "frame-000006.png",
                                   "frame-000007.png", "frame-000011.png"}));
  // Native size in the PNG header: 320 x 400, 8-bit RGB.
  std::string png = slurp(at("png") / "frame-000006.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 320u);
  EXPECT_EQ(be32(20), 400u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 2);

  Result bad = run(assets() + " --frames 1 --png " + quote(at("bad").string()) + " --only 3-1");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("--only"), std::string::npos) << bad.err;
}

TEST_F(Capture, RawFramesMatchTheirHashes) {
  Result raw = run(assets() + " --frames 3 --raw -");
  Result hash = run(assets() + " --frames 3 --hash");
  ASSERT_EQ(raw.code, 0) << raw.err;
  const size_t frame = kFrameBytes;
  ASSERT_EQ(raw.out.size(), 3 * frame);
  char format[64];
  std::snprintf(format, sizeof format, "320x400 rgb24, %.3f (%s)", kRate.value(),
                kRate.text().c_str());
  EXPECT_NE(raw.err.find(format), std::string::npos) << raw.err;
  std::vector<std::string> lines = lines_of(hash.out);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(host::hash64(
                      reinterpret_cast<const uint8_t*>(raw.out.data()) + i * frame, frame)));
    EXPECT_EQ(lines[i].substr(7), text);
  }
}

// The VGM log and the port trace tell the same story: every byte written to the chip's
// data port is one 5Ah command, in the same order, and the log's length is the run's.
TEST_F(Capture, VgmHoldsEveryChipWriteOfTheTrace) {
  Result r = run(assets() + " --frames 40 --vgm " + quote(at("run.vgm").string()) + " --trace " +
                 quote(at("run.trace").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  std::string vgm = slurp(at("run.vgm"));
  ASSERT_GE(vgm.size(), 0x81u);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(vgm[at + i]);
    return v;
  };
  EXPECT_EQ(vgm.substr(0, 4), "Vgm ");
  EXPECT_EQ(u32(0x04), vgm.size() - 4);
  EXPECT_EQ(u32(0x08), 0x151u);
  EXPECT_EQ(u32(0x50), 3579545u);
  EXPECT_EQ(u32(0x34), 0x80u - 0x34) << "the data follows the 1.51 header";
  EXPECT_NEAR(u32(0x18), 40 * kFrameSeconds * kVgmRate, kFrameSeconds * kVgmRate + 2);

  // The register/value pairs from the trace: an OUT to 388h selects, to 389h writes.
  std::vector<std::pair<int, int>> traced;
  std::vector<int64_t> traced_ns;
  int selected = -1;
  std::istringstream trace(slurp(at("run.trace")));
  std::string frame, ns, kind, where, value;
  size_t lines = 0;
  while (trace >> frame >> ns >> kind >> where >> value) {
    ++lines;
    if (kind != "out") continue;
    if (where == "0388") selected = std::stoi(value, nullptr, 16);
    if (where == "0389") {
      traced.emplace_back(selected, std::stoi(value, nullptr, 16));
      traced_ns.push_back(std::stoll(ns));
    }
  }
  EXPECT_GT(lines, 1000u);
  ASSERT_FALSE(traced.empty()) << "the chip is set up in the first frames";

  std::vector<std::pair<int, int>> logged;
  std::vector<int64_t> logged_at;  // kVgmRate samples
  int64_t now = 0;
  size_t at = 0x34 + u32(0x34);
  while (at < vgm.size()) {
    uint8_t c = static_cast<uint8_t>(vgm[at]);
    if (c == 0x66) break;
    if (c == 0x5A) {
      logged.emplace_back(static_cast<uint8_t>(vgm[at + 1]), static_cast<uint8_t>(vgm[at + 2]));
      logged_at.push_back(now);
      at += 3;
    } else if (c == 0x61) {
      now += static_cast<uint8_t>(vgm[at + 1]) | static_cast<uint8_t>(vgm[at + 2]) << 8;
      at += 3;
    } else if (c == 0x62 || c == 0x63 || (c >= 0x70 && c <= 0x7F)) {
      now += c == 0x62 ? 735 : c == 0x63 ? 882 : (c & 15) + 1;
      at += 1;
    } else {
      FAIL() << "unexpected VGM command " << int(c) << " at " << at;
    }
  }
  EXPECT_EQ(at, vgm.size() - 1) << "the end command closes the data";
  EXPECT_EQ(now, u32(0x18)) << "the waits add up to the total samples";
  ASSERT_EQ(logged, traced);
  // Each write waits for its moment on the 44100 Hz grid: as far from the first write as
  // the trace says, to within the grid's step.
  for (size_t i = 1; i < logged_at.size(); ++i) {
    const double apart = static_cast<double>(traced_ns[i] - traced_ns[0]) * kVgmRate * 1e-9;
    ASSERT_NEAR(static_cast<double>(logged_at[i] - logged_at[0]), apart, 1.0) << "write " << i;
  }
}

// RMS of consecutive windows of `n` samples.
std::vector<double> envelope(const std::vector<int16_t>& s, size_t n) {
  std::vector<double> e;
  for (size_t at = 0; at + n <= s.size(); at += n) {
    double sum = 0;
    for (size_t i = at; i < at + n; ++i) sum += static_cast<double>(s[i]) * s[i];
    e.push_back(std::sqrt(sum / n));
  }
  return e;
}

// The VGM log, played back through the chip by opl-render, sounds like the capture's own WAV.
// VGM times have 44100 Hz steps, so writes may land a sample away: compare loudness over
// 10 ms windows, which a one-sample shift leaves alone and lost or misplaced writes do not.
TEST_F(Capture, VgmRenderedAgainSoundsLikeTheWav) {
  const fs::path render = kBuild / "tools" / "opl-render" / "opl-render";
  if (!fs::exists(render)) GTEST_SKIP() << "opl-render is not built";
  Result r = run(assets() + " --frames 500 --quiet --vgm " + quote(at("run.vgm").string()) +
                 " --wav " + quote(at("run.wav").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  Result again =
      run(quote(at("run.vgm").string()) + " " + quote(at("again.wav").string()), render.string());
  ASSERT_EQ(again.code, 0) << again.err;
  std::vector<int16_t> want = wav_samples(slurp(at("run.wav")));
  std::vector<int16_t> got = wav_samples(slurp(at("again.wav")));
  EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 4.0);

  std::vector<double> a = envelope(want, 497), b = envelope(got, 497);
  size_t n = std::min(a.size(), b.size());
  ASSERT_GT(n, 600u);
  double level = 0, diff = 0;
  for (size_t i = 0; i < n; ++i) {
    level += a[i];
    diff += std::abs(a[i] - b[i]);
  }
  ASSERT_GT(level / n, 300.0) << "the song is playing";
  EXPECT_LT(diff / level, 0.03) << "mean loudness difference relative to the loudness";

  // The same log gzip-compressed, as VGM files are mostly passed on, plays the same.
  test_process::Command gzip{"gzip", "-c", at("run.vgm").string()};
  gzip.stdout_file = at("run.vgz");
  ASSERT_EQ(test_process::run(gzip).code, 0);
  Result packed =
      run(quote(at("run.vgz").string()) + " " + quote(at("packed.wav").string()), render.string());
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_TRUE(slurp(at("packed.wav")) == slurp(at("again.wav")));
}

TEST_F(Capture, VideoHasPicturesAndSoundAtTheIntrosRate) {
  if (!on_path("ffmpeg") || !on_path("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kFrames = 70;
  Result r = run(assets() + " --frames " + std::to_string(kFrames) + " --video-size 320x240" +
                 " --video " + quote(at("clip.mp4").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  Result probe =
      run("-v error -show_entries stream=codec_type,codec_name,r_frame_rate,width,height"
          " -show_entries format=duration -of default=noprint_wrappers=1 " +
              quote(at("clip.mp4").string()),
          "ffprobe");
  ASSERT_EQ(probe.code, 0) << probe.err;
  std::vector<std::string> lines = lines_of(probe.out);
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("codec_type=video"), 1) << probe.out;
  EXPECT_EQ(count("codec_type=audio"), 1) << probe.out;
  EXPECT_EQ(count("codec_name=h264"), 1) << probe.out;
  EXPECT_EQ(count("codec_name=aac"), 1) << probe.out;
  EXPECT_EQ(count("width=320"), 1) << probe.out;
  EXPECT_EQ(count("height=240"), 1) << probe.out;
  EXPECT_EQ(count("r_frame_rate=" + kRate.text()), 1) << probe.out;
  double duration = -1;
  for (const auto& line : lines) {
    if (line.rfind("duration=", 0) == 0) duration = std::stod(line.substr(9));
  }
  EXPECT_NEAR(duration, kFrames * kFrameSeconds, kFrameSeconds) << probe.out;

  // Matroska carries Opus, whatever the letter case of its name; WebM, which takes no
  // H.264, is refused before any work.
  Result mkv = run(assets() + " --frames 10 --quiet --video-size 320x240 --video " +
                   quote(at("clip.MKV").string()));
  ASSERT_EQ(mkv.code, 0) << mkv.err;
  Result mkv_probe =
      run("-v error -show_entries stream=codec_name -of csv=p=0 " + quote(at("clip.MKV").string()),
          "ffprobe");
  EXPECT_EQ(lines_of(mkv_probe.out), (std::vector<std::string>{"h264", "opus"})) << mkv_probe.err;
  Result webm = run(assets() + " --frames 10 --video " + quote(at("clip.webm").string()));
  EXPECT_EQ(webm.code, 1);
  EXPECT_NE(webm.err.find("--video wants a .mp4 (AAC) or .mkv (Opus) file"), std::string::npos)
      << webm.err;
  EXPECT_FALSE(fs::exists(at("clip.webm")));
}

// The video is written beside its file and takes its place only when whole: a run that
// replaces a file leaves a video there and nothing else, and a run whose ffmpeg fails (here
// one that spoils what it writes and gives up after a little of the pictures) leaves the
// file as it was.
TEST_F(Capture, VideoTakesTheFilesPlaceOnlyWhenWhole) {
  if (!on_path("ffmpeg") || !on_path("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* name : {"kept.mp4", "kept.mkv"}) {
    std::ofstream(at(name)) << "precious";
  }
  fs::create_directories(at("bin"));
  {
    std::ofstream fake(at("bin/ffmpeg"));
    // It spoils the file it is given, the last argument, before it fails.
    fake << "#!/bin/sh\nfor a; do out=$a; done\necho spoilt >\"$out\"\n"
            "head -c 100000 >/dev/null\nexit 1\n";
  }
  fs::permissions(at("bin/ffmpeg"), fs::perms::owner_all);
  for (const char* name : {"kept.mp4", "kept.mkv"}) {
    SCOPED_TRACE(name);
    Result r = run("PATH=" + quote(at("bin").string()) + ":\"$PATH\" " + quote(kCapture.string()) +
                       " " + assets() + " --quiet --frames 40 --video-size 320x240 --video " +
                       quote(at(name).string()),
                   "env");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("ffmpeg stopped taking pictures"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(at(name)), "precious");
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
  Result r = run(assets() + " --quiet --frames 40 --video-size 320x240 --video " +
                 quote(at("kept.mp4").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  Result count = count_frames(at("kept.mp4"));
  EXPECT_EQ(count.out, "40\n") << count.err;
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
}

// The archive copy holds the frames and the sound exactly as --raw and --wav of the same run,
// and the same run makes the same file.
TEST_F(Capture, LosslessVideoDecodesToTheRawFramesAndTheWavSamples) {
  if (!on_path("ffmpeg") || !on_path("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kFrames = 60;
  const std::string mkv = quote(at("archive.mkv").string());
  Result r = run(assets() + " --frames " + std::to_string(kFrames) + " --quiet --lossless" +
                 " --video " + mkv + " --raw " + quote(at("frames.rgb").string()) + " --wav " +
                 quote(at("sound.wav").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  Result again = run(assets() + " --frames " + std::to_string(kFrames) + " --quiet --lossless" +
                     " --video " + quote(at("again.mkv").string()));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(slurp(at("archive.mkv")) == slurp(at("again.mkv"))) << "the same run, other bytes";

  Result probe =
      run("-v error -show_entries stream=codec_name,width,height,display_aspect_ratio,sample_rate,"
          "color_space,color_range -of default=noprint_wrappers=1 " +
              mkv,
          "ffprobe");
  ASSERT_EQ(probe.code, 0) << probe.err;
  std::vector<std::string> lines = lines_of(probe.out);
  // (RGB in full range, as players must show it.)
  for (const std::string& line :
       std::vector<std::string>{"codec_name=h264", "width=320", "height=400",
                                "display_aspect_ratio=4:3", "color_space=gbr", "color_range=pc",
                                "codec_name=flac", "sample_rate=" + std::to_string(kSoundRate)}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << probe.out;
  }

  Result pictures = run("-v error -nostdin -i " + mkv + " -map 0:v:0 -f rawvideo -pix_fmt rgb24 " +
                            quote(at("decoded.rgb").string()),
                        "ffmpeg");
  ASSERT_EQ(pictures.code, 0) << pictures.err;
  const std::string raw = slurp(at("frames.rgb"));
  const std::string decoded = slurp(at("decoded.rgb"));
  ASSERT_EQ(raw.size(), kFrames * kFrameBytes);
  ASSERT_NE(raw.compare(0, kFrameBytes, raw, raw.size() - kFrameBytes, kFrameBytes), 0)
      << "the picture moves";
  ASSERT_EQ(decoded.size(), raw.size());
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(decoded.compare(i * kFrameBytes, kFrameBytes, raw, i * kFrameBytes, kFrameBytes), 0)
        << "frame " << i;
  }

  Result sound = run("-v error -nostdin -i " + mkv + " -map 0:a:0 -f s16le -c:a pcm_s16le " +
                         quote(at("decoded.pcm").string()),
                     "ffmpeg");
  ASSERT_EQ(sound.code, 0) << sound.err;
  const std::vector<int16_t> want = wav_samples(slurp(at("sound.wav")));
  const std::string pcm = slurp(at("decoded.pcm"));
  ASSERT_GT(want.size(), kSoundRate / 2u);
  ASSERT_EQ(pcm.size(), want.size() * 2);
  for (size_t i = 0; i < want.size(); ++i) {
    const auto got = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                          static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
    ASSERT_EQ(got, want[i]) << "sample " << i;
  }
}

// --video-rate 60: output frame j, at j / 60 s, is the frame the screen shows then, the
// latest that has started by j / 60 s: frame floor(j x 125875 / 1796 / 60). The raw frames
// are those frames exactly; the video has them at 60 fps, and its sound is the one of the
// video at the screen's rate, sample for sample.
TEST_F(Capture, VideoRateGivesTheFrameOnScreenAtEachMoment) {
  constexpr int kFrames = 80;
  const auto shown = [](int64_t j) { return j * kRate.num / (kRate.den * 60); };
  Result r = run(assets() + " --frames " + std::to_string(kFrames) +
                 " --video-rate 60 --hash --raw " + quote(at("frames.rgb").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("raw video 320x400 rgb24, 60.000 (60/1) frames per second"),
            std::string::npos)
      << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), size_t{kFrames}) << "the hash lines stay the screen's";
  const std::string raw = slurp(at("frames.rgb"));
  // 80 frames last 80 / 70.086 = 1.1415 s: 69 output frames start within them.
  ASSERT_EQ(raw.size(), 69 * kFrameBytes);
  // (Frame 6 is the first one left out; it differs from the frames on either side, so
  // another rule would show.)
  ASSERT_NE(lines[6], lines[5]);
  ASSERT_NE(lines[6], lines[7]);
  for (int64_t j = 0; j < 69; ++j) {
    char text[17];
    std::snprintf(
        text, sizeof text, "%016llx",
        static_cast<unsigned long long>(host::hash64(
            reinterpret_cast<const uint8_t*>(raw.data()) + j * kFrameBytes, kFrameBytes)));
    EXPECT_EQ(text, lines[shown(j)].substr(7)) << "output frame " << j;
  }

  if (!on_path("ffmpeg") || !on_path("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string common =
      assets() + " --quiet --frames " + std::to_string(kFrames) + " --video-size 320x240";
  Result v60 = run(common + " --video-rate 60 --video " + quote(at("v60.mkv").string()));
  ASSERT_EQ(v60.code, 0) << v60.err;
  Result v70 = run(common + " --video " + quote(at("v70.mkv").string()));
  ASSERT_EQ(v70.code, 0) << v70.err;
  Result probe =
      run("-v error -select_streams v:0 -count_frames -show_entries "
          "stream=r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 " +
              quote(at("v60.mkv").string()),
          "ffprobe");
  EXPECT_EQ(lines_of(probe.out),
            (std::vector<std::string>{"r_frame_rate=60/1", "nb_read_frames=69"}))
      << probe.err;
  // Each decoded output frame is nearest to the screen's frame it should show, among that
  // one and its neighbours, while the logo slides in (the frames differ much).
  auto decode = [&](const std::string& name) {
    Result d = run("-v error -nostdin -i " + quote(at(name + ".mkv").string()) +
                       " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray " +
                       quote(at(name + ".gray").string()),
                   "ffmpeg");
    EXPECT_EQ(d.code, 0) << d.err;
    return slurp(at(name + ".gray"));
  };
  const std::string at60 = decode("v60"), at70 = decode("v70");
  constexpr size_t kGray = 320 * 240;
  ASSERT_EQ(at60.size(), 69 * kGray);
  ASSERT_EQ(at70.size(), kFrames * kGray);
  auto distance = [&](int64_t j, int64_t k) {
    int64_t sum = 0;
    for (size_t i = 0; i < kGray; ++i) {
      const int d =
          static_cast<uint8_t>(at60[j * kGray + i]) - static_cast<uint8_t>(at70[k * kGray + i]);
      sum += d * d;
    }
    return sum;
  };
  for (int64_t j = 5; j <= 35; ++j) {
    const int64_t k = shown(j);
    EXPECT_LT(distance(j, k), distance(j, k - 1)) << "output frame " << j;
    EXPECT_LT(distance(j, k), distance(j, k + 1)) << "output frame " << j;
  }
  auto pcm = [&](const std::string& name) {
    Result d = run("-v error -nostdin -i " + quote(at(name + ".mkv").string()) +
                       " -map 0:a:0 -f s16le " + quote(at(name + ".pcm").string()),
                   "ffmpeg");
    EXPECT_EQ(d.code, 0) << d.err;
    return slurp(at(name + ".pcm"));
  };
  const std::string sound60 = pcm("v60"), sound70 = pcm("v70");
  EXPECT_GT(sound70.size(), size_t{48000});
  EXPECT_TRUE(sound60 == sound70) << "the sound changed with the frame rate";
}

// The scroller moves two pixels a frame; at 60 fps an output frame moves it by the frames it
// skips ahead: 2 pixels, or 4 where a frame of the screen is left out (about one output frame
// in six). scroll-steps follows the band from frame to frame, through plain and flip scrolling
// (the first flip comes at about frame 880), and finds just that in the raw frames, and in the
// video decoded (its plain scrolling); at the screen's own rate it finds 2 pixels every time.
TEST_F(Capture, ScrollerStepsAt60FollowTheFramesShown) {
  const fs::path steps = kBuild / "tools" / "scroll-steps" / "scroll-steps";
  if (!fs::exists(steps)) GTEST_SKIP() << "scroll-steps is not built";
  const bool video = on_path("ffmpeg");
  const auto shown = [](int64_t j) { return j * kRate.num / (kRate.den * 60); };
  // Each measured step of scroll-steps --each against the rule; the share of pairs measured.
  auto check = [&](const Result& r, bool at60, int64_t want_pairs, double share) {
    ASSERT_EQ(r.code, 0) << r.err;
    int64_t measured = 0, larger = 0, pairs = 0;
    for (const std::string& line : lines_of(r.out)) {
      long long j = 0;
      char step[8] = {};
      if (std::sscanf(line.c_str(), "%lld %7s", &j, step) != 2) continue;  // the summary
      ++pairs;
      if (std::string(step) == "-") continue;
      ++measured;
      const int64_t want = at60 ? 2 * (shown(j) - shown(j - 1)) : 2;
      ASSERT_EQ(std::atoi(step), want) << "output frame " << j;
      larger += want == 4;
    }
    const std::string summary = r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
    EXPECT_EQ(pairs, want_pairs) << summary;
    EXPECT_GT(measured, pairs * share) << summary;
    if (at60) {
      EXPECT_GT(larger, measured / 8) << summary;
    }
  };
  for (const bool at60 : {true, false}) {
    SCOPED_TRACE(at60 ? "60 fps" : "the screen's rate");
    const std::string common =
        assets() + " --quiet --frames 1300" + (at60 ? " --video-rate 60" : "");
    // 1300 frames give 1113 output frames at 60; the band is blank for the first 140 or so.
    const int64_t pairs = at60 ? 1112 : 1299;
    check(run(common + " --raw - 2>/dev/null | " + quote(steps.string()) + " --each"), at60, pairs,
          0.75);
    if (!video) continue;
    const std::string file = quote(at(at60 ? "v60.mkv" : "v70.mkv").string());
    Result made = run(common + " --video-size 640x480 --video " + file);
    ASSERT_EQ(made.code, 0) << made.err;
    check(run("-v error -nostdin -i " + file +
                  " -fps_mode passthrough -vf scale=320:400:flags=area -f rawvideo -pix_fmt rgb24"
                  " - | " +
                  quote(steps.string()) + " --near --each",
              "ffmpeg"),
          at60, pairs, 0.5);
  }
}

TEST_F(Capture, BadCommandLinesAreRefused) {
  for (const char* args :
       {"--frames", "--frames x", "--key-at -3", "--bogus", "--only 1", "--video-size 100",
        "--hash --raw -", "--hash=1", "--lossless", "--lossless --video a.mp4",
        "--lossless=1 --video a.mkv", "--lossless --video a.mkv --video-size 640x480",
        "--video-rate 60", "--video-rate 60 --png frames", "--video-rate 71 --raw a.rgb",
        "--video-rate 59.94 --video a.mp4", "--video-rate 60 --lossless --video a.mkv"}) {
    Result r = run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("see --help"), std::string::npos) << args << ": " << r.err;
  }
  Result help = run("--help");
  EXPECT_EQ(help.code, 0);
  for (const std::string& option : std::vector<std::string>{
           "--dir", "--key-at", "--frames", "--png", "--only", "--raw", "--wav", "--vgm", "--trace",
           "--no-sound-card", "--hash", "--video", "--video-size", "--video-rate", "--lossless",
           "4000", std::to_string(kSoundRate)}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

namespace {

bool is_hex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

struct TraceLine {
  int64_t frame = 0, ns = 0;
  std::string kind, where, value;
};

}  // namespace

// Every line: frame, virtual time in ns, kind, port or service, value. Times run on by the
// cost of what came before; frames count the pictures; the calls come in the intro's order.
TEST_F(Capture, TraceLinesGiveFrameTimeKindPlaceAndValue) {
  // The key comes while the frame loop runs (it starts after about 121 frames).
  Result r =
      run(assets() + " --key-at 130 --hash --quiet --trace " + quote(at("run.trace").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t pictures = lines_of(r.out).size();
  ASSERT_GT(pictures, 130u + 133u);

  std::vector<TraceLine> lines;
  for (const std::string& text : lines_of(slurp(at("run.trace")))) {
    std::istringstream in(text);
    TraceLine t;
    std::string extra;
    ASSERT_TRUE(in >> t.frame >> t.ns >> t.kind >> t.where >> t.value) << text;
    ASSERT_FALSE(in >> extra) << text;
    lines.push_back(t);
  }
  ASSERT_GT(lines.size(), 1000u);
  std::vector<std::string> calls;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& t = lines[i];
    SCOPED_TRACE("line " + std::to_string(i + 1));
    ASSERT_TRUE(is_hex(t.where) && t.where.size() == 4) << t.where;
    ASSERT_TRUE(is_hex(t.value)) << t.value;
    const bool port = t.kind == "in" || t.kind == "out" || t.kind == "outw";
    const bool call = t.kind == "dos" || t.kind == "bios";
    ASSERT_TRUE(port || call) << t.kind;
    if (t.kind == "outw") {
      ASSERT_EQ(t.value.size(), 4u) << "a word has four digits";
    } else if (port) {
      ASSERT_EQ(t.value.size(), 2u) << "a byte has two digits";
    } else {
      ASSERT_TRUE(t.value.size() == 4 || t.value == "FFFFFFFF") << t.value;
      calls.push_back(t.kind + " " + t.where + " " + t.value);
    }
    if (i == 0) continue;
    const TraceLine& before = lines[i - 1];
    ASSERT_GE(t.frame, before.frame);
    ASSERT_LE(t.frame, static_cast<int64_t>(pictures));
    // The step of what came before; a read of the retrace bit may skip ahead to its edge.
    const int64_t step = before.kind == "outw"                             ? 1200
                         : (before.kind == "dos" || before.kind == "bios") ? 10000
                                                                           : 600;
    if (t.kind == "in" && t.where == "03DA") {
      ASSERT_GE(t.ns - before.ns, step);
    } else {
      ASSERT_EQ(t.ns - before.ns, step) << before.kind << " then " << t.kind;
    }
  }
  EXPECT_EQ(lines.front().frame, 0);
  EXPECT_EQ(lines.front().ns, 0);
  EXPECT_EQ(lines.back().frame, static_cast<int64_t>(pictures))
      << "the exit after the last picture";

  // The font block (3849 paragraphs), the font (61569 bytes), mode 13h; the buffer looked
  // at once a frame, empty until the key comes, then the key seen and taken once; the block
  // freed, text mode, exit code 0. (Runs of the same look are counted as one.)
  std::vector<std::string> order;
  for (const std::string& c : calls) {
    if (order.empty() || order.back() != c) order.push_back(c);
  }
  const std::vector<std::string> want = {"dos 0048 0F09",
                                         "dos 003D " + order.at(1).substr(9),
                                         "dos 003F F081",
                                         "dos 003E " + order.at(1).substr(9),
                                         "bios 1000 0013",
                                         "bios 1601 FFFFFFFF",
                                         "bios 1601 3920",
                                         "bios 1600 3920",
                                         "dos 0049 " + order.at(8).substr(9),
                                         "bios 1000 0003",
                                         "dos 004C 0000"};
  EXPECT_EQ(order, want);
  EXPECT_NE(order[1], "dos 003D FFFFFFFF") << "the font opens";
  EXPECT_NE(order[8], "dos 0049 FFFFFFFF");
}

// The font may be missing, empty, short, long, a folder, a pipe or a file that fails to
// read: the run never fails. A font it cannot open ends it at once (no picture, exit code
// 0) with a line that says why; any file it opens, whatever it holds, gives the whole run.
TEST_F(Capture, FontFilesOfAnyKindLeaveTheRunWhole) {
  const std::string font = slurp(kAssets / "VELTROK.FNT");
  ASSERT_EQ(font.size(), 61569u);
  auto put = [&](const std::string& folder, const std::string& bytes) {
    fs::create_directories(at(folder));
    std::ofstream(at(folder) / "VELTROK.FNT", std::ios::binary) << bytes;
  };
  fs::create_directories(at("missing"));
  put("empty", "");
  put("short", font.substr(0, 1000));
  put("long", font + std::string(100000, '\x7F'));
  fs::create_directories(at("folder") / "VELTROK.FNT");
  fs::create_directories(at("pipe"));
  ASSERT_EQ(mkfifo((at("pipe") / "VELTROK.FNT").c_str(), 0644), 0);
  // A file that opens but fails on the first read: the process's memory at address 0.
  const bool read_error = fs::exists("/proc/self/mem");
  if (read_error) {
    fs::create_directories(at("unreadable"));
    fs::create_symlink("/proc/self/mem", at("unreadable") / "VELTROK.FNT");
  }

  struct Case {
    const char* folder;
    bool runs;
    const char* says;  // on stderr, empty for nothing
  } cases[] = {
      {"missing", false, "VELTROK.FNT not found in "},
      {"folder", false, " is not a file that can be read"},
      {"pipe", false, " is not a file that can be read"},
      {"empty", true, ""},
      {"short", true, ""},
      {"long", true, ""},
      {"unreadable", true, ""},
  };
  for (const Case& c : cases) {
    if (std::string(c.folder) == "unreadable" && !read_error) continue;
    SCOPED_TRACE(c.folder);
    Result r = run("--dir " + quote(at(c.folder).string()) + " --key-at 0 --hash --quiet");
    const size_t pictures = lines_of(r.out).size();
    if (c.runs) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_GT(pictures, 121u + 133u) << "start-up, a loop pass and the play-out";
      EXPECT_EQ(r.err, "");
    } else {
      // The intro's code is 0, but the hash lines that were asked for never came.
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_EQ(pictures, 0u);
      EXPECT_EQ(lines_of(r.err).size(), 2u) << r.err;
      EXPECT_NE(r.err.find("no frame was captured"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
}

// An output that cannot be written ends the program with code 1 and a line that names it,
// and the summary does not pass the failure off as the intro's exit.
TEST_F(Capture, FailedOutputsGiveCodeOneAndSaySo) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::string args, stdout_to, says;
  } cases[] = {
      {"--raw /dev/full", "", "cannot write the raw video to /dev/full"},
      {"--wav /dev/full", "", "cannot write /dev/full"},
      {"--vgm /dev/full", "", "cannot write /dev/full"},
      {"--trace /dev/full", "", "cannot write /dev/full"},
      {"--hash", "/dev/full", "cannot write the hash lines (No space left on device)"},
      {"--raw -", "/dev/full", "cannot write the raw video to -"},
      {"--png /dev/null/x", "", "cannot make the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(assets() + " --frames 30 " + c.args, kCapture.string(), c.stdout_to);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exit code"), std::string::npos) << r.err;
  }
}

// No output may be the font the intro reads: not by its own name, another spelling of its
// path, the name in other letter case, a symbolic or a hard link. Refused before anything
// is written (exit code 2): the font and the other outputs are untouched.
TEST_F(Capture, NoOutputMayBeTheFont) {
  const std::string font = slurp(kAssets / "VELTROK.FNT");
  fs::create_directories(at("copy"));
  fs::create_directories(at("lower"));
  fs::create_directories(at("pngs"));
  fs::copy_file(kAssets / "VELTROK.FNT", at("copy") / "VELTROK.FNT");
  fs::copy_file(kAssets / "VELTROK.FNT", at("lower") / "veltrok.fnt");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("copy") / "linked.wav");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("copy") / "linked.mp4");
  fs::create_symlink("VELTROK.FNT", at("copy") / "sym.vgm");
  fs::create_hard_link(at("copy") / "VELTROK.FNT", at("pngs") / "frame-000003.png");
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  struct Case {
    std::string dir, args;
  } cases[] = {
      {"copy", "--wav " + path("copy/VELTROK.FNT")},
      {"copy", "--vgm " + path("copy/../copy/./VELTROK.FNT")},
      {"copy", "--raw " + path("copy/linked.wav")},
      {"copy", "--trace " + path("copy/sym.vgm")},
      {"copy", "--video " + path("copy/linked.mp4")},
      {"copy", "--png " + path("pngs")},
      {"lower", "--wav " + path("lower/veltrok.fnt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string witness =
        c.args.rfind("--png", 0) == 0 ? "--wav " + path("witness.wav") : "--png " + path("witness");
    Result r = run("--dir " + path(c.dir) + " --frames 20 " + witness + " " + c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is the font the intro reads"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")) || fs::exists(at("witness.wav")));
  }
  // Standard output opened on the font without emptying it.
  const Result on_font =
      test_process::run_shell(quote(kCapture.string()) + " --dir " + path("copy") +
                              " --frames 20 --hash 1<>" + path("copy/VELTROK.FNT"));
  EXPECT_EQ(on_font.code, 2) << on_font.err;
  EXPECT_TRUE(slurp(at("copy") / "VELTROK.FNT") == font) << "the font is untouched";
  EXPECT_TRUE(slurp(at("lower") / "veltrok.fnt") == font);
}

// No two outputs may be one file, whether it is there already or not, however its path is
// spelt: refused before anything is written (exit code 2), and a file that was there is kept.
TEST_F(Capture, NoTwoOutputsMayBeOneFile) {
  std::ofstream(at("kept.wav")) << "precious";
  fs::create_hard_link(at("kept.wav"), at("linked.vgm"));
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  const std::string cases[] = {
      "--wav " + path("new.out") + " --vgm " + path("new.out"),
      "--raw " + path("new.out") + " --trace " + path("./new.out"),
      "--wav " + path("kept.wav") + " --vgm " + path("linked.vgm"),
      "--vgm " + path("kept.wav") + " --video " +
          path("../" + dir_.filename().string() + "/kept.wav"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Result r = run(assets() + " --frames 20 --png " + path("witness") + " " + args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")));
    EXPECT_FALSE(fs::exists(at("new.out")));
    EXPECT_EQ(slurp(at("kept.wav")), "precious");
  }
  // Different files, also when one is the other's name with more to it, still run.
  Result r =
      run(assets() + " --quiet --frames 5 --wav " + path("a.wav") + " --vgm " + path("a.wav.vgm"));
  EXPECT_EQ(r.code, 0) << r.err;
}

// Every output is checked before the run: one that cannot be made ends the program with
// code 1 before any frame, and leaves nothing behind: no new file or folder, no file emptied,
// no temporary folder.
TEST_F(Capture, OutputsAreCheckedBeforeTheRun) {
  fs::create_directories(at("tmp"));
  std::ofstream(at("kept.raw")) << "precious";
  const std::string others = " --png " + quote(at("made/frames").string()) + " --raw " +
                             quote(at("kept.raw").string()) + " --trace " +
                             quote(at("new.txt").string());
  for (const char* option : {"--wav", "--vgm", "--video"}) {
    SCOPED_TRACE(option);
    if (std::string(option) == "--video" && !on_path("ffmpeg")) continue;
    const std::string nowhere = (dir_ / "no" / "such" / "out.mp4").string();
    Result r = run("TMPDIR=" + quote(at("tmp").string()) + " " + quote(kCapture.string()) + " " +
                       assets() + " --frames 20" + others + " " + option + " " + quote(nowhere),
                   "env");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + nowhere), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" frames, "), std::string::npos) << "no run, no summary: " << r.err;
    EXPECT_FALSE(fs::exists(at("made")));
    EXPECT_FALSE(fs::exists(at("new.txt")));
    EXPECT_EQ(slurp(at("kept.raw")), "precious");
    EXPECT_TRUE(fs::is_empty(at("tmp")));
  }
}

// --only frames that the run never reached are named in one line.
TEST_F(Capture, OnlyFramesNeverReachedAreNamed) {
  struct Case {
    const char* args;
    const char* says;  // empty: no warning
  } cases[] = {
      {"--frames 10 --only 50-60",
       "--only frames 50-60 were never reached (the run ended after 10)"},
      {"--frames 12 --only 0,5-20,40", "--only frames 12-20,40 were never reached"},
      {"--frames 12 --only 0,11", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(assets() + " --quiet --png " + quote(at("png").string()) + " " + c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    if (*c.says) {
      EXPECT_NE(r.err.find(std::string("intro-capture: ") + c.says), std::string::npos) << r.err;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The working directory is the default --dir at any depth, also below PATH_MAX.
TEST(CaptureDir, DefaultIsTheWorkingDirectoryAtAnyDepth) {
  const fs::path top = kBuild / "capture-test" / "deep";
  // (rm, since a path this deep is too long for the file system library.)
  const test_process::Command remove = {"rm", "-rf", top.string()};
  ASSERT_EQ(test_process::run(remove).code, 0);
  fs::create_directories(top);
  // 30 levels of 200 letters: 6000 bytes of path, more than PATH_MAX (4096), made and entered
  // one level at a time.
  const std::string level(200, 'd');
  std::string script = "cd " + quote(top.string()) + " && for i in $(seq 30); do mkdir " + level +
                       " && cd " + level + " || exit 9; done && cp " +
                       quote((kAssets / "VELTROK.FNT").string()) + " . && " +
                       quote(kCapture.string()) + " --frames 5 --hash --quiet >../hashes 2>../err";
  const Result made = test_process::run({"bash", "-c", script});
  EXPECT_EQ(made.code, 0) << "status " << made.status << "\n" << made.err;
  fs::path up = top;
  for (int i = 0; i < 29; ++i) up /= level;
  // (Read back through the same relative steps.)
  const std::string read = "cd " + quote(top.string()) + " && for i in $(seq 29); do cd " + level +
                           "; done && cat hashes err";
  const std::string text = test_process::run({"bash", "-c", read}).out;
  EXPECT_EQ(lines_of(text).size(), 5u) << text;
  EXPECT_EQ(text.find("not found"), std::string::npos) << text;
  test_process::run(remove);
}

namespace {

// The program started directly (no shell), so that signals reach it alone, in a process group
// of its own, as a terminal gives a job: a signal to the group reaches every process in it, as
// Ctrl+C does. Its standard output goes to `out_fd` and standard error to `err`; it gets
// TMPDIR and the environment it needs, nothing else.
test_process::Command started(const std::vector<std::string>& args, int out_fd, const fs::path& err,
                              const fs::path& tmp) {
  test_process::Command command{kCapture.string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"TMPDIR=" + tmp.string()};
  command.only_env = true;
  command.stdout_fd = out_fd;
  command.stderr_file = err;
  command.own_group = true;
  return command;
}

// Its wait status once it ends (within a minute), or -1.
int status_at_end(test_process::Process& program) {
  program.wait(60);
  return program.result().status;
}

}  // namespace

// SIGINT (to the whole job, as Ctrl+C sends it) or SIGTERM during a run: it stops at the next
// frame, finishes every output with what was captured (WAV and VGM headers, the video put in
// its place), leaves nothing behind, says "interrupted" and exits with 128 + the signal.
TEST_F(Capture, SignalStopsTheRunAndFinishesEveryOutput) {
  const bool video = on_path("ffmpeg") && on_path("ffprobe");
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    const fs::path tmp = at("tmp-" + name);
    fs::create_directories(tmp);
    std::vector<std::string> args = {"--dir",
                                     kAssets.string(),
                                     "--key-at",
                                     "999999999",
                                     "--hash",
                                     "--wav",
                                     at(name + ".wav").string(),
                                     "--vgm",
                                     at(name + ".vgm").string(),
                                     "--raw",
                                     at(name + ".raw").string()};
    if (video) {
      args.insert(args.end(), {"--video", at(name + ".mkv").string(), "--video-size", "320x240"});
    }
    const fs::path hashes = at(name + ".hashes");
    const int out = ::open(hashes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    test_process::Process program;
    ASSERT_TRUE(program.start(started(args, out, at(name + ".err"), tmp))) << program.why();
    close(out);
    // Under way: hash lines have come (a buffer of them at a time).
    const bool going = until([&] { return fs::file_size(hashes) >= 100 * 24; });
    // Ctrl+C goes to the terminal's whole job, ffmpeg's processes included; SIGTERM as kill
    // sends it, to the program alone.
    if (going) kill(sig == SIGINT ? -program.pid() : program.pid(), sig);
    const int status = status_at_end(program);
    ASSERT_TRUE(going) << "no progress";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    const std::string err = slurp(at(name + ".err"));
    const size_t frames = lines_of(slurp(hashes)).size();
    ASSERT_GE(frames, 100u);
    EXPECT_NE(err.find(std::to_string(frames) + " frames, "), std::string::npos) << err;
    EXPECT_NE(err.find("interrupted by " + name), std::string::npos) << err;
    EXPECT_NE(err.find("stopping at the next frame"), std::string::npos) << err;

    const double seconds = static_cast<double>(frames) * kFrameSeconds, frame = kFrameSeconds;
    // WAV: a header that counts the samples that are there, as long as the frames.
    const std::vector<int16_t> samples = wav_samples(slurp(at(name + ".wav")));
    EXPECT_NEAR(static_cast<double>(samples.size()) / kSoundRate, seconds, frame);
    // VGM: the end command, and header fields that give the file's length and the song's.
    const std::string vgm = slurp(at(name + ".vgm"));
    ASSERT_GT(vgm.size(), 0x80u);
    auto u32 = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(vgm[at + i]);
      return v;
    };
    EXPECT_EQ(u32(0x04), vgm.size() - 4);
    EXPECT_EQ(vgm.back(), '\x66');
    EXPECT_NEAR(u32(0x18) / double(kVgmRate), seconds, frame);
    EXPECT_EQ(fs::file_size(at(name + ".raw")), frames * kFrameBytes);
    if (video) {
      // Every captured frame is in the video, and the sound is there.
      const std::string file = quote(at(name + ".mkv").string());
      Result count = count_frames(at(name + ".mkv"));
      EXPECT_EQ(count.out, std::to_string(frames) + "\n") << count.err;
      Result kinds = run("-v error -show_entries stream=codec_type -of csv=p=0 " + file, "ffprobe");
      EXPECT_EQ(lines_of(kinds.out), (std::vector<std::string>{"video", "audio"})) << kinds.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "nothing is left in the temporary folder";
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// A second signal ends the program at once, even while it is stuck writing to a pipe that
// nobody reads (where the next frame never comes), and takes away every unfinished output:
// the video, and the files beside their places, so that a file that was there stays as it
// was and no new or partial file is left.
TEST_F(Capture, SecondSignalEndsAtOnce) {
  std::ofstream(at("kept.wav")) << "old";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  test_process::Process program;
  std::vector<std::string> args = {
      "--dir",   kAssets.string(),        "--raw", "-",
      "--wav",   at("kept.wav").string(), "--vgm", at("new.vgm").string(),
      "--trace", at("new.txt").string()};
  const bool video = on_path("ffmpeg");
  if (video)
    args.insert(args.end(), {"--video", at("cut.mp4").string(), "--video-size", "320x240"});
  ASSERT_TRUE(program.start(started(args, fds[1], at("err"), dir_))) << program.why();
  close(fds[1]);
  auto said = [&] {
    return slurp(at("err")).find("stopping at the next frame") != std::string::npos;
  };
  pollfd readable = {fds[0], POLLIN, 0};
  const bool writing = poll(&readable, 1, 60000) == 1;  // frames are coming
  if (writing) kill(program.pid(), SIGINT);
  const bool first = writing && until(said);
  if (first) kill(program.pid(), SIGINT);
  const int status = status_at_end(program);
  close(fds[0]);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(first) << slurp(at("err"));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The video was never finished: neither it nor its partial file is left.
  EXPECT_FALSE(fs::exists(at("cut.mp4")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  EXPECT_EQ(slurp(at("kept.wav")), "old");
  EXPECT_FALSE(fs::exists(at("new.vgm")));
  EXPECT_FALSE(fs::exists(at("new.txt")));
}

TEST_F(Capture, TouchingOnlyRangesAreNamedAsOne) {
  Result r = run(assets() + " --quiet --frames 150 --png " + quote(at("png").string()) +
                 " --only 100-199,200-300");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "intro-capture: --only frames 150-300 were never reached (the run ended after 150)\n");
}

// A run that captures no frame keeps the files that were there before, untouched: each
// output is written beside its file and only a whole run puts it in place. (The trace is
// kept, as the record of the run.)
TEST_F(Capture, RunWithoutFramesKeepsTheFilesThatWereThere) {
  fs::create_directories(at("empty"));
  struct Case {
    const char* why;
    std::string dir, more;
  } cases[] = {
      {"the font is missing", at("empty").string(), ""},
      {"--frames 0", kAssets.string(), " --frames 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* name : {"kept.raw", "kept.wav", "kept.vgm"}) std::ofstream(at(name)) << "old";
    Result r = run("--dir " + quote(c.dir) + c.more + " --raw " + quote(at("kept.raw").string()) +
                   " --wav " + quote(at("kept.wav").string()) + " --vgm " +
                   quote(at("kept.vgm").string()));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no frame was captured"), std::string::npos) << r.err;
    for (const char* name : {"kept.raw", "kept.wav", "kept.vgm"}) {
      EXPECT_EQ(slurp(at(name)), "old") << name;
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// An output that grows past the file size limit (ulimit -f) fails like any other: the run
// stops or ends with exit code 1 and a line that names it, the file that was there stays,
// and no partial file is left.
TEST_F(Capture, OutputOverTheSizeLimitFailsLikeAnyOther) {
  struct Case {
    const char* option;
    const char* file;
    bool there;
    const char* says;
  } cases[] = {
      {"--raw", "kept.raw", true, "cannot write the raw video to "},
      {"--wav", "new.wav", false, "cannot write "},
      {"--trace", "kept.txt", true, "cannot write "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    if (c.there) std::ofstream(at(c.file)) << "old";
    // 64 KiB: a raw frame is 375 KiB, the sound of 60 frames 84 KiB.
    const std::string command = "ulimit -f 64; exec " + quote(kCapture.string()) + " " + assets() +
                                " --quiet --frames 60 " + c.option + " " +
                                quote(at(c.file).string());
    Result r = run("-c " + quote(command), "bash");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("intro-capture: ") + c.says + at(c.file).string()),
              std::string::npos)
        << r.err;
    if (c.there) {
      EXPECT_EQ(slurp(at(c.file)), "old");
    } else {
      EXPECT_FALSE(fs::exists(at(c.file)));
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// An output named so that the intro's lookup would take it for its font (the name in any
// letter case, in the same folder by any path, or a link by that name) is refused with
// exit code 2, whether or not that spelling is there yet; the font is untouched.
TEST_F(Capture, OutputNamedLikeTheFontInAnyCaseIsRefused) {
  const std::string font = slurp(kAssets / "VELTROK.FNT");
  fs::create_directories(at("lc"));
  fs::copy_file(kAssets / "VELTROK.FNT", at("lc") / "veltrok.fnt");
  fs::create_symlink("VELTROK.FNT", at("lc") / "link.vgm");  // (not there)
  auto path = [&](const std::string& p) { return quote(at(p).string()); };
  const std::string cases[] = {
      "--wav " + path("lc/VELTROK.FNT"),       "--vgm " + path("lc/Veltrok.Fnt"),
      "--raw " + path("lc/../lc/VELTROK.fnt"), "--trace " + path("lc/link.vgm"),
      "--video " + path("lc/VELTROK.FNT"),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Result r = run("--dir " + path("lc") + " --frames 5 --png " + path("witness") + " " + args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is the font the intro reads, VELTROK.FNT"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(at("witness")));
  }
  EXPECT_TRUE(slurp(at("lc") / "veltrok.fnt") == font);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(at("lc"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"link.vgm", "veltrok.fnt"})) << "nothing made there";
  // The same names in another folder are files like any other.
  Result other = run("--dir " + path("lc") + " --quiet --frames 5 --wav " + path("VELTROK.FNT"));
  EXPECT_EQ(other.code, 0) << other.err;
}

// An output that fails on frame 0 is named as what went wrong, not passed off as an intro
// that ended before its first frame.
TEST_F(Capture, FailureOnFrameZeroIsNamed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Result full = run(assets() + " --frames 30 --raw /dev/full");
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_NE(full.err.find("intro-capture: cannot write the raw video to /dev/full (No space left "
                          "on device)\n"),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("no frame was captured (--raw /dev/full failed on frame 0)"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(full.err.find("ended before its first frame"), std::string::npos) << full.err;

  // A reader that takes less than a frame and goes.
  const std::string command = "set -o pipefail; " + quote(kCapture.string()) + " " + assets() +
                              " --frames 30 --raw - 2>" + quote(at("head.err").string()) +
                              " | head -c 1000 >/dev/null";
  Result head = run("-c " + quote(command), "bash");
  const std::string err = slurp(at("head.err"));
  EXPECT_EQ(head.code, 1) << err;
  EXPECT_NE(err.find("no frame was captured (--raw - failed on frame 0)"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("ended before its first frame"), std::string::npos) << err;
}

// The check before the run never opens a FIFO: the program opens it for writing once, to
// write the stream, so that a reader already waiting on it gets the whole stream rather
// than an end of file from the check.
TEST_F(Capture, WaitingReaderOfAFifoGetsTheWholeStream) {
  const fs::path fifo = at("live.raw");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The reader is there before the program starts; it reads until the last writer goes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Every writer that closes the FIFO is seen here.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_CLOSE_WRITE), 0);
  size_t bytes = 0;
  std::thread reading([&] {
    std::vector<char> buffer(1 << 16);
    for (pollfd event = {reader, POLLIN, 0}; poll(&event, 1, 60000) == 1;) {
      const ssize_t n = read(reader, buffer.data(), buffer.size());
      if (n == 0) break;  // every writer is gone
      if (n > 0) bytes += static_cast<size_t>(n);
    }
    close(reader);
  });
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(program.start(
      started({"--dir", kAssets.string(), "--quiet", "--frames", "3", "--raw", fifo.string()}, out,
              at("err"), dir_)))
      << program.why();
  close(out);
  reading.join();
  // (A program still waiting for a reader is let through, to fail rather than hang.)
  const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (drain >= 0) close(drain);
  const int status = status_at_end(program);
  int closes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                       reinterpret_cast<inotify_event*>(events + at)->len) {
      closes += (reinterpret_cast<inotify_event*>(events + at)->mask & IN_CLOSE_WRITE) != 0;
    }
  }
  close(watch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(at("err"));
  EXPECT_EQ(bytes, 3 * kFrameBytes);
  EXPECT_EQ(closes, 1) << "the FIFO was opened for writing once";
}

// A signal before frame 0 (here while the program waits for the reader of a FIFO) ends
// the run with 128 + the signal and says it was interrupted before frame 0.
TEST_F(Capture, SignalBeforeTheFirstFrameGivesItsCode) {
  const fs::path fifo = at("wait.raw");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(program.start(
      started({"--dir", kAssets.string(), "--raw", fifo.string(), "--wav", at("new.wav").string()},
              out, at("err"), dir_)))
      << program.why();
  close(out);
  // Its handler is in place once the signal shows as caught in its status.
  const std::string status_file = "/proc/" + std::to_string(program.pid()) + "/status";
  const bool catching = until([&] {
    std::istringstream status(slurp(status_file));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) {
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
      }
    }
    return false;
  });
  if (catching) kill(program.pid(), SIGTERM);
  const bool said =
      catching && until([&] {
        return slurp(at("err")).find("stopping at the next frame") != std::string::npos;
      });
  // Now the reader comes, and takes whatever is written.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int status = status_at_end(program);
  if (reader >= 0) close(reader);
  ASSERT_TRUE(catching) << "no handler in " << status_file;
  ASSERT_TRUE(said) << slurp(at("err"));
  const std::string err = slurp(at("err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << " " << err;
  EXPECT_NE(err.find("no frame was captured (the run was interrupted before frame 0)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(at("new.wav")));
}

// A video that cannot be made (a kind of file it does not write) ends the program before the
// run with code 1, and the outputs made before it are taken away again.
TEST_F(Capture, OutputsBeforeAVideoThatCannotOpenAreRemoved) {
  if (!on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Result r = run(assets() + " --frames 5 --wav " + quote(at("new.wav").string()) + " --png " +
                 quote(at("made/png").string()) + " --video " + quote(at("x.avi").string()));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("--video wants a .mp4 (AAC) or .mkv (Opus) file"), std::string::npos)
      << r.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A file that is there, in a folder that takes no new file, is refused before the run (one
// line, exit code 1) instead of being written in place, where a failed run would lose it.
TEST_F(Capture, FileInAFolderThatTakesNoNewFileIsRefused) {
  const fs::path full = at("full");
  fs::create_directories(full);
  const bool root = geteuid() == 0;
  if (root && test_process::run(
                  {"mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=4", "tmpfs", full.string()})
                      .code != 0) {
    GTEST_SKIP() << "cannot make a full folder as root";
  }
  // (Three files and the folder take the inodes of the small file system.)
  for (const char* name : {"kept.wav", "kept.raw", "kept.mp4"}) {
    std::ofstream(full / name) << "old";
  }
  if (!root) fs::permissions(full, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char *option, *file;
  } cases[] = {{"--wav", "kept.wav"}, {"--raw", "kept.raw"}, {"--video", "kept.mp4"}};
  std::vector<Result> results;
  for (const Case& c : cases) {
    if (std::string(c.option) == "--video" && !on_path("ffmpeg")) continue;
    results.push_back(
        run(assets() + " --frames 5 " + c.option + " " + quote((full / c.file).string())));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(full)) {
    left.push_back(entry.path().filename().string() + "=" + slurp(entry.path()));
  }
  if (root) {
    test_process::run({"umount", full.string()});
  } else {
    fs::permissions(full, fs::perms::owner_all);
  }
  for (const Result& r : results) {
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("without putting the file that is there at risk"), std::string::npos)
        << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.mp4=old", "kept.raw=old", "kept.wav=old"}));
}

// A --png folder that is there but takes no file is refused before the run, like any output
// that cannot be made: exit code 1, one line, and no other output left.
TEST_F(Capture, PngFolderThatTakesNoFileIsRefusedBeforeTheRun) {
  const fs::path folder = at("shut");
  fs::create_directories(folder);
  const bool root = geteuid() == 0;
  if (root &&
      test_process::run({"mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder.string()})
              .code != 0) {
    GTEST_SKIP() << "cannot make a read-only folder as root";
  }
  if (!root) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  Result r = run(assets() + " --frames 5 --wav " + quote(at("new.wav").string()) + " --png " +
                 quote(folder.string()));
  if (root) {
    test_process::run({"umount", folder.string()});
  } else {
    fs::permissions(folder, fs::perms::owner_all);
  }
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("intro-capture: cannot write in the folder " + folder.string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(at("new.wav")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
}

// The first signal ends a video run soon even when ffmpeg takes its input, but too slowly for
// the frame under way ever to get through (here a huge frame, a few kilobytes at a time): the
// video's writer is told to give up rather than to wait for the next frame. Nothing is left
// at the video's path.
TEST_F(Capture, FirstSignalEndsAVideoRunThatFfmpegTakesSlowly) {
  fs::create_directories(at("bin"));
  {
    std::ofstream fake(at("bin/ffmpeg"));
    fake << "#!/bin/sh\necho $$ >" << quote(at("started").string()) << "\n"
         << "(while :; do head -c 8192 <&3 >/dev/null; sleep 0.05; done) &\n"
            "while :; do head -c 8192 >/dev/null; sleep 0.05; done\n";
  }
  fs::permissions(at("bin/ffmpeg"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  test_process::Command command = started(
      {"--dir", kAssets.string(), "--video", at("v.mkv").string(), "--video-size", "7680x4320"},
      out, at("err"), dir_);
  command.env.push_back("PATH=" + at("bin").string() + ":" + (path ? path : ""));
  const bool launched = program.start(command);
  close(out);
  ASSERT_TRUE(launched) << program.why();
  const bool going = until([&] { return !slurp(at("started")).empty(); });
  if (going) kill(program.pid(), SIGINT);
  // (Without the request to give up, the frame under way would take minutes.)
  const int status = status_at_end(program);
  // (Whatever happened, the fake's processes, a group of their own, end here.)
  if (going) kill(-std::stoi(slurp(at("started"))), SIGKILL);
  ASSERT_TRUE(going) << slurp(at("err"));
  const std::string err = slurp(at("err"));
  EXPECT_TRUE(WIFEXITED(status)) << "still running a minute after the signal: " << err;
  EXPECT_NE(err.find("stopping at the next frame"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(at("v.mkv")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
}
