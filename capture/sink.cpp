// What every sink shares (see sink.h).
#include "capture/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/options.h"
#include "capture/video/encoder_process.h"

namespace capture {

bool Sink::report_failure(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return false;
}

std::string Sink::error_reason(int error) {
  return error ? std::string(" (") + std::strerror(error) + ")" : "";
}

namespace {

// A FIFO's reader, waited for (while no signal asks for an end) by opening the FIFO without
// waiting, again and again; the open end is held until the writer has its own, so that the
// reader never sees the writer go. -1 (errno set) if none came; -2 for anything else.
int wait_for_reader(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return -2;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || (errno != ENXIO && errno != EINTR)) return fd;
    if (EncoderProcess::interrupted()) {
      errno = EINTR;
      return -1;
    }
    usleep(10000);
  }
}

}  // namespace

bool FileSink::open() {
  if (!file_.prepare(destination().path)) return report_failure(file_.error());
  const int reader = file_.in_place() ? wait_for_reader(file_.write_path()) : -2;
  errno = reader == -1 ? errno : 0;
  const bool opened = reader != -1 && open_file(file_.write_path());
  const int error = errno;
  if (reader >= 0) close(reader);
  if (opened) return true;
  file_.discard();
  // (Broken off by a signal, while it waited for a FIFO's reader: the program says so.)
  if (error == EINTR) return false;
  return report_failure("cannot write " + destination().path + error_reason(error));
}

bool FileSink::finish(const RunEnd&) {
  errno = 0;
  return close_file() || report_failure(failure() + error_reason(close_error()));
}

bool FileSink::commit() {
  return file_.commit() || report_failure(file_.error());
}

void FileSink::discard() {
  close_file();
  file_.discard();
}

}  // namespace capture
