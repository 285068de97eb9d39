// The window program's timing log: its lines, and the one line on stderr when it fails.
#include "window/timing_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "demo/demo.h"
#include "output/inputs.h"
#include "window/program.h"

namespace window {

TimingLog::TimingLog() {
  const char* name = std::getenv("INTRO_TIMING_LOG");
  // Without a name file_ stays null: retrace() and key() then do nothing, and close() reports
  // success.
  if (!name || !*name) return;
  name_ = name;
  // The intro reads its font from the current folder.
  output::Inputs font;
  font.add_name(".", FNAME);
  // Checked before out_ prepares anything under that name; main() ends the program on refused().
  if (font.holds(name_)) {
    refused_ = true;
    std::fprintf(stderr, "%s: INTRO_TIMING_LOG=%s is the font the intro reads, %s\n", kProgram,
                 name, FNAME);
    return;
  }
  if (!out_.prepare(name_)) {
    fail("cannot write the timing log " + name_ + out_.reason());
  } else if (!(file_ = std::fopen(out_.write_path().c_str(), "w"))) {
    fail(errno);
  }
}

TimingLog::~TimingLog() {
  // The stream is closed here, before out_ is destroyed as a member.
  if (file_) std::fclose(file_);
}

void TimingLog::retrace(const pc::Picture& picture, int64_t shown_ns, int64_t queued, double ratio,
                        int64_t resets) {
  if (!file_) return;
  // The queue's depth is -1 while there is no sound device.
  check(std::fprintf(file_, "retrace %d %lld %lld %lld %.7f %lld\n", picture.graphics ? 1 : 0,
                     static_cast<long long>(picture.time_ns), static_cast<long long>(shown_ns),
                     static_cast<long long>(queued), ratio, static_cast<long long>(resets)));
}

void TimingLog::key(const pc::Picture& picture) {
  // Keys are taken before the picture is shown, so this line comes ahead of the retrace line with
  // the same virtual time.
  if (file_) check(std::fprintf(file_, "key %lld\n", static_cast<long long>(picture.time_ns)));
}

bool TimingLog::close() {
  if (file_) {
    // An error flagged by an earlier write has no errno of its own left, so a stale one is
    // cleared; fail() then says "write error".
    errno = 0;
    const bool written = std::ferror(file_) == 0;
    // Closing writes out what is still buffered and can itself fail, so the log is committed only
    // after it.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || !written) {
      fail(errno);
    } else if (!out_.commit()) {
      fail("cannot put the timing log " + name_ + " in its place" + out_.reason());
    }
  }
  return !failed_;
}

void TimingLog::check(int printed) {
  if (printed < 0) {
    // Saved first, because fclose() can change errno.
    const int error = errno;
    std::fclose(file_);
    // Later lines are now skipped, and close() returns false through failed_.
    file_ = nullptr;
    fail(error);
  }
}

void TimingLog::fail(int error) {
  fail("cannot write the timing log " + name_ + " (" +
       (error ? std::strerror(error) : "write error") + ")");
}

void TimingLog::fail(const std::string& line) {
  out_.discard();
  // Only the first failure is reported.
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

}  // namespace window
