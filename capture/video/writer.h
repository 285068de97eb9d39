// The capture program's --video output: the frames and the sound of a run handed to ffmpeg,
// which makes a finished video file. The caller feeds the sound at the chip's rate and every
// frame in order, from one thread, and calls finish() once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_rate.h"
#include "capture/video/encoder_process.h"
#include "capture/video/frame_sender.h"
#include "capture/video/plane_splitter.h"
#include "capture/video/yuv_scaler.h"
#include "machine/machine.h"
#include "opl2/resample.h"
#include "output/output_file.h"

namespace capture {

// The extension of `path` in lower case, with its dot (".mkv"); empty if it has none.
std::string lower_extension(const std::string& path);

struct VideoSettings {
  std::string program = "intro-capture";  // the name that starts every message
  std::string path;                       // the file to make
  int width = 1440;                       // the size of the video
  int height = 1080;
  // The archive copy instead: the pictures as they are, H.264 lossless RGB with FLAC sound in
  // Matroska (the path must end in .mkv); width and height are not used.
  bool lossless = false;
};

// The frames and the sound go through two pipes into one ffmpeg, which encodes both and
// writes the file as the run goes: to a partial file beside it, put in the file's place only
// once the file is whole, so that a run that fails leaves what was there before (see
// OutputFile). A FIFO is opened only when the first frame comes, and handed to ffmpeg as it
// is. The kind of file is chosen by the name the user gave, whatever a link at that name
// points to. Every failure is reported on stderr.
class VideoWriter {
 public:
  explicit VideoWriter(VideoSettings settings);
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  ~VideoWriter();

  // Checks the file's kind and where to write it; false (with a message) if it will not do.
  bool open();
  // The chip's new samples at its own rate.
  void sound(const std::vector<int16_t>& samples);
  // The next frame; `rate` is the frame rate of the run, fixed by its first frame.
  bool frame(const pc::Picture& picture, Rate rate);
  // Ends the encoding; the file is whole, beside its place.
  bool finish();
  // Puts the finished file in its place.
  bool commit();

 private:
  // The kind of file from the name given: the muxer and the sound's codec; false (with a
  // message) for a name that says no kind this writes.
  bool choose_kind();
  // At the first frame: sets the frames up, opens a FIFO, starts ffmpeg and the sender.
  bool start(const pc::Picture& first, Rate rate);
  // Waits for the FIFO's reader (while no signal asks for an end) and opens it.
  bool open_fifo();
  // ffmpeg's whole command line for frames of `width` x `height` in `format`.
  std::vector<std::string> command(int width, int height, const char* format, Rate rate) const;
  // ffmpeg's options for the video stream, after its input.
  std::vector<std::string> encoder() const;
  void send_sound(const std::vector<int16_t>& samples);
  bool feed(const pc::Picture& picture);
  // True if the file that ffmpeg wrote (not a FIFO or a device) holds nothing.
  bool made_empty() const;

  VideoSettings settings_;
  output::OutputFile output_;
  bool fifo_ = false;  // the file is a FIFO, opened at the first frame
  int fifo_fd_ = -1;
  const char* muxer_ = "";  // ffmpeg's name for the kind of file
  bool done_ = false;       // the file is in its place
  std::vector<std::string> sound_codec_;
  opl2::Resampler resampler_;
  std::vector<int16_t> resampled_;
  std::vector<int16_t> early_;  // sound that came before the first frame started ffmpeg
  EncoderProcess ffmpeg_;
  YuvScaler yuv_;
  PlaneSplitter planes_;
  FrameSender sender_;
  std::vector<uint8_t> black_;
  bool sound_failed_ = false;
  std::vector<int16_t> swapped_;  // the sound in little-endian order, on a big-endian host
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;
  bool failed_ = false;
  bool mp4_ = false;  // an MP4-family file: AAC, and the index at the front
};

// Asks the video writer's waits on ffmpeg to give up if they are not over within a second: for
// the first stop signal, so that the run ends at once even when ffmpeg takes its input slowly
// or not at all. Async-signal-safe.
void interrupt_video_writer();

// Ends the video being written at once: kills ffmpeg and waits for it to be gone, so that it
// cannot make its file again once remove_unfinished_outputs() has taken it away (the file is
// an OutputFile like every other). For a program that ends at once on a signal.
// Async-signal-safe.
void stop_video_writer();

}  // namespace capture
