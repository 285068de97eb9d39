#include "capture/video.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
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

// For stop_video_writer(): the ffmpeg that is running (-1: none).
std::atomic<pid_t> g_ffmpeg{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Set by video_interrupt().
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How often a wait on the child looks at it, and how long it may do nothing.
constexpr int kTickMs = 100;
constexpr int kStallMs = 1000;
// How long a write may still take once video_interrupt() was called.
constexpr int64_t kInterruptNs = 1'000'000'000;

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The processor time a process has used so far, in clock ticks; -1 if it cannot be read.
int64_t cpu_ticks(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  // After the name in parentheses (which may hold anything): the state, then fields 4 to 13,
  // then the user and the system time.
  const char* p = std::strrchr(text, ')');
  if (!p) return -1;
  long long user = 0, system = 0;
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user,
                  &system) != 2) {
    return -1;
  }
  return user + system;
}

// The program `name` as PATH finds it, as the shell would; empty if it is not there.
std::string program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    fs::path dir = colon == 0 || rest.empty() ? fs::path(".") : fs::path(rest.substr(0, colon));
    const fs::path at = dir / name;
    struct stat st {};
    if (access(at.c_str(), X_OK) == 0 && stat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return at.string();
    }
    if (colon == std::string_view::npos) return "";
    rest = rest.substr(colon + 1);
  }
}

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

void stop_video_writer() {
  const pid_t pid = g_ffmpeg.exchange(-1);
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void video_interrupt() {
  g_interrupt = true;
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
  return !program_path(name).empty();
}

namespace {

// In the child, between fork() and exec: only calls that are safe there. `from` descriptors
// become `to` (-1: none); the child then runs `path`, or tells `report` why it could not.
[[noreturn]] void run_child(pid_t parent, const int (&from)[4], const int (&to)[4], int report,
                            const char* path, char* const* argv, const sigset_t& mask) {
  // A process group of its own, so that Ctrl+C at the terminal reaches only us: the run then
  // stops at the next frame and the child finishes the file with what it was given.
  setpgid(0, 0);
  // Killed when we end, whatever way we end (and at once if that was already so). (Strictly:
  // when the thread that started it ends; that is the main thread, which feeds the frames.)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // (Moved out of the way first, so that no descriptor is overwritten before it is copied.)
  report = fcntl(report, F_DUPFD_CLOEXEC, 10);
  int high[4];
  for (int i = 0; i < 4; ++i) high[i] = from[i] < 0 ? -1 : fcntl(from[i], F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 4; ++i) {
    if (high[i] >= 0) dup2(high[i], to[i]);
  }
  // Our handlers are not the child's; what we ignore, it ignores too (a full disk or a reader
  // that went away are then errors that it reports).
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) != 0) continue;
    if (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      sigaction(sig, &action, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execve(path, argv, environ);
  const int error = errno;
  const ssize_t written = ::write(report, &error, sizeof error);
  (void)written;
  _exit(127);
}

// "it was ended by signal 15 (Terminated)"
std::string killed_by(int sig) {
  const char* name = strsignal(sig);
  return "it was ended by signal " + std::to_string(sig) +
         (name ? std::string(" (") + name + ")" : "");
}

}  // namespace

Child::~Child() {
  if (pid_ > 0 && !done_ok_) kill();
  finish();
}

bool Child::start(const std::vector<std::string>& args, int output) {
  const std::string path = args.empty() ? "" : program_path(args[0]);
  if (path.empty()) {
    give_up("it is not in PATH");
    return false;
  }
  // (Close-on-exec, so that no other child keeps these pipes open and its reader waiting;
  // the copies made for this child are its own.)
  int fds[2][2] = {{-1, -1}, {-1, -1}};
  int report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* pair : {fds[0], fds[1], report}) {
      for (int i = 0; i < 2; ++i) {
        if (pair[i] >= 0) close(pair[i]);
        pair[i] = -1;
      }
    }
  };
  if (pipe2(fds[0], O_CLOEXEC) != 0 || pipe2(fds[1], O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    give_up(std::string("no pipe for it (") + std::strerror(errno) + ")");
    close_all();
    return false;
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Keep stdout free for the capture's own output (--hash, --raw -).
  const int from[4] = {fds[0][0], fds[1][0], STDERR_FILENO, output};
  const int to[4] = {STDIN_FILENO, 3, STDOUT_FILENO, 4};
  // No signal handler of ours runs in the child before it has its own; a signal that comes
  // meanwhile waits for this thread.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) run_child(parent, from, to, report[1], path.c_str(), argv.data(), mask);
  if (pid > 0) {
    setpgid(pid, pid);  // (as the child does: whichever comes first)
    pid_ = pid;
    g_ffmpeg = pid;
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (pid < 0) {
    give_up(std::string("it could not be started (") + std::strerror(errno) + ")");
    close_all();
    return false;
  }
  close(report[1]);
  report[1] = -1;
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  for (int i = 0; i < 2; ++i) {
    close(fds[i][0]);
    fds[i][0] = -1;
  }
  if (n > 0) {
    close_all();
    finish();
    why_.clear();
    give_up(std::string("it could not be started (") + std::strerror(error) + ")");
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    in_[i] = fds[i][1];
    fds[i][1] = -1;
  }
  close_all();  // (the report pipe)
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  for (int i = 0; i < 2; ++i) {
    // Writes wait here, where the child is watched, never in the system.
    fcntl(in_[i], F_SETFL, fcntl(in_[i], F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    // Larger pipes than the default 64 KB: whole frames go through in far fewer turns
    // between the two processes, and the sound can run seconds ahead of the pictures
    // that the encoder still holds. (Not having them only costs time.)
    fcntl(in_[i], F_SETPIPE_SZ, 1 << 20);
    const int bytes = fcntl(in_[i], F_GETPIPE_SZ);
    if (i == 0 && bytes > 0) pipe_bytes_ = static_cast<size_t>(bytes);
#endif
  }
  return true;
}

template <typename Attempt>
Child::Pushed Child::push(int fd, const uint8_t*& p, size_t& size, Attempt attempt) {
  while (size > 0 && fd >= 0) {
    const ssize_t n = attempt(fd, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd)) return Pushed::kStopped;
    } else if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
      return Pushed::kUnsupported;
    } else {
      stopped_reading(n < 0 ? errno : EPIPE);
      return Pushed::kStopped;
    }
  }
  return fd >= 0 ? Pushed::kAll : Pushed::kStopped;
}

bool Child::write(const void* data, size_t size, int input) {
  const int fd = input == 0 || input == 1 ? in_[input] : -1;
  const auto* p = static_cast<const uint8_t*>(data);
  const auto copy = [](int to, const uint8_t* from, size_t n) { return ::write(to, from, n); };
  const Pushed pushed = push(fd, p, size, copy);
  if (pushed == Pushed::kUnsupported) stopped_reading(errno);
  return pushed == Pushed::kAll;
}

bool Child::give(const void* data, size_t size) {
#ifdef SPLICE_F_GIFT
  const auto* p = static_cast<const uint8_t*>(data);
  if (splice_) {
    const auto gift = [](int to, const uint8_t* from, size_t n) {
      iovec part{const_cast<uint8_t*>(from), n};
      return vmsplice(to, &part, 1, SPLICE_F_NONBLOCK);
    };
    const Pushed pushed = push(in_[0], p, size, gift);
    if (pushed != Pushed::kUnsupported) return pushed == Pushed::kAll;
    splice_ = false;  // not for this kind of file: copy the rest
  }
  return write(p, size);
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
  // Until it has ended, or it gave up and was killed (and then ends at once).
  if (!wait_for(-1)) {
    siginfo_t info{};
    while (waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  // (It is no longer for stop_video_writer() once it has ended: its number may be another
  // process's once it is reaped.)
  g_ffmpeg = -1;
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  const bool exited = reaped > 0 && WIFEXITED(status);
  std::lock_guard lock(mutex_);
  done_ok_ = why_.empty() && exited && WEXITSTATUS(status) == 0;
  if (!done_ok_ && why_.empty()) {
    why_ = exited ? "it ended with exit code " + std::to_string(WEXITSTATUS(status))
           : reaped > 0 && WIFSIGNALED(status) ? killed_by(WTERMSIG(status))
                                               : "it ended";
  }
  return done_ok_;
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::string Child::why() {
  std::lock_guard lock(mutex_);
  return why_;
}

void Child::give_up(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (why_.empty()) why_ = why;
  }
  kill();
}

bool Child::ended(std::string* why) {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (why) *why = "it ended";
    return errno != EINTR;
  }
  if (info.si_pid != pid_) return false;
  if (why) {
    *why = info.si_code == CLD_EXITED ? "it ended with exit code " + std::to_string(info.si_status)
                                      : killed_by(info.si_status);
  }
  return true;
}

void Child::stopped_reading(int error) {
  // Mostly because it has ended: then that is the reason given.
  std::string why;
  for (int i = 0; i < 3 && !ended(&why); ++i) {
    pollfd fd = {pidfd_, POLLIN, 0};
    poll(&fd, 1, kTickMs);
  }
  if (why.empty()) {
    why = error == EPIPE ? "it stopped reading its input"
                         : std::string("its input failed (") + std::strerror(error) + ")";
  }
  give_up(why);
}

bool Child::output_waits() const {
  if (output_pipe_ < 0) return false;
  int queued = 0;
  const int size = fcntl(output_pipe_, F_GETPIPE_SZ);
  return ioctl(output_pipe_, FIONREAD, &queued) == 0 && size > 0 && queued >= size / 2;
}

bool Child::wait_for(int fd) {
  int64_t ticks = cpu_ticks(pid_);
  // Looks in a row at which it had done nothing. (Counted, not timed, so that a run that was
  // stopped for a while, SIGSTOP or a debugger, does not take that time for the child's.)
  int idle = 0;
  while (true) {
    if (!why().empty()) return false;  // (given up on by the other thread)
    const bool interrupted = g_interrupt;
    if (interrupted) {
      int64_t none = 0;
      interrupted_at_.compare_exchange_strong(none, now_ns());
      if (now_ns() - interrupted_at_ > kInterruptNs) {
        give_up(fd >= 0 ? "the run was stopped by a signal and it did not take the rest in time"
                        : "the run was stopped by a signal and it did not finish in time");
        return false;
      }
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {pidfd_, POLLIN, 0}};
    const int ready = poll(fds, 2, kTickMs);
    if (ready < 0 && errno != EINTR) {
      give_up(std::string("it could not be watched (") + std::strerror(errno) + ")");
      return false;
    }
    if (fd >= 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      stopped_reading(EPIPE);
      return false;
    }
    if (fd >= 0 && (fds[0].revents & POLLOUT) != 0) return true;
    std::string why;
    if (ended(&why)) {
      if (fd < 0) return true;
      give_up(why);
      return false;
    }
    if (ready != 0) continue;
    // Working, or waiting for the reader of what it writes (until a signal asks for an end).
    const int64_t now_ticks = cpu_ticks(pid_);
    if (now_ticks < 0 || now_ticks != ticks || (!interrupted && output_waits())) {
      ticks = now_ticks;
      idle = 0;
    } else if (++idle * kTickMs >= kStallMs) {
      give_up("it did nothing for a second: it took no input and used no processor time");
      return false;
    }
  }
}

VideoOut::VideoOut(VideoSettings settings)
    : settings_(std::move(settings)), resampler_(opl2::kNativeRate, kVideoSoundRate) {}

VideoOut::~VideoOut() {
  // Not finished: ffmpeg is stopped before anything else, then the file it wrote is removed.
  if (!done_) ffmpeg_.kill();
  sender_.stop();
  ffmpeg_.finish();
  if (fifo_fd_ >= 0) close(fifo_fd_);
  if (!done_) output_.discard();
}

bool VideoOut::open() {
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
  if (!output_.prepare(settings_.path)) {
    std::fprintf(stderr, "%s: %s\n", program, output_.error().c_str());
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
    std::fprintf(stderr, "%s: ffmpeg stopped taking the sound (%s)\n", settings_.program.c_str(),
                 ffmpeg_.why().c_str());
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
  const bool ended_well = ffmpeg_.finish() && !failed_ && !sound_failed_;
  if (!ended_well || made_empty()) {
    const std::string why = ended_well ? "it ended well but left the file empty" : ffmpeg_.why();
    std::fprintf(stderr, "%s: ffmpeg failed to write %s%s%s%s\n", program, settings_.path.c_str(),
                 why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
    return false;
  }
  if (fifo_fd_ >= 0) close(fifo_fd_);
  fifo_fd_ = -1;
  if (!output_.commit()) {
    std::fprintf(stderr, "%s: %s\n", program, output_.error().c_str());
    return false;
  }
  done_ = true;
  return true;
}

bool VideoOut::made_empty() const {
  struct stat st {};
  return !fifo_ && stat(output_.write_path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == 0;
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
  // A FIFO is opened here, once there is something to write into it, and handed over open:
  // ffmpeg is then never held up opening it, and only a reader that stops reading holds
  // it up. (This waits for a reader, as long as no signal asks for an end.)
  if (fifo_) {
    while ((fifo_fd_ = ::open(output_.target().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           (errno == ENXIO || errno == EINTR) && !g_interrupt) {
      usleep(kTickMs * 1000 / 2);
    }
    if (fifo_fd_ < 0) {
      const int error = errno;
      std::fprintf(
          stderr, "%s: cannot write %s (%s)\n", settings_.program.c_str(), settings_.path.c_str(),
          error == ENXIO ? "no reader came before the run was stopped" : std::strerror(error));
      failed_ = true;
      return false;
    }
    fcntl(fifo_fd_, F_SETFL, fcntl(fifo_fd_, F_GETFL) & ~O_NONBLOCK);
    ffmpeg_.watch_output(fifo_fd_);
  }
  // The kind of file as the name given says, whatever the name it is written under.
  args.insert(args.end(), {"-f", muxer_, fifo_ ? "pipe:4" : output_.write_path().string()});
  if (!ffmpeg_.start(args, fifo_fd_)) {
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
    std::fprintf(stderr, "%s: ffmpeg stopped taking pictures (%s)\n", settings_.program.c_str(),
                 ffmpeg_.why().c_str());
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
  // Signals are the main thread's alone (the new thread takes the mask of the one that starts
  // it): a stop signal's handler then never runs beside another one, nor beside the run that it
  // stops.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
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
