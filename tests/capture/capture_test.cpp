// intro-capture as its users run it: the built program on short runs of the intro, with
// the font from assets/, checked through the files and lines it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/common.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = BINARY_DIR;
const fs::path kAssets = fs::path(SOURCE_DIR) / "assets";
const fs::path kCapture = kBuild / "host" / "intro-capture";

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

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

  // Runs the program with `args` (already quoted where needed) and collects its output.
  Result run(const std::string& args, const std::string& program = kCapture.string()) {
    static int n = 0;
    fs::path out = at("stdout." + std::to_string(n));
    fs::path err = at("stderr." + std::to_string(n++));
    std::string command = quote(program) + " " + args + " >" + quote(out.string()) + " 2>" +
                          quote(err.string()) + " </dev/null";
    int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::string assets() const { return "--dir " + quote(kAssets.string()); }

  fs::path dir_;
};

// The samples of a mono 16-bit WAV file written by the program (44-byte header).
std::vector<int16_t> wav_samples(const std::string& bytes, int* rate = nullptr) {
  std::vector<int16_t> samples;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << "not a WAV file";
    return samples;
  }
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  if (rate) *rate = static_cast<int>(u32(24));
  EXPECT_EQ(u32(40), bytes.size() - 44) << "data size in the header";
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                           static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return samples;
}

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
  EXPECT_EQ(rate, 49716);
  double seconds = static_cast<double>(samples.size()) / rate;
  EXPECT_NEAR(seconds, hashes.size() * 1796.0 / 125875.0, 2.0 / 70);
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
  EXPECT_GT(samples.size(), 49716u * 4);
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
}

TEST_F(Capture, MissingFontIsNamedAndTheExitCodeStaysZero) {
  fs::create_directories(at("empty"));
  Result r = run("--dir " + quote(at("empty").string()) + " --hash");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "") << "no graphics frame was ever shown";
  std::string expect = "intro-capture: VELTROK.FNT not found in " + at("empty").string() +
                       " (run from the folder that holds it, or use --dir)\n";
  EXPECT_NE(r.err.find(expect), std::string::npos) << r.err;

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

TEST(FrameList, ParsesNumbersAndRanges) {
  struct Case {
    const char* text;
    std::vector<int64_t> in, out;
  } cases[] = {
      {"0", {0}, {1}},      {"0,100,200-300", {0, 100, 200, 250, 300}, {1, 99, 101, 199, 301}},
      {"7-7", {7}, {6, 8}}, {"5-9,1-6", {1, 5, 6, 9}, {0, 10}},
      {"300-200x", {}, {}},
  };
  for (const Case& c : cases) {
    auto list = host::FrameList::parse(c.text);
    if (c.in.empty()) {
      EXPECT_FALSE(list) << c.text;
      continue;
    }
    ASSERT_TRUE(list) << c.text;
    for (int64_t f : c.in) EXPECT_TRUE(list->contains(f)) << c.text << " " << f;
    for (int64_t f : c.out) EXPECT_FALSE(list->contains(f)) << c.text << " " << f;
  }
  for (const char* bad :
       {"", ",", "1,", ",1", "a", "-1", "3-1", "1--2", "1-", " 1", "99999999999999999999"}) {
    EXPECT_FALSE(host::FrameList::parse(bad)) << "'" << bad << "'";
  }
  EXPECT_EQ(host::FrameList::parse("3,10-12")->last(), 12);
}

TEST_F(Capture, RawFramesMatchTheirHashes) {
  Result raw = run(assets() + " --frames 3 --raw -");
  Result hash = run(assets() + " --frames 3 --hash");
  ASSERT_EQ(raw.code, 0) << raw.err;
  const size_t frame = 320 * 400 * 3;
  ASSERT_EQ(raw.out.size(), 3 * frame);
  EXPECT_NE(raw.err.find("320x400 rgb24, 70.086 (125875/1796)"), std::string::npos) << raw.err;
  std::vector<std::string> lines = lines_of(hash.out);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(host::fnv1a64(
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
  EXPECT_NEAR(u32(0x18), 40 * 1796.0 / 125875.0 * 44100, 44100 / 70.0 + 2);

  // The register/value pairs from the trace: an OUT to 388h selects, to 389h writes.
  std::vector<std::pair<int, int>> traced;
  int selected = -1;
  std::istringstream trace(slurp(at("run.trace")));
  std::string frame, ns, kind, where, value;
  size_t lines = 0;
  while (trace >> frame >> ns >> kind >> where >> value) {
    ++lines;
    if (kind != "out") continue;
    if (where == "0388") selected = std::stoi(value, nullptr, 16);
    if (where == "0389") traced.emplace_back(selected, std::stoi(value, nullptr, 16));
  }
  EXPECT_GT(lines, 1000u);
  ASSERT_FALSE(traced.empty()) << "the chip is set up in the first frames";

  std::vector<std::pair<int, int>> logged;
  size_t at = 0x34 + u32(0x34);
  while (at < vgm.size()) {
    uint8_t c = static_cast<uint8_t>(vgm[at]);
    if (c == 0x66) break;
    if (c == 0x5A) {
      logged.emplace_back(static_cast<uint8_t>(vgm[at + 1]), static_cast<uint8_t>(vgm[at + 2]));
      at += 3;
    } else if (c == 0x61) {
      at += 3;
    } else if (c == 0x62 || c == 0x63 || (c >= 0x70 && c <= 0x7F)) {
      at += 1;
    } else {
      FAIL() << "unexpected VGM command " << int(c) << " at " << at;
    }
  }
  EXPECT_EQ(at, vgm.size() - 1) << "the end command closes the data";
  EXPECT_EQ(logged, traced);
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
  EXPECT_EQ(count("r_frame_rate=125875/1796"), 1) << probe.out;
  double duration = -1;
  for (const auto& line : lines) {
    if (line.rfind("duration=", 0) == 0) duration = std::stod(line.substr(9));
  }
  EXPECT_NEAR(duration, kFrames * 1796.0 / 125875.0, 1796.0 / 125875.0) << probe.out;
}

TEST_F(Capture, BadCommandLinesAreRefused) {
  for (const char* args : {"--frames", "--frames x", "--key-at -3", "--bogus", "--only 1",
                           "--video-size 100", "--hash --raw -", "--hash=1"}) {
    Result r = run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("see --help"), std::string::npos) << args << ": " << r.err;
  }
  Result help = run("--help");
  EXPECT_EQ(help.code, 0);
  for (const char* option :
       {"--dir", "--key-at", "--frames", "--png", "--only", "--raw", "--wav", "--vgm", "--trace",
        "--no-sound-card", "--hash", "--video", "--video-size", "4000", "49716"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
