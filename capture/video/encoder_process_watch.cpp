// The watch on a child while it works: how long a wait on it may go on (see encoder_process.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/video/encoder_process.h"

namespace capture {

namespace {

// Set by EncoderProcess::interrupt_all().
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How often a wait on the child looks at it, and how long it may do nothing.
constexpr int kTickMs = 100;
constexpr int kStallMs = 1000;
// How long a wait may still take once interrupt_all() was called.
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

}  // namespace

void EncoderProcess::interrupt_all() {
  g_interrupt = true;
}

bool EncoderProcess::interrupted() {
  return g_interrupt;
}

void EncoderProcess::stopped_reading(int error) {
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

bool EncoderProcess::output_waits() const {
  if (output_pipe_ < 0) return false;
  int queued = 0;
  const int size = fcntl(output_pipe_, F_GETPIPE_SZ);
  return ioctl(output_pipe_, FIONREAD, &queued) == 0 && size > 0 && queued >= size / 2;
}

bool EncoderProcess::wait_for(int fd) {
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
        if (fd < 0 && ended()) return true;  // (it has only just finished)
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

}  // namespace capture
