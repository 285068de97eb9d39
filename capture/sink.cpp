// What every sink shares (see sink.h).
#include "capture/sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/options.h"

namespace capture {

bool Sink::say(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return false;
}

std::string Sink::because(int error) {
  return error ? std::string(" (") + std::strerror(error) + ")" : "";
}

bool FileSink::open() {
  if (!file_.prepare(destination().path)) return say(file_.error());
  errno = 0;
  if (open_file(file_.write_path())) return true;
  const int error = errno;
  file_.discard();
  // (Broken off by a signal, while it waited for a FIFO's reader: the program says so.)
  if (error == EINTR) return false;
  return say("cannot write " + destination().path + because(error));
}

bool FileSink::finish(const RunEnd&) {
  errno = 0;
  return close_file() || say(failure() + because(close_error()));
}

bool FileSink::commit() {
  return file_.commit() || say(file_.error());
}

void FileSink::discard() {
  close_file();
  file_.discard();
}

}  // namespace capture
