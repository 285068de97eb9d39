// What every sink shares (see sink.h).
#include "capture/sink.h"

#include <cstdio>

#include "capture/options.h"

namespace capture {

bool Sink::say(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return false;
}

bool FileSink::open() {
  if (!file_.prepare(destination().path)) return say(file_.error());
  if (open_file(file_.write_path())) return true;
  // prepare() may already have made an empty file, which a refused output must not leave.
  file_.discard();
  return say("cannot write " + destination().path);
}

bool FileSink::finish(const RunEnd&) {
  // Closing comes before the rename, so a file whose last buffered bytes failed never replaces the
  // old one.
  if (!close_file()) return say(failure());
  return file_.commit() || say(file_.error());
}

void FileSink::discard() {
  close_file();
  file_.discard();
}

}  // namespace capture
