// What every sink shares (see sink.h).
#include "capture/sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/options.h"

namespace capture {

bool Sink::report_failure(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return false;
}

std::string Sink::error_reason(int error) {
  return error ? std::string(" (") + std::strerror(error) + ")" : "";
}

bool FileSink::open() {
  if (!file_.prepare(destination().path)) return report_failure(file_.error());
  errno = 0;
  if (open_file(file_.write_path())) return true;
  const int error = errno;
  file_.discard();
  return report_failure("cannot write " + destination().path + error_reason(error));
}

bool FileSink::finish(const RunEnd&) {
  errno = 0;
  if (!close_file()) return report_failure(failure() + error_reason(close_error()));
  return file_.commit() || report_failure(file_.error());
}

void FileSink::discard() {
  close_file();
  file_.discard();
}

}  // namespace capture
