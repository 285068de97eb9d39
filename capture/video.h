// The capture program's --video output: the frames and the sound of a run handed to ffmpeg,
// which makes a finished video file. The caller feeds the sound at the chip's rate and every
// frame in order, from one thread, and calls finish() once at the end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_rate.h"
#include "host/sharp_scaler.h"
#include "machine/machine.h"
#include "opl2/opl2.h"
#include "opl2/resample.h"
#include "output/output_file.h"

namespace host {

// True if `name` is a program in PATH, found as the shell would.
bool find_program(const std::string& name);

// The extension of `path` in lower case, with its dot (".mkv"); empty if it has none.
std::string lower_extension(const std::string& path);

// A child process started without a shell and fed through two pipes: input 0 is its standard
// input, input 1 its descriptor 3 (ffmpeg's "pipe:3"); a file of ours can be its descriptor
// 4. Its standard output goes to our standard error, so that our standard output stays free.
// It runs in a process group of its own and is killed when this process ends, however it
// ends.
//
// No wait on it is endless. A write or the wait for its end gives up when the child ends, when
// it stops reading, when it does nothing (it takes no input and uses no processor time) for a
// second, or, once video_interrupt() was called, when the write is not done a second after
// that. The child is then killed, and why() says what happened.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // `output` (if not -1) becomes the child's descriptor 4.
  bool start(const std::vector<std::string>& args, int output = -1);
  // Writes all of `data` to input `input`; false if the child stopped reading it.
  bool write(const void* data, size_t size, int input = 0);
  // Hands `size` bytes to the first input without copying them where the system allows it:
  // the pipe then refers to the caller's memory until the child reads it, so the caller
  // leaves those bytes as they are until it has handed over pipe_bytes() more after them.
  bool give(const void* data, size_t size);
  // Closes the inputs and waits; true if the child exited with status 0.
  bool finish();
  // Kills the child (its whole process group) at once; finish() then reaps it.
  void kill();
  // How much the first input's pipe holds.
  size_t pipe_bytes() const { return pipe_bytes_; }
  // A pipe that the child writes into: while it is full, the child is waiting on the pipe's
  // reader rather than doing nothing.
  void watch_output(int fd) { output_pipe_ = fd; }
  // Why the child stopped, in a few words for a message ("it ended with exit code 1"); empty
  // while nothing went wrong.
  std::string why();

 private:
  // Waits until `fd` takes bytes (with -1: until the child ends); false if it gave up.
  bool wait_for(int fd);
  // True once the child has ended (it is not reaped here), with how in `why`.
  bool ended(std::string* why = nullptr);
  // The child no longer takes its input (`error` is the write's): gives up, saying why.
  void stopped_reading(int error);
  // Hands bytes from `p` on to `fd` through `attempt` (one write-like call that sets errno),
  // waiting while the pipe is full, until `size` is 0: kAll. kStopped if the child stopped
  // taking them; kUnsupported if `attempt` is not for this kind of file (EINVAL, ENOSYS), and
  // then p and size say what is left.
  enum class Pushed { kAll, kStopped, kUnsupported };
  template <typename Attempt>
  Pushed push(int fd, const uint8_t*& p, size_t& size, Attempt attempt);
  // True while the pipe it writes into (watch_output) is at least half full.
  bool output_waits() const;
  // Records why (the first reason given is kept) and kills the child.
  void give_up(const std::string& why);

  pid_t pid_ = -1;
  int pidfd_ = -1;  // (-1 where the system has none: ends are then seen within a tick)
  int in_[2] = {-1, -1};
  int output_pipe_ = -1;
  size_t pipe_bytes_ = 65536;
  bool splice_ = true;  // give() may hand over pages
  bool done_ok_ = false;
  std::atomic<int64_t> interrupted_at_{0};  // when a wait first saw video_interrupt()
  std::mutex mutex_;                        // for why_ (two threads write to the child)
  std::string why_;
};

// Asks every wait on ffmpeg to give up if it is not over within a second: for the first stop
// signal, so that the run ends at once even when ffmpeg takes its input slowly or not at all.
// Async-signal-safe.
void video_interrupt();

// Sharp scaling of the VGA picture into a video frame for the encoder: the window's look
// (whole-number nearest-neighbour pre-scale, then linear to the size), in limited-range
// BT.709 Y'CbCr with the chroma averaged over each 2 x 2 block of pixels (4:2:0, centred).
// The picture is converted before it is scaled, which is the same up to rounding since both
// steps are linear, and only the rows that changed since the last frame are made again.
class YuvScaler {
 public:
  // A frame buffer that the scaler fills. It remembers which frame it holds, so that only
  // the rows that changed since then are made again; several buffers can take turns.
  struct Frame {
    std::vector<uint8_t> planes;
    int64_t held = -1;  // the frame it holds, counted from 0; -1: none yet
    // Made `bytes` long, holding nothing, unless it is that long already.
    void fit(size_t bytes) {
      if (planes.size() == bytes) return;
      planes.assign(bytes, 0);
      held = -1;
    }
  };

  // Source picture size and an even frame size.
  void setup(int src_w, int src_h, int out_w, int out_h);
  // `rgb` is src_w x src_h pixels, 3 bytes each. Makes the next frame in `out` as planar
  // yuv420p: the Y plane (out_w x out_h), then Cb and Cr (out_w / 2 x out_h / 2 each).
  void scale(const uint8_t* rgb, Frame& out);
  size_t frame_bytes() const { return static_cast<size_t>(out_w_) * out_h_ * 3 / 2; }

  // One colour in limited-range BT.709: Y' in 16..235, Cb and Cr in 16..240.
  static void convert(const uint8_t rgb[3], uint8_t yuv[3]);

 private:
  int src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
  int64_t count_ = 0;  // frames made since setup
  SharpScaler scaler_;
  std::vector<uint8_t> last_;        // the previous picture, to find the changed rows
  std::vector<uint8_t> yuv_;         // the picture in Y'CbCr, 3 bytes a pixel
  std::vector<uint32_t> pixels_;     // the scaled picture: Y' | Cb << 8 | Cr << 16
  std::vector<uint8_t> planes_;      // the current frame
  std::vector<int64_t> changed_at_;  // per output row: the frame that last changed it
};

// The archive's frames: the picture as three planes, green, blue and red, the order in which
// H.264 keeps RGB. Only the rows that changed since the last frame are split again (and a row
// equal to the one above is a copy of it); buffers take turns as with YuvScaler.
class PlaneSplitter {
 public:
  void setup(int w, int h);
  // `rgb` is w x h pixels, 3 bytes each; makes the next frame in `out`.
  void split(const uint8_t* rgb, YuvScaler::Frame& out);
  size_t frame_bytes() const { return static_cast<size_t>(w_) * h_ * 3; }

 private:
  int w_ = 0, h_ = 0;
  int64_t count_ = 0;                // frames made since setup
  std::vector<uint8_t> last_;        // the previous picture
  std::vector<uint8_t> planes_;      // the current frame
  std::vector<int64_t> changed_at_;  // per row: the frame that last changed it
};

// Hands frames to a child from a thread of its own, so that the run makes the next frame
// while the pipe carries the last one. The frames take turns in a ring of buffers, and a
// buffer is filled again only once the pipe can no longer refer to it (see Child::give).
class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender() { stop(); }

  // Frames of `frame_bytes` bytes go to `child`, which outlives the sender's use.
  void start(Child& child, size_t frame_bytes);
  // The buffer for the next frame, once one is free: fill it, then send() it.
  YuvScaler::Frame& next();
  void send();
  // Waits until every frame sent has been handed over; false if the child stopped taking
  // them, at any time.
  bool stop();
  bool failed();

 private:
  void run();

  Child* child_ = nullptr;
  std::vector<YuvScaler::Frame> ring_;
  std::vector<uint64_t> ends_;  // per buffer: the bytes handed over up to its end
  uint64_t queued_ = 0;         // frames sent, counted from the start
  uint64_t given_ = 0;          // frames handed over
  uint64_t bytes_ = 0;          // bytes handed over
  bool stopping_ = false;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

struct VideoSettings {
  std::string program = "intro-capture";  // the name that starts every message
  std::string path;                       // the file to make
  int width = 1440;                       // the size of the video
  int height = 1080;
  // The archive copy instead: the pictures as they are, H.264 lossless RGB with FLAC sound in
  // Matroska (the path must end in .mkv); width and height are not used.
  bool lossless = false;
};

// Ends the video being written at once: kills ffmpeg and waits for it to be gone, so that it
// cannot make its file again once remove_unfinished_outputs() has taken it away (the file is
// an OutputFile like every other). For a program that ends at once on a signal.
// Async-signal-safe.
void stop_video_writer();

// The frames and the sound go through two pipes into one ffmpeg, which encodes both and
// writes the file as the run goes: to a partial file beside it, put in the file's place only
// once the file is whole, so that a run that fails leaves what was there before (see
// OutputFile). A FIFO is opened only when the first frame comes, and handed to ffmpeg as it
// is. The kind of file is chosen by the name the user gave, whatever a link at that name
// points to. Every failure is reported on stderr.
class VideoOut {
 public:
  explicit VideoOut(VideoSettings settings);
  VideoOut(const VideoOut&) = delete;
  VideoOut& operator=(const VideoOut&) = delete;
  ~VideoOut();

  // Checks the file's kind and where to write it; false (with a message) if it will not do.
  bool open();
  // The chip's new samples at its own rate.
  void sound(const std::vector<int16_t>& samples);
  // The next frame; `rate` is the frame rate of the run, fixed by its first frame.
  bool frame(const pc::Picture& picture, Rate rate);
  // Ends the encoding and puts the file in its place.
  bool finish();

 private:
  // ffmpeg's options for the video stream, after its input.
  std::vector<std::string> encoder() const;
  bool start(const pc::Picture& first, Rate rate);
  void send_sound(const std::vector<int16_t>& samples);
  bool feed(const pc::Picture& picture);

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
  Child ffmpeg_;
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

}  // namespace host
