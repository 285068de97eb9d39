// intro-capture's run as its users see it: the same bytes every time, the sound card, --frames,
// the font and where it is looked for, the command line, --only.
#include "tests/capture/capture_fixture.h"

namespace {

using namespace capture_test;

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
    std::string args = dir + " " + c.option;
    if (!c.file.empty()) args.append(" ").append(quote(at(c.file).string()));
    Result r = run(args);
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

TEST_F(Capture, TouchingOnlyRangesAreNamedAsOne) {
  Result r = run(assets() + " --quiet --frames 150 --png " + quote(at("png").string()) +
                 " --only 100-199,200-300");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "intro-capture: --only frames 150-300 were never reached (the run ended after 150)\n");
}

}  // namespace
