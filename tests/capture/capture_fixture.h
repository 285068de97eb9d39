// What the capture program's tests share: the program run as its users run it, on short runs of
// the intro with the font from assets/, in a scratch folder per test; and the intro's rates.
#pragma once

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

#include "capture/frame_rate.h"
#include "formats/vgm.h"
#include "host/frame_hash.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "opl2/opl2.h"
#include "tests/capture/capture_paths.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/wav.h"

namespace capture_test {

namespace fs = std::filesystem;
using test_files::wav_samples;
using test_process::Result;

// The intro's frame rate: that of the VGA's 400-line timing of mode 13h, which it keeps.
inline const capture::Rate kRate = [] {
  pc::Vga vga;
  vga.power_on(0);
  vga.set_mode(0x13, 0);
  return capture::frame_rate(vga.timing().dot_hz, vga.timing().frame_dots());
}();
inline const double kFrameSeconds = 1 / kRate.value();
// The sound's rate in its files, and the VGM log's time step.
inline constexpr int kSoundRate = opl2::kNativeFileRate;
inline constexpr int kVgmRate = formats::kVgmRate;
// One picture as --raw writes it: 320 x 400 pixels, RGB.
inline constexpr size_t kFrameBytes = 320 * 400 * 3;

// A scratch folder per test, emptied first.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::scratch_folder("capture"); }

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
inline constexpr int kKeyAt = 150;
inline constexpr int kPlayOut = 133;

}  // namespace capture_test
