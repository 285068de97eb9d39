// The window program's timing log: its lines, and the one line on stderr when it fails.
#include "window/timing_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "window/program.h"

namespace window {

TimingLog::TimingLog() {
  const char* name = std::getenv("INTRO_TIMING_LOG");
  if (!name || !*name) return;
  name_ = name;
  file_ = std::fopen(name, "w");
  if (!file_) fail(errno);
}

void TimingLog::retrace(const pc::Picture& picture, int64_t shown_ns, int64_t queued, double ratio,
                        int64_t resets) {
  if (!file_) return;
  check(std::fprintf(file_, "retrace %d %lld %lld %lld %.7f %lld\n", picture.graphics ? 1 : 0,
                     static_cast<long long>(picture.time_ns), static_cast<long long>(shown_ns),
                     static_cast<long long>(queued), ratio, static_cast<long long>(resets)));
}

void TimingLog::key(const pc::Picture& picture) {
  if (file_) check(std::fprintf(file_, "key %lld\n", static_cast<long long>(picture.time_ns)));
}

bool TimingLog::close() {
  if (file_) {
    errno = 0;
    const bool written = std::ferror(file_) == 0;
    if (std::fclose(file_) != 0 || !written) fail(errno);
    file_ = nullptr;
  }
  return !failed_;
}

void TimingLog::check(int printed) {
  if (printed < 0) {
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    fail(error);
  }
}

void TimingLog::fail(int error) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "%s: cannot write the timing log %s: %s\n", kProgram, name_.c_str(),
               error ? std::strerror(error) : "write error");
}

}  // namespace window
