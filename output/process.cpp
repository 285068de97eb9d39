// A program's start (see process.h).
#include "output/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace output {

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // errno says something only after fcntl has returned -1, so the test for -1 comes first. An
    // open descriptor keeps whatever the caller connected to it.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // (The lowest free descriptor: this one.)
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                              SIGTERM,   SIGUSR1, SIGUSR2, SIGPOLL,   SIGPROF,
                              SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};
  // The C library may work out SIGRTMIN and SIGRTMAX at run time, so this range is appended in a
  // loop.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

}  // namespace output
