// The capture program's --video output: the frames and the sound of a run handed to ffmpeg,
// which makes a finished video file. The caller feeds the sound at the chip's rate and every
// frame in order, from one thread, and calls finish() once at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/common.h"
#include "machine/machine.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "opl2/wav.h"

namespace host {

// True if `name` is a program in PATH, found as the shell would.
bool find_program(const std::string& name);

// A child process started without a shell; optionally fed through its standard input. Its
// standard output goes to our standard error, so that our standard output stays free.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { finish(); }

  bool start(const std::vector<std::string>& args, bool feed);
  // Writes all of `data` to the child's input; false if it stopped reading.
  bool write(const void* data, size_t size);
  // Closes the input and waits; true if the child exited with status 0.
  bool finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  bool done_ok_ = false;
};

struct VideoSettings {
  std::string program = "intro-capture";  // the name that starts every message
  std::string path;                       // the file to make
  int width = 1440;                       // the size of the video
  int height = 1080;
};

// The frames go through a pipe into ffmpeg, which encodes them to a temporary H.264 file;
// the sound is kept in a temporary WAV; once the run is over a second ffmpeg call puts both
// into the final file. Every failure is reported on stderr as it happens.
class VideoOut {
 public:
  explicit VideoOut(VideoSettings settings);
  VideoOut(const VideoOut&) = delete;
  VideoOut& operator=(const VideoOut&) = delete;
  ~VideoOut();

  // Checks the file's kind and makes the temporary folder; false (with a message) if not.
  bool open();
  // The chip's new samples at its own rate.
  void sound(const std::vector<int16_t>& samples);
  // The next frame; `rate` is the frame rate of the run, fixed by its first frame.
  bool frame(const pc::Picture& picture, Rate rate);
  // Ends the encoding and makes the final file.
  bool finish();

 private:
  bool start(const pc::Picture& first, Rate rate);
  bool feed(const pc::Picture& picture);

  VideoSettings settings_;
  std::filesystem::path temp_;
  opl2::WavWriter wav_;
  opl2::Resampler resampler_;
  std::vector<int16_t> resampled_;
  Child video_;
  std::vector<std::string> audio_codec_;
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool mp4_ = false;  // an MP4-family file: AAC, and the index at the front
};

}  // namespace host
