// The encoder's child process and its inputs: started, fed, ended (see encoder_process.h; its
// watch while it works is in encoder_process_watch.cpp).
#include "capture/video/encoder_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "capture/video/program_path.h"

extern char** environ;

namespace capture {

namespace {

// For kill_running(): the child that is running (-1: none).
std::atomic<pid_t> g_child{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The pipes made for a child: its two inputs, and the one on which it tells why it could not
// run its program. Every end still held is closed with it.
struct Pipes {
  int input[2][2] = {{-1, -1}, {-1, -1}};
  int report[2] = {-1, -1};

  Pipes() = default;
  Pipes(const Pipes&) = delete;
  Pipes& operator=(const Pipes&) = delete;
  ~Pipes() { close_all(); }

  // (Close-on-exec, so that no other child keeps these pipes open and its reader waiting; the
  // copies made for this child are its own.) False, with errno, if one cannot be made.
  bool make() {
    return pipe2(input[0], O_CLOEXEC) == 0 && pipe2(input[1], O_CLOEXEC) == 0 &&
           pipe2(report, O_CLOEXEC) == 0;
  }
  static void close_end(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void close_all() {
    for (int* pair : {input[0], input[1], report}) {
      for (int i = 0; i < 2; ++i) close_end(pair[i]);
    }
  }
  // Once the child has its copies: the ends that are the child's are closed here, and the
  // error with which its exec failed is read (0: it runs its program).
  int exec_error() {
    close_end(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    for (int i = 0; i < 2; ++i) close_end(input[i][0]);
    return n > 0 ? error : 0;
  }
};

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

void EncoderProcess::kill_running() {
  const pid_t pid = g_child.exchange(-1);
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

EncoderProcess::~EncoderProcess() {
  if (pid_ > 0 && !done_ok_) kill();
  finish();
}

bool EncoderProcess::start(const std::vector<std::string>& args, int output) {
  const std::string path = args.empty() ? "" : program_path(args[0]);
  if (path.empty()) {
    give_up("it is not in PATH");
    return false;
  }
  Pipes pipes;
  if (!pipes.make()) {
    give_up(std::string("no pipe for it (") + std::strerror(errno) + ")");
    return false;
  }
  // Keep stdout free for the capture's own output (--hash, --raw -).
  const int from[4] = {pipes.input[0][0], pipes.input[1][0], STDERR_FILENO, output};
  if (!spawn(path, args, from, pipes.report[1])) {
    give_up(std::string("it could not be started (") + std::strerror(errno) + ")");
    return false;
  }
  if (const int error = pipes.exec_error()) {
    pipes.close_all();
    finish();
    why_.clear();
    give_up(std::string("it could not be started (") + std::strerror(error) + ")");
    return false;
  }
  for (int i = 0; i < 2; ++i) std::swap(in_[i], pipes.input[i][1]);  // (ours now)
  pipes.close_all();                                                 // (the report pipe)
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  tune_inputs();
  return true;
}

bool EncoderProcess::spawn(const std::string& path, const std::vector<std::string>& args,
                           const int (&from)[4], int report) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int to[4] = {STDIN_FILENO, 3, STDOUT_FILENO, 4};
  // No signal handler of ours runs in the child before it has its own; a signal that comes
  // meanwhile waits for this thread.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) run_child(parent, from, to, report, path.c_str(), argv.data(), mask);
  if (pid > 0) {
    setpgid(pid, pid);  // (as the child does: whichever comes first)
    pid_ = pid;
    g_child = pid;
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return pid > 0;
}

void EncoderProcess::tune_inputs() {
  for (int i = 0; i < 2; ++i) {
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
}

template <typename Attempt>
EncoderProcess::Pushed EncoderProcess::push(int fd, const uint8_t*& p, size_t& size,
                                            Attempt attempt) {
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

bool EncoderProcess::write(const void* data, size_t size, int input) {
  const int fd = input == 0 || input == 1 ? in_[input] : -1;
  const auto* p = static_cast<const uint8_t*>(data);
  const auto copy = [](int to, const uint8_t* from, size_t n) { return ::write(to, from, n); };
  const Pushed pushed = push(fd, p, size, copy);
  if (pushed == Pushed::kUnsupported) stopped_reading(errno);
  return pushed == Pushed::kAll;
}

bool EncoderProcess::give(const void* data, size_t size) {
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

bool EncoderProcess::finish() {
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
  // (It is no longer for kill_running() once it has ended: its number may be another
  // process's once it is reaped.)
  g_child = -1;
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

void EncoderProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::string EncoderProcess::why() {
  std::lock_guard lock(mutex_);
  return why_;
}

void EncoderProcess::give_up(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (why_.empty()) why_ = why;
  }
  kill();
}

bool EncoderProcess::ended(std::string* why) {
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

}  // namespace capture
