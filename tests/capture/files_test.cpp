// What each of intro-capture's outputs holds: PNG frames, raw frames, the VGM log, the video
// (shared, lossless and at another frame rate) and the trace.
#include "tests/capture/capture_fixture.h"

namespace {

using namespace capture_test;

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

bool is_hex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

struct TraceLine {
  int64_t frame = 0, ns = 0;
  std::string kind, where, value;
};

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

}  // namespace
