#include "capture/video.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr int kVideoSoundRate = 48000;

// The name of the partial file being written, for remove_partial_video(); null when none.
std::atomic<const char*> g_partial{nullptr};

// Limited-range BT.709 in 16.16 fixed point: one table per input channel, for Y', Cb, Cr.
struct YuvTables {
  int32_t y[3][256], u[3][256], v[3][256];
  YuvTables() {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double rgb_y[3] = {kr, kg, kb};
    const double rgb_u[3] = {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5};
    const double rgb_v[3] = {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 256; ++i) {
        y[c][i] = static_cast<int32_t>(std::lround(rgb_y[c] * i * 219.0 / 255.0 * 65536.0));
        u[c][i] = static_cast<int32_t>(std::lround(rgb_u[c] * i * 224.0 / 255.0 * 65536.0));
        v[c][i] = static_cast<int32_t>(std::lround(rgb_v[c] * i * 224.0 / 255.0 * 65536.0));
      }
    }
  }
};
const YuvTables kYuv;

}  // namespace

void YuvScaler::convert(const uint8_t rgb[3], uint8_t yuv[3]) {
  const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
  constexpr int32_t kHalf = 1 << 15;
  yuv[0] =
      static_cast<uint8_t>((kYuv.y[0][r] + kYuv.y[1][g] + kYuv.y[2][b] + (16 << 16) + kHalf) >> 16);
  yuv[1] = static_cast<uint8_t>(
      (kYuv.u[0][r] + kYuv.u[1][g] + kYuv.u[2][b] + (128 << 16) + kHalf) >> 16);
  yuv[2] = static_cast<uint8_t>(
      (kYuv.v[0][r] + kYuv.v[1][g] + kYuv.v[2][b] + (128 << 16) + kHalf) >> 16);
}

void YuvScaler::setup(int src_w, int src_h, int out_w, int out_h) {
  src_w_ = std::max(src_w, 0);
  src_h_ = std::max(src_h, 0);
  out_w_ = std::max(out_w, 0) & ~1;
  out_h_ = std::max(out_h, 0) & ~1;
  // Y' in the low byte, then Cb, then Cr: the scaler blends each byte on its own.
  scaler_.setup(src_w_, src_h_, out_w_, out_h_, PixelLayout{0, 8, 16, 0});
  scaler_.set_pairs(true);
  const size_t src = static_cast<size_t>(src_w_) * src_h_ * 3;
  last_.assign(src, 0);
  yuv_.assign(src, 0);
  pixels_.assign(static_cast<size_t>(out_w_) * out_h_, 0);
  planes_.assign(frame_bytes(), 0);
  changed_at_.assign(static_cast<size_t>(out_h_), 0);
  count_ = 0;
}

void YuvScaler::scale(const uint8_t* rgb, Frame& out) {
  const int64_t frame = count_++;
  const bool whole = frame == 0;
  const size_t row_bytes = static_cast<size_t>(src_w_) * 3;
  for (int y = 0; y < src_h_; ++y) {
    const uint8_t* s = rgb + y * row_bytes;
    uint8_t* l = &last_[y * row_bytes];
    if (!whole && std::memcmp(s, l, row_bytes) == 0) continue;
    std::memcpy(l, s, row_bytes);
    uint8_t* o = &yuv_[y * row_bytes];
    // Runs of one colour (black, mostly) are converted once.
    for (size_t i = 0; i < row_bytes; i += 3) {
      if (i > 0 && s[i] == s[i - 3] && s[i + 1] == s[i - 2] && s[i + 2] == s[i - 1]) {
        std::memcpy(o + i, o + i - 3, 3);
      } else {
        convert(s + i, o + i);
      }
    }
  }

  // The rows the scaler drew again go into the planes of the current frame.
  const size_t w = static_cast<size_t>(out_w_);
  uint8_t* luma = planes_.data();
  uint8_t* cb = luma + w * out_h_;
  uint8_t* cr = cb + w / 2 * (out_h_ / 2);
  // Rows and pairs of rows that repeat the ones above are copies of what was made for those.
  const std::vector<Band>& bands = scaler_.scale(yuv_.data(), pixels_.data(), w, whole);
  const std::vector<int>& same = scaler_.same_as();
  for (const Band& band : bands) {
    std::fill_n(changed_at_.begin() + band.y, band.h, frame);
    for (int y = band.y; y < band.y + band.h; ++y) {
      uint8_t* o = luma + y * w;
      if (same[y] != y) {
        std::memcpy(o, luma + same[y] * w, w);
        continue;
      }
      const uint32_t* p = &pixels_[y * w];
      for (size_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(p[x]);
    }
    // The scaler draws whole pairs, so each chroma row's two luma rows are in the band.
    for (int j = band.y / 2; j < (band.y + band.h) / 2; ++j) {
      const int a = same[2 * j], b = same[2 * j + 1];
      uint8_t* u = cb + j * (w / 2);
      uint8_t* v = cr + j * (w / 2);
      if (2 * j > band.y && a == b && same[2 * j - 1] == a && same[2 * j - 2] == a) {
        std::memcpy(u, u - w / 2, w / 2);
        std::memcpy(v, v - w / 2, w / 2);
        continue;
      }
      const uint32_t* p0 = &pixels_[a * w];
      const uint32_t* p1 = &pixels_[b * w];
      for (size_t x = 0; x < w / 2; ++x) {
        // Cb in the low half, Cr in the high half: four 8-bit values add up within 16 bits.
        auto halves = [](uint32_t p) { return ((p >> 8) & 0xFFu) | (p & 0xFF0000u); };
        const uint32_t sum = halves(p0[2 * x]) + halves(p0[2 * x + 1]) + halves(p1[2 * x]) +
                             halves(p1[2 * x + 1]) + 0x20002u;
        u[x] = static_cast<uint8_t>((sum >> 2) & 0xFF);
        v[x] = static_cast<uint8_t>((sum >> 18) & 0xFF);
      }
    }
  }

  // The buffer gets a copy of every row that changed after the frame it holds.
  out.fit(frame_bytes());
  uint8_t* to = out.planes.data();
  for (int y = 0; y < out_h_; ++y) {
    if (changed_at_[y] > out.held) std::memcpy(to + y * w, luma + y * w, w);
  }
  const size_t chroma = w * out_h_;
  const size_t quarter = w / 2 * (out_h_ / 2);
  for (int j = 0; j < out_h_ / 2; ++j) {
    if (changed_at_[2 * j] <= out.held && changed_at_[2 * j + 1] <= out.held) continue;
    const size_t at = j * (w / 2);
    std::memcpy(to + chroma + at, cb + at, w / 2);
    std::memcpy(to + chroma + quarter + at, cr + at, w / 2);
  }
  out.held = frame;
}

void remove_partial_video() {
  const char* name = g_partial.exchange(nullptr);
  if (name) unlink(name);
}

void PlaneSplitter::setup(int w, int h) {
  w_ = std::max(w, 0);
  h_ = std::max(h, 0);
  last_.assign(frame_bytes(), 0);
  planes_.assign(frame_bytes(), 0);
  changed_at_.assign(static_cast<size_t>(h_), 0);
  count_ = 0;
}

void PlaneSplitter::split(const uint8_t* rgb, YuvScaler::Frame& out) {
  const int64_t frame = count_++;
  const size_t w = static_cast<size_t>(w_), row_bytes = w * 3, plane = w * h_;
  for (int y = 0; y < h_; ++y) {
    const uint8_t* s = rgb + y * row_bytes;
    uint8_t* l = &last_[y * row_bytes];
    if (frame > 0 && std::memcmp(s, l, row_bytes) == 0) continue;
    std::memcpy(l, s, row_bytes);
    changed_at_[y] = frame;
    uint8_t* g = &planes_[y * w];
    uint8_t* b = g + plane;
    uint8_t* r = b + plane;
    // (The row above holds this picture's row already, changed or not.)
    if (y > 0 && std::memcmp(s, s - row_bytes, row_bytes) == 0) {
      std::memcpy(g, g - w, w);
      std::memcpy(b, b - w, w);
      std::memcpy(r, r - w, w);
      continue;
    }
    for (size_t x = 0; x < w; ++x) {
      r[x] = s[3 * x];
      g[x] = s[3 * x + 1];
      b[x] = s[3 * x + 2];
    }
  }
  out.fit(frame_bytes());
  for (int y = 0; y < h_; ++y) {
    if (changed_at_[y] <= out.held) continue;
    for (int p = 0; p < 3; ++p) {
      const size_t at = p * plane + y * w;
      std::memcpy(&out.planes[at], &planes_[at], w);
    }
  }
  out.held = frame;
}

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    fs::path dir = colon == 0 || rest.empty() ? fs::path(".") : fs::path(rest.substr(0, colon));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest = rest.substr(colon + 1);
  }
}

bool Child::start(const std::vector<std::string>& args) {
  // (Close-on-exec, so that no other child keeps these pipes open and its reader waiting;
  // the copies made for this child below are its own.)
  int fds[2][2] = {{-1, -1}, {-1, -1}};
  if (pipe2(fds[0], O_CLOEXEC) != 0) return false;
  if (pipe2(fds[1], O_CLOEXEC) != 0) {
    close(fds[0][0]);
    close(fds[0][1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0][0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1][0], 3);
  // Keep stdout free for the capture's own output (--hash, --raw -).
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A process group of its own, so that Ctrl+C at the terminal reaches only us: the run
  // then stops at the next frame and the child finishes the file with what it was given.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 2; ++i) {
    close(fds[i][0]);
    if (rc != 0) {
      close(fds[i][1]);
      continue;
    }
    in_[i] = fds[i][1];
#ifdef F_SETPIPE_SZ
    // Larger pipes than the default 64 KB: whole frames go through in far fewer turns
    // between the two processes, and the sound can run seconds ahead of the pictures
    // that the encoder still holds. (Not having them only costs time.)
    fcntl(in_[i], F_SETPIPE_SZ, 1 << 20);
    const int bytes = fcntl(in_[i], F_GETPIPE_SZ);
    if (i == 0 && bytes > 0) pipe_bytes_ = static_cast<size_t>(bytes);
#endif
  }
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool Child::write(const void* data, size_t size, int input) {
  const int fd = input == 0 || input == 1 ? in_[input] : -1;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && fd >= 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return fd >= 0;
}

bool Child::give(const void* data, size_t size) {
#ifdef SPLICE_F_GIFT
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && in_[0] >= 0 && splice_) {
    iovec part{const_cast<uint8_t*>(p), size};
    ssize_t n = vmsplice(in_[0], &part, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
      splice_ = false;  // not for this kind of file: copy the rest
      break;
    }
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return size == 0 ? in_[0] >= 0 : write(p, size);
#else
  return write(data, size);
#endif
}

bool Child::finish() {
  for (int& fd : in_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (pid_ < 0) return done_ok_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  done_ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return done_ok_;
}

VideoOut::VideoOut(VideoSettings settings)
    : settings_(std::move(settings)), resampler_(opl2::kNativeRate, kVideoSoundRate) {}

VideoOut::~VideoOut() {
  sender_.stop();
  ffmpeg_.finish();
  g_partial = nullptr;
  if (!done_ && partial_ != target_) {
    std::error_code error;
    fs::remove(partial_, error);
  }
}

bool VideoOut::open() {
  const char* program = settings_.program.c_str();
  // (WebM takes no H.264, so it is not offered.)
  const std::string ext = lower_extension(settings_.path);
  if (settings_.lossless) {
    if (ext != ".mkv") {
      std::fprintf(stderr, "%s: --lossless wants a .mkv file, not '%s'\n", program,
                   settings_.path.c_str());
      return false;
    }
    sound_codec_ = {"-c:a", "flac"};
  } else if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
    // (ffmpeg's fast AAC coder takes a quarter of the default one's time; 192 kb/s for one
    // channel leaves it plenty.)
    sound_codec_ = {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k"};
    mp4_ = true;
  } else if (ext == ".mkv") {
    sound_codec_ = {"-c:a", "libopus", "-b:a", "160k"};
  } else {
    std::fprintf(stderr, "%s: --video wants a .mp4 (AAC) or .mkv (Opus) file, not '%s'\n", program,
                 settings_.path.c_str());
    return false;
  }
  // A regular file (or none yet) is written beside itself and renamed into place at the end;
  // anything else (a device, a pipe) is written as it is.
  std::error_code error;
  target_ = fs::weakly_canonical(fs::absolute(settings_.path, error), error);
  if (error) target_ = settings_.path;
  partial_ = target_;
  const fs::file_status status = fs::status(target_, error);
  if (!fs::exists(status) || fs::is_regular_file(status)) {
    const fs::path name = partial_.filename();
    std::string hidden = ".";
    hidden += name.stem().string();
    hidden += ".partial-";
    hidden += std::to_string(getpid());
    hidden += name.extension().string();
    partial_.replace_filename(hidden);
    // The folder must take a new file; if it does not, the file is written in place.
    const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      partial_ = target_;
    } else {
      close(fd);
      g_partial = partial_.c_str();
    }
  }
  return true;
}

// The archive keeps the chip's samples as they are; the sharing copy has them resampled to
// the rate both AAC and Opus are at home with.
void VideoOut::sound(const std::vector<int16_t>& samples) {
  if (settings_.lossless) {
    send_sound(samples);
    return;
  }
  resampled_.clear();
  resampler_.process(samples.data(), samples.size(), resampled_);
  send_sound(resampled_);
}

void VideoOut::send_sound(const std::vector<int16_t>& samples) {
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
    std::fprintf(stderr, "%s: ffmpeg stopped taking the sound\n", settings_.program.c_str());
    sound_failed_ = true;
  }
}

bool VideoOut::frame(const pc::Picture& picture, Rate rate) {
  if (!started_ && !start(picture, rate)) return false;
  return feed(picture);
}

bool VideoOut::finish() {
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
  if (!ffmpeg_.finish() || failed_ || sound_failed_) {
    std::fprintf(stderr, "%s: ffmpeg failed to write %s\n", program, settings_.path.c_str());
    return false;
  }
  std::error_code error;
  g_partial = nullptr;
  if (partial_ != target_) fs::rename(partial_, target_, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot put the video in its place as %s (%s)\n", program,
                 settings_.path.c_str(), error.message().c_str());
    return false;
  }
  done_ = true;
  return true;
}

std::vector<std::string> VideoOut::encoder() const {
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

bool VideoOut::start(const pc::Picture& first, Rate rate) {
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
  args.push_back(partial_.string());
  if (!ffmpeg_.start(args)) {
    std::fprintf(stderr, "%s: cannot start ffmpeg\n", settings_.program.c_str());
    failed_ = true;
    return false;
  }
  sender_.start(ffmpeg_, settings_.lossless ? planes_.frame_bytes() : yuv_.frame_bytes());
  std::vector<int16_t> early;
  early.swap(early_);
  send_sound(early);
  return true;
}

bool VideoOut::feed(const pc::Picture& picture) {
  const uint8_t* rgb = picture.rgb.data();
  const size_t rgb_bytes = static_cast<size_t>(width_) * height_ * 3;
  if (picture.width != width_ || picture.height != height_) {
    // The intro keeps one mode; a frame of another size is shown black at the same size.
    black_.assign(rgb_bytes, 0);
    rgb = black_.data();
  }
  YuvScaler::Frame& out = sender_.next();
  if (settings_.lossless) {
    planes_.split(rgb, out);
  } else {
    yuv_.scale(rgb, out);
  }
  sender_.send();
  failed_ |= sender_.failed();
  if (failed_) {
    std::fprintf(stderr, "%s: ffmpeg stopped taking pictures\n", settings_.program.c_str());
  }
  return !failed_;
}

void FrameSender::start(Child& child, size_t frame_bytes) {
  stop();
  child_ = &child;
  // Enough buffers that the oldest is out of the pipe by the time it is wanted again.
  const size_t n = child.pipe_bytes() / std::max<size_t>(frame_bytes, 1) + 3;
  ring_.assign(n, {});
  ends_.assign(n, 0);
  queued_ = given_ = bytes_ = 0;
  stopping_ = failed_ = false;
  thread_ = std::thread([this] { run(); });
}

YuvScaler::Frame& FrameSender::next() {
  const size_t i = queued_ % ring_.size();
  std::unique_lock lock(mutex_);
  // Free once handed over, and followed by more than the pipe holds (or the child is gone).
  changed_.wait(lock, [&] {
    return failed_ || (given_ + ring_.size() > queued_ &&
                       (queued_ < ring_.size() || bytes_ >= ends_[i] + child_->pipe_bytes()));
  });
  return ring_[i];
}

void FrameSender::send() {
  {
    std::lock_guard lock(mutex_);
    ++queued_;
  }
  changed_.notify_all();
}

void FrameSender::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || given_ < queued_; });
    if (given_ == queued_) return;  // stopping, and all is handed over
    const size_t i = given_ % ring_.size();
    const std::vector<uint8_t>& bytes = ring_[i].planes;
    lock.unlock();
    const bool ok = child_->give(bytes.data(), bytes.size());
    lock.lock();
    failed_ |= !ok;
    bytes_ += bytes.size();
    ends_[i] = bytes_;
    ++given_;
    changed_.notify_all();
  }
}

bool FrameSender::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

bool FrameSender::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace host
