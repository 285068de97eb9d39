// The video writer: ffmpeg fed the frames and the sound of a run (see writer.h).
#include "capture/video/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "opl2/opl2.h"

namespace fs = std::filesystem;

namespace capture {

namespace {

constexpr int kVideoSoundRate = 48000;
// How often a FIFO is tried while it has no reader.
constexpr int kReaderPollMs = 50;

}  // namespace

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

VideoWriter::VideoWriter(VideoSettings settings)
    : settings_(std::move(settings)), resampler_(opl2::kNativeRate, kVideoSoundRate) {}

VideoWriter::~VideoWriter() {
  // Not finished: ffmpeg is stopped before anything else, then the file it wrote is removed.
  if (!done_) ffmpeg_.kill();
  sender_.stop();
  ffmpeg_.finish();
  if (fifo_fd_ >= 0) close(fifo_fd_);
  if (!done_) output_.discard();
}

bool VideoWriter::choose_kind() {
  const char* program = settings_.program.c_str();
  // The kind of file from the name given (a link may point to any name), with the muxer
  // that ffmpeg would choose for that name. (WebM takes no H.264, so it is not offered.)
  const std::string ext = lower_extension(settings_.path);
  if (settings_.lossless) {
    if (ext != ".mkv") {
      std::fprintf(stderr, "%s: --lossless wants a .mkv file, not '%s'\n", program,
                   settings_.path.c_str());
      return false;
    }
    sound_codec_ = {"-c:a", "flac"};
    muxer_ = "matroska";
  } else if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
    // (ffmpeg's fast AAC coder takes a quarter of the default one's time; 192 kb/s for one
    // channel leaves it plenty.)
    sound_codec_ = {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k"};
    mp4_ = true;
    muxer_ = ext == ".mp4" ? "mp4" : ext == ".m4v" ? "ipod" : "mov";
  } else if (ext == ".mkv") {
    sound_codec_ = {"-c:a", "libopus", "-b:a", "160k"};
    muxer_ = "matroska";
  } else {
    std::fprintf(stderr, "%s: --video wants a .mp4 (AAC) or .mkv (Opus) file, not '%s'\n", program,
                 settings_.path.c_str());
    return false;
  }
  return true;
}

bool VideoWriter::open() {
  if (!choose_kind()) return false;
  const char* program = settings_.program.c_str();
  if (!output_.prepare(settings_.path)) {
    std::fprintf(stderr, "%s: %s\n", program, output_.error().c_str());
    return false;
  }
  // Standard output that holds a regular file is written by this program at the end, from a
  // file of its own that ffmpeg, a process of its own, cannot be given by name.
  if (output_.descriptor() >= 0 && !output_.in_place()) {
    std::fprintf(stderr,
                 "%s: cannot write %s: it is a standard stream that holds a file, which ffmpeg "
                 "cannot write; name the video file itself\n",
                 program, settings_.path.c_str());
    output_.discard();
    return false;
  }
  // Written in place: a device or a FIFO that is there, or a new file made here.
  struct stat st {};
  const bool special =
      output_.in_place() && stat(output_.target().c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (special && mp4_) {
    std::fprintf(stderr,
                 "%s: cannot write %s: it is not a regular file, and an MP4 file is finished by "
                 "going back to its start (a .mkv file can go to a pipe or a device)\n",
                 program, settings_.path.c_str());
    output_.discard();
    return false;
  }
  fifo_ = special && S_ISFIFO(st.st_mode);
  return true;
}

// The archive keeps the chip's samples as they are; the sharing copy has them resampled to
// the rate both AAC and Opus are at home with.
void VideoWriter::sound(const std::vector<int16_t>& samples) {
  if (settings_.lossless) {
    send_sound(samples);
    return;
  }
  resampled_.clear();
  resampler_.process(samples.data(), samples.size(), resampled_);
  send_sound(resampled_);
}

void VideoWriter::send_sound(const std::vector<int16_t>& samples) {
  if (sound_failed_ || samples.empty()) return;
  if (!started_) {
    early_.insert(early_.end(), samples.begin(), samples.end());
    return;
  }
  const int16_t* data = samples.data();
  if constexpr (std::endian::native == std::endian::big) {
    swapped_.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto u = static_cast<uint16_t>(samples[i]);
      swapped_[i] = static_cast<int16_t>(static_cast<uint16_t>(u << 8 | u >> 8));
    }
    data = swapped_.data();
  }
  if (!ffmpeg_.write(data, samples.size() * sizeof *data, 1)) {
    std::fprintf(stderr, "%s: ffmpeg stopped taking the sound (%s)\n", settings_.program.c_str(),
                 ffmpeg_.why().c_str());
    sound_failed_ = true;
  }
}

bool VideoWriter::frame(const pc::Picture& picture, Rate rate) {
  if (!started_ && !start(picture, rate)) return false;
  return feed(picture);
}

bool VideoWriter::finish() {
  const char* program = settings_.program.c_str();
  if (!started_) {
    std::fprintf(stderr, "%s: no frames were captured, so no video was made\n", program);
    return false;
  }
  if (!settings_.lossless) {
    resampled_.clear();
    resampler_.flush(resampled_);
    send_sound(resampled_);
  }
  failed_ |= !sender_.stop();
  const bool ended_well = ffmpeg_.finish() && !failed_ && !sound_failed_;
  if (!ended_well || made_empty()) {
    const std::string why = ended_well ? "it ended well but left the file empty" : ffmpeg_.why();
    std::fprintf(stderr, "%s: ffmpeg failed to write %s%s%s%s\n", program, settings_.path.c_str(),
                 why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
    return false;
  }
  if (fifo_fd_ >= 0) close(fifo_fd_);
  fifo_fd_ = -1;
  return true;
}

bool VideoWriter::commit() {
  if (!output_.commit()) {
    std::fprintf(stderr, "%s: %s\n", settings_.program.c_str(), output_.error().c_str());
    return false;
  }
  done_ = true;
  return true;
}

bool VideoWriter::made_empty() const {
  struct stat st {};
  return !fifo_ && stat(output_.write_path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == 0;
}

bool VideoWriter::start(const pc::Picture& first, Rate rate) {
  started_ = true;
  width_ = first.width;
  height_ = first.height;
  int width = width_, height = height_;
  const char* format = "yuv444p";  // the archive's planes, see encoder()
  if (!settings_.lossless) {
    width = settings_.width;
    height = settings_.height;
    format = "yuv420p";
    yuv_.setup(width_, height_, width, height);
  } else {
    planes_.setup(width_, height_);
  }
  if (fifo_ && !open_fifo()) {
    failed_ = true;
    return false;
  }
  if (!ffmpeg_.start(command(width, height, format, rate), fifo_fd_)) {
    std::fprintf(stderr, "%s: cannot start ffmpeg (%s)\n", settings_.program.c_str(),
                 ffmpeg_.why().c_str());
    failed_ = true;
    return false;
  }
  sender_.start(ffmpeg_, settings_.lossless ? planes_.frame_bytes() : yuv_.frame_bytes());
  std::vector<int16_t> early;
  early.swap(early_);
  send_sound(early);
  return true;
}

// A FIFO is opened here, once there is something to write into it, and handed over open:
// ffmpeg is then never held up opening it, and only a reader that stops reading holds it up.
bool VideoWriter::open_fifo() {
  while ((fifo_fd_ = ::open(output_.target().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         (errno == ENXIO || errno == EINTR) && !EncoderProcess::interrupted()) {
    usleep(kReaderPollMs * 1000);
  }
  if (fifo_fd_ < 0) {
    const int error = errno;
    std::fprintf(
        stderr, "%s: cannot write %s (%s)\n", settings_.program.c_str(), settings_.path.c_str(),
        error == ENXIO ? "no reader came before the run was stopped" : std::strerror(error));
    return false;
  }
  fcntl(fifo_fd_, F_SETFL, fcntl(fifo_fd_, F_GETFL) & ~O_NONBLOCK);
  ffmpeg_.watch_output(fifo_fd_);
  return true;
}

std::vector<std::string> VideoWriter::command(int width, int height, const char* format,
                                              Rate rate) const {
  // The archive keeps the chip's own rate. ffmpeg opens its inputs one after the other and
  // only then reads both as they come, each on a thread of its own; while it opens the sound
  // the pictures wait in their pipe, so it must ask no more sound of the run than has come
  // with the few frames that fit there (a probe of 32 bytes reads one packet, 1024 samples).
  // The sound's pipe holds seconds of it, more than the encoder ever holds pictures back.
  const int sound_rate = settings_.lossless ? opl2::kNativeFileRate : kVideoSoundRate;
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   format,
                                   "-s",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "-framerate",
                                   rate.text(),
                                   "-i",
                                   "pipe:0",
                                   "-f",
                                   "s16le",
                                   "-ar",
                                   std::to_string(sound_rate),
                                   "-ac",
                                   "1",
                                   "-thread_queue_size",
                                   "64",
                                   "-probesize",
                                   "32",
                                   "-analyzeduration",
                                   "0",
                                   "-i",
                                   "pipe:3",
                                   "-map",
                                   "0:v:0",
                                   "-map",
                                   "1:a:0"};
  std::vector<std::string> codec = encoder();
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), sound_codec_.begin(), sound_codec_.end());
  args.insert(args.end(), {"-r", rate.text()});
  // The packets in time order whatever order the encoders hand them over in, and the same
  // bytes for the same run: no random identifiers (Matroska draws some otherwise).
  args.insert(args.end(), {"-max_interleave_delta", "0", "-fflags", "+bitexact"});
  if (mp4_) args.insert(args.end(), {"-movflags", "+faststart"});
  // The kind of file as the name given says, whatever the name it is written under.
  args.insert(args.end(), {"-f", muxer_, fifo_ ? "pipe:4" : output_.write_path().string()});
  return args;
}

std::vector<std::string> VideoWriter::encoder() const {
  if (settings_.lossless) {
    // H.264's lossless mode on the RGB pictures as they are: each frame is predicted from
    // the one before, which suits a mostly still screen, and it encodes far faster than an
    // intra-only codec. The pictures come as H.264 keeps RGB, three planes in the order
    // green, blue, red, marked so (the "rgb" matrix, full range): the same stream as from
    // packed RGB, without a conversion on the thread that feeds the encoder, which is a fifth
    // of its time. A few threads: more only wait on each other. The pictures are 320 x 400 pixels
    // shown at 4:3: the file says so.
    return {"-c:v", "libx264",     "-preset", "ultrafast",    "-qp", "0",       "-threads",
            "6",    "-colorspace", "rgb",     "-color_range", "pc",  "-aspect", "4:3"};
  }
  // Chosen by measurement on this picture (flat colours, hard edges, much black): the
  // fastest preset, a constant quantizer low enough for the edges, and the chroma
  // quantized finer still for the coloured text and balls. Finer block choices and CABAC
  // buy a smaller file for a third more time, with the same pictures to within a
  // hundredth of a decibel. Eight threads: more keep more frames in flight, for no speed.
  return {"-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-qp",
          "14",
          "-threads",
          "8",
          "-x264-params",
          "chroma-qp-offset=-3",
          "-colorspace",
          "bt709",
          "-color_primaries",
          "bt709",
          "-color_trc",
          "bt709",
          "-color_range",
          "tv"};
}

bool VideoWriter::feed(const pc::Picture& picture) {
  const uint8_t* rgb = picture.rgb.data();
  const size_t rgb_bytes = static_cast<size_t>(width_) * height_ * 3;
  if (picture.width != width_ || picture.height != height_) {
    // The intro keeps one mode; a frame of another size is shown black at the same size.
    black_.assign(rgb_bytes, 0);
    rgb = black_.data();
  }
  FrameBuffer& out = sender_.next();
  if (settings_.lossless) {
    planes_.split(rgb, out);
  } else {
    yuv_.scale(rgb, out);
  }
  sender_.send();
  failed_ |= sender_.failed();
  if (failed_) {
    std::fprintf(stderr, "%s: ffmpeg stopped taking pictures (%s)\n", settings_.program.c_str(),
                 ffmpeg_.why().c_str());
  }
  return !failed_;
}

void interrupt_video_writer() {
  EncoderProcess::interrupt_all();
}

void stop_video_writer() {
  EncoderProcess::kill_running();
}

}  // namespace capture
