/*
 * Makes a video file by running ffmpeg twice. The first picture starts an encoder that takes raw
 * RGB frames through a pipe and writes a picture-only file in a temporary folder, while the sound
 * is resampled into a WAV file beside it. Finishing closes both and runs a second ffmpeg that
 * joins them into the output file, copying the pictures and encoding the sound. The folder must be
 * opened before any sound or frame arrives, and the destructor removes it.
 */
#include "host/video.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr int kVideoSoundRate = 48000;

}  // namespace

// Walks PATH as a shell does, where an empty entry means the current directory: "/a::/b" tries /a,
// then ".", then /b.
bool find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    fs::path dir = colon == 0 || rest.empty() ? fs::path(".") : fs::path(rest.substr(0, colon));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    // Tested after the lookup, so that the last entry, which has no colon behind it, is tried too.
    if (colon == std::string_view::npos) return false;
    rest = rest.substr(colon + 1);
  }
}

// Spawns args[0], looked up in PATH, with stdin on a new pipe when feed is set and on /dev/null
// otherwise. After success the caller must call finish(), which reaps the process.
bool Child::start(const std::vector<std::string>& args, bool feed) {
  int fds[2] = {-1, -1};
  if (feed && pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child must not keep the write end of its own stdin, or it would never see end of file
    // once we close ours.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Keep stdout free for the capture's own output (--hash, --raw -).
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call; the null after them ends the
  // list.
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
  if (feed) {
    // The read end belongs to the child alone now. With our copy closed, a write after the child
    // has exited fails instead of filling a pipe that nobody reads.
    close(fds[0]);
    if (rc == 0) {
      in_ = fds[1];
    } else {
      close(fds[1]);
    }
  }
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

// Blocks until the child has taken all the bytes, as a pipe may accept only part of a large
// picture at once. Without an open pipe it returns false, even for a size of zero.
bool Child::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && in_ >= 0) {
    ssize_t n = ::write(in_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return in_ >= 0;
}

// Closing the pipe comes first: it is the end of file that lets the child complete its work, and
// waiting before it could hang forever. Later calls find no process and return the stored result.
bool Child::finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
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
  // The encoder writes into the temporary folder, so it has to end before the folder is removed.
  video_.finish();
  if (!temp_.empty()) {
    std::error_code error;
    fs::remove_all(temp_, error);
  }
}

bool VideoOut::open() {
  const char* program = settings_.program.c_str();
  // (WebM takes no H.264, so it is not offered.)
  std::string ext = fs::path(settings_.path).extension().string();
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
    audio_codec_ = {"-c:a", "aac", "-b:a", "192k"};
    mp4_ = true;
  } else if (ext == ".mkv") {
    audio_codec_ = {"-c:a", "libopus", "-b:a", "160k"};
  } else {
    std::fprintf(stderr, "%s: --video wants a .mp4 (AAC) or .mkv (Opus) file, not '%s'\n", program,
                 settings_.path.c_str());
    return false;
  }
  std::error_code error;
  temp_ = fs::temp_directory_path(error) / ("intro-capture-" + std::to_string(getpid()));
  fs::create_directories(temp_, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot make the folder %s\n", program, temp_.c_str());
    // An empty path tells the destructor that there is nothing to remove.
    temp_.clear();
    return false;
  }
  if (!wav_.open(temp_ / "sound.wav", kVideoSoundRate)) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, (temp_ / "sound.wav").c_str());
    return false;
  }
  return true;
}

// The sound at the chip's rate, resampled to the rate both AAC and Opus are at home with.
void VideoOut::sound(const std::vector<int16_t>& samples) {
  resampled_.clear();
  resampler_.process(samples.data(), samples.size(), resampled_);
  wav_.write(resampled_);
}

bool VideoOut::frame(const pc::Picture& picture, Rate rate) {
  if (!started_ && !start(picture, rate)) return false;
  return feed(picture);
}

bool VideoOut::finish() {
  const char* program = settings_.program.c_str();
  resampled_.clear();
  // Fetches the samples the resampler still holds back, so this must come before the WAV file is
  // closed.
  resampler_.flush(resampled_);
  wav_.write(resampled_);
  bool ok = wav_.close();
  if (!started_) {
    std::fprintf(stderr, "%s: no frames were captured, so no video was made\n", program);
    return false;
  }
  // The encoder is finished even when a write has failed before, so that its process is reaped.
  // Only after this is video.mp4 complete enough to be read below.
  if (!video_.finish() || failed_) {
    std::fprintf(stderr, "%s: ffmpeg failed while encoding the pictures\n", program);
    return false;
  }
  std::vector<std::string> args = {"ffmpeg",    "-hide_banner",
                                   "-loglevel", "error",
                                   "-nostdin",  "-y",
                                   "-i",        (temp_ / "video.mp4").string(),
                                   "-i",        (temp_ / "sound.wav").string(),
                                   "-map",      "0:v:0",
                                   "-map",      "1:a:0",
                                   "-c:v",      "copy"};
  args.insert(args.end(), audio_codec_.begin(), audio_codec_.end());
  // Moves the index to the front of the file, so that playback can begin before all of it has
  // loaded.
  if (mp4_) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(settings_.path);
  Child mux;
  if (!ok || !mux.start(args, false) || !mux.finish()) {
    std::fprintf(stderr, "%s: ffmpeg failed to write %s\n", program, settings_.path.c_str());
    return false;
  }
  return true;
}

bool VideoOut::start(const pc::Picture& first, Rate rate) {
  // Set before anything can fail, so ffmpeg is started at most once. After a failed start, later
  // frames go straight to feed(), where the write fails for lack of a pipe.
  started_ = true;
  width_ = first.width;
  height_ = first.height;
  // Sharp scaling: nearest neighbour up to whole multiples at least the target size, then
  // a smooth (area) scale down to it, so every source row keeps an even height.
  int kx = (settings_.width + width_ - 1) / width_;
  int ky = (settings_.height + height_ - 1) / height_;
  std::string filter = "scale=" + std::to_string(width_ * kx) + ":" + std::to_string(height_ * ky) +
                       ":flags=neighbor,scale=" + std::to_string(settings_.width) + ":" +
                       std::to_string(settings_.height) + ":flags=area,setsar=1";
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgb24",
                                   "-s",
                                   std::to_string(width_) + "x" + std::to_string(height_),
                                   "-framerate",
                                   rate.text(),
                                   "-i",
                                   "pipe:0",
                                   "-vf",
                                   filter,
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "medium",
                                   "-crf",
                                   "16",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-r",
                                   rate.text(),
                                   (temp_ / "video.mp4").string()};
  if (!video_.start(args, true)) {
    std::fprintf(stderr, "%s: cannot start ffmpeg\n", settings_.program.c_str());
    failed_ = true;
    return false;
  }
  return true;
}

bool VideoOut::feed(const pc::Picture& picture) {
  if (picture.width != width_ || picture.height != height_) {
    // The intro keeps one mode; a frame of another size is shown black at the same size.
    std::vector<uint8_t> black(static_cast<size_t>(width_) * height_ * 3, 0);
    // A failure sticks: one short frame would shift all the raw data after it, so finish() reports
    // the whole video as failed.
    failed_ |= !video_.write(black.data(), black.size());
  } else {
    failed_ |= !video_.write(picture.rgb.data(), picture.rgb.size());
  }
  if (failed_)
    std::fprintf(stderr, "%s: ffmpeg stopped taking pictures\n", settings_.program.c_str());
  return !failed_;
}

}  // namespace host
