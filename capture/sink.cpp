// What every sink shares (see sink.h).
#include "capture/sink.h"

#include <cstdio>

#include "capture/options.h"

namespace capture {

bool Sink::say(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  return false;
}

bool Sink::prepare(host::OutputFile& file) const {
  return file.prepare(destination_.path) || say(file.error());
}

}  // namespace capture
