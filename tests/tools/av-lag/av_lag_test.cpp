// av-lag on made-up runs whose lag and faults are known: the chip's output (notes) through a
// resampler whose ratio is steered up and down, recorded after a known delay; in one run a sample
// is dropped, one repeated, and the device plays a gap of silence. A steered ratio must count as
// nothing, and each fault once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/wav.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
constexpr double kChipRate = opl2::kNativeRate;
constexpr int kRate = 48000;
constexpr double kFrameNs = 800.0 * 449 / 25175000 * 1e9;
constexpr int64_t kLead = kRate / 4;    // silence recorded before the stream
constexpr double kLagNs = 20e6;         // the stream's delay behind the pictures
constexpr double kRecordStart = 1e12;   // steady clock at recorded sample 0
constexpr int64_t kDropAt = 4 * kRate;  // stream samples where the faults go
constexpr int64_t kRepeatAt = 6 * kRate;
constexpr int64_t kGapAt = 8 * kRate;

// What av-lag said about a run: its exit code and standard error, its last line and the lines
// of the faults it found ("dropped", "repeated", "gap").
struct Analysis {
  test_process::Result run;
  std::string last;
  std::vector<std::string> events;
};

Analysis analyse(const fs::path& dir, bool faults) {
  fs::create_directories(dir);
  // The chip: half a second of silence, then 11.5 s of notes of 120 ms at random pitches,
  // each with three overtones, so that a stretch of it matches only at its own place.
  std::vector<int16_t> chip(static_cast<size_t>(12 * kChipRate), 0);
  uint32_t x = 12345;
  double phase = 0, freq = 0;
  const auto note = static_cast<size_t>(0.12 * kChipRate);
  for (size_t i = static_cast<size_t>(kChipRate / 2); i < chip.size(); ++i) {
    if (i % note == 0) {
      x = x * 1664525u + 1013904223u;
      freq = 150.0 + (x >> 8) % 1350;
    }
    phase += 2 * M_PI * freq / kChipRate;
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(h * phase) / h;
    chip[i] = static_cast<int16_t>(std::lround(4000 * v));
  }
  EXPECT_TRUE(formats::write_wav(dir / "reference.wav", opl2::kNativeFileRate, chip));

  // The device's stream: a frame of chip samples at a time, at a ratio that swings by 0.3 %
  // every four seconds after the first two; and the timing log, each picture shown kLagNs
  // before its sound.
  opl2::Resampler resampler(kChipRate, kRate);
  std::vector<int16_t> stream;
  std::ofstream log(dir / "timing.log");
  log << "retrace 0 0 0\n";
  double position = 0;  // input position of the next output sample
  size_t fed = 0;
  std::vector<double> positions, virts;
  for (int64_t k = 1; fed < chip.size(); ++k) {
    const double virt = k * kFrameNs;
    const size_t end = std::min(chip.size(), static_cast<size_t>(virt * 1e-9 * kChipRate));
    const double ratio =
        k < 140 ? 1.0 : 1.0 + 0.003 * std::sin(2 * M_PI * static_cast<double>(k - 140) / 280);
    resampler.set_ratio(ratio);
    const size_t before = stream.size();
    resampler.process(chip.data() + fed, end - fed, stream);
    fed = end;
    for (size_t j = before; j < stream.size(); ++j) {
      positions.push_back(position);
      position += kChipRate / kRate / ratio;
    }
    virts.push_back(virt);
  }
  // The sound of time `virt` is stream sample j where positions[j] = virt * kChipRate.
  size_t j = 0;
  for (const double virt : virts) {
    const double want = virt * 1e-9 * kChipRate;
    while (j + 1 < positions.size() && positions[j + 1] < want) ++j;
    if (j + 1 >= positions.size()) break;
    const double at = j + (want - positions[j]) / (positions[j + 1] - positions[j]);
    const double played = kRecordStart + (kLead + at) * 1e9 / kRate;
    log << "retrace 1 " << static_cast<int64_t>(virt) << " "
        << static_cast<int64_t>(played - kLagNs) << "\n";
  }
  log.close();
  if (faults) {
    // Later first, so the earlier positions hold.
    stream.insert(stream.begin() + kGapAt, 128, 0);
    stream.insert(stream.begin() + kRepeatAt, stream[kRepeatAt]);
    stream.erase(stream.begin() + kDropAt);
  }

  // The recording, read 480 samples at a time, some reads a little late.
  std::vector<int16_t> recording(kLead, 0);
  recording.insert(recording.end(), stream.begin(), stream.end());
  std::ofstream raw(dir / "recording.raw", std::ios::binary);
  raw.write(reinterpret_cast<const char*>(recording.data()),
            static_cast<std::streamsize>(recording.size() * 2));
  raw.close();
  std::ofstream times(dir / "recording.times");
  for (size_t i = 1; i * 480 <= recording.size(); ++i) {
    const double late = i % 7 == 0 ? 0.0 : 2e6 * static_cast<double>((i * 37) % 11) / 11;
    times << i * 960 << " "
          << static_cast<int64_t>(kRecordStart + static_cast<double>(i * 480) * 1e9 / kRate + late)
          << "\n";
  }
  times.close();

  Analysis analysis;
  analysis.run =
      test_process::run({std::string(BINARY_DIR) + "/tools/av-lag/av-lag", "analyse",
                         (dir / "timing.log").string(), (dir / "recording.raw").string(),
                         (dir / "recording.times").string(), (dir / "reference.wav").string()});
  std::istringstream out(analysis.run.out);
  for (std::string line; std::getline(out, line);) {
    for (const char* kind : {"av-lag: dropped at", "av-lag: repeated at", "av-lag: gap at"}) {
      if (line.rfind(kind, 0) == 0) analysis.events.push_back(line.substr(8));
    }
    analysis.last = line;
  }
  return analysis;
}

// The numbers of the final line.
struct Summary {
  double median = 0, min = 0, max = 0;
  long drops = -1, repeats = -1, gaps = -1;
};

Summary parse(const std::string& line) {
  Summary s;
  const int n =
      std::sscanf(line.c_str(), "lag_ms median=%lf min=%lf max=%lf drops=%ld repeats=%ld gaps=%ld",
                  &s.median, &s.min, &s.max, &s.drops, &s.repeats, &s.gaps);
  EXPECT_EQ(n, 6) << line;
  return s;
}

struct Folder {
  fs::path path = fs::temp_directory_path() / ("av_lag_test_" + std::to_string(getpid()));
  ~Folder() { fs::remove_all(path); }
};

TEST(AvLag, SteeredRatioIsNoFaultAndEachFaultCountsOnce) {
  const Folder folder;
  const fs::path& root = folder.path;
  for (const bool faults : {false, true}) {
    SCOPED_TRACE(faults ? "with faults" : "clean");
    const Analysis r = analyse(root / (faults ? "faults" : "clean"), faults);
    ASSERT_EQ(r.run.code, 0) << r.run.err << r.last;
    const Summary s = parse(r.last);
    // The lag: 20 ms, the gap's 128 samples (2.7 ms) more after it.
    EXPECT_NEAR(s.median, 20.0, 0.5) << r.last;
    EXPECT_NEAR(s.min, 20.0, 0.5) << r.last;
    EXPECT_NEAR(s.max, faults ? 22.7 : 20.0, 0.5) << r.last;
    EXPECT_EQ(s.drops, faults ? 1 : 0) << r.last;
    EXPECT_EQ(s.repeats, faults ? 1 : 0) << r.last;
    EXPECT_EQ(s.gaps, faults ? 1 : 0) << r.last;
    if (faults) {
      ASSERT_EQ(r.events.size(), 3u) << "expected three events";
      // Where they are, in seconds of the recording.
      const double drop = (kLead + kDropAt) / double(kRate);
      const double repeat = (kLead + kRepeatAt) / double(kRate);
      const double gap = (kLead + kGapAt) / double(kRate);
      double at = 0;
      for (const std::string& e : r.events) {
        ASSERT_EQ(std::sscanf(e.c_str() + e.find(" at ") + 4, "%lf", &at), 1) << e;
        const double want = e.rfind("dropped", 0) == 0    ? drop
                            : e.rfind("repeated", 0) == 0 ? repeat
                                                          : gap;
        EXPECT_NEAR(at, want, 0.03) << e;
      }
    }
  }
}

}  // namespace
