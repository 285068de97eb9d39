// intro-capture's command line: the settings it reads and the checks that need nothing but
// the command line itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "host/frame_list.h"
#include "host/frame_rate.h"
#include "host/headless_key.h"

namespace capture {

inline constexpr const char* kProgram = "intro-capture";

struct Settings {
  std::filesystem::path dir;
  int64_t key_at = host::kDefaultKeyAt;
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
  // --video-rate: the sharing copy and --raw at this frame rate instead of the screen's
  std::optional<host::Rate> video_rate;
  bool quiet = false;
};

// The settings of a command line. --help prints the usage and exits with 0; a bad command
// line exits with 2 after one line on stderr.
Settings parse_arguments(int argc, char** argv);

// The usage text.
void usage(std::FILE* out);

// One line on stderr for a command line that will not do, then exit code 2.
[[noreturn]] void bad_usage(const std::string& message);

}  // namespace capture
