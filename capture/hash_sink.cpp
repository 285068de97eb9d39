// --hash: a line per frame on standard output, its number and the XXH3 of its picture.
#include <cerrno>
#include <cstdio>

#include "capture/sink.h"
#include "host/frame_hash.h"

namespace capture {

namespace {

class HashSink : public Sink {
 public:
  HashSink() : Sink({Destination::kStdout, "--hash", ""}) {}

  bool open() override { return true; }
  bool frame(const Frame& f) override {
    return std::fputs(host::hash_line(f.number, f.picture).c_str(), stdout) >= 0 || failed();
  }
  bool finish(const RunEnd&) override { return true; }
  // Their end, once the files are in their places (a failed run commits nothing).
  bool commit() override { return std::fflush(stdout) == 0 || failed(); }
  void discard() override {}

 private:
  static bool failed() {
    return report_failure("cannot write the hash lines" + error_reason(errno));
  }
};

}  // namespace

std::unique_ptr<Sink> make_hash_sink() {
  return std::make_unique<HashSink>();
}

}  // namespace capture
