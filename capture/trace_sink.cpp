// --trace: a line per port access and DOS/BIOS call, with its frame and virtual time.
#include <cerrno>
#include <cstdio>

#include "capture/sink.h"
#include "machine/machine.h"

namespace capture {

namespace {

// Buffered text output for the trace, which easily runs to millions of lines.
class TraceOut {
 public:
  bool open(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return file_ != nullptr;
  }
  ~TraceOut() { close(); }
  bool close() {
    if (!file_) return true;
    if (std::fclose(file_) != 0) fail();
    file_ = nullptr;
    return !failed_;
  }
  // The system's error number of the first failure; 0 if none gave one.
  int error() const { return error_; }
  void line(int64_t frame, const pc::TraceEvent& e) {
    static constexpr const char* kKinds[] = {"in", "out", "outw", "dos", "bios"};
    char buffer[96];
    char* p = buffer;
    p = decimal(p, frame);
    *p++ = ' ';
    p = decimal(p, e.time_ns);
    *p++ = ' ';
    int kind = static_cast<int>(e.kind);
    const char* name = kind >= 0 && kind < 5 ? kKinds[kind] : "?";
    while (*name) *p++ = *name++;
    *p++ = ' ';
    p = hex(p, e.where, 4);
    *p++ = ' ';
    // Port bytes with two digits; words (an OUT of AX, a call's register) with four, and a
    // failed call's FFFFFFFFh with eight.
    const bool byte = e.kind == pc::TraceEvent::kIn || e.kind == pc::TraceEvent::kOut;
    p = hex(p, e.value, byte ? 2 : 4);
    *p++ = '\n';
    if (std::fwrite(buffer, 1, static_cast<size_t>(p - buffer), file_) !=
        static_cast<size_t>(p - buffer)) {
      fail();
    }
  }

 private:
  static char* decimal(char* p, int64_t v) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) *p++ = '-';
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    while (n) *p++ = digits[--n];
    return p;
  }
  static char* hex(char* p, uint32_t v, int min_digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    int digits = min_digits;
    while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 15];
    return p;
  }
  void fail() {
    if (!failed_) error_ = errno;
    failed_ = true;
  }

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  int error_ = 0;
};

class TraceSink : public FileSink {
 public:
  explicit TraceSink(const std::string& path) : FileSink({Destination::file(path), "--trace", path}) {}

  // Each line has the number of the frame being made: the frames captured so far.
  void attach(pc::Machine& machine) override {
    machine.on_trace = [this](const pc::TraceEvent& e) { trace_.line(frames_, e); };
  }
  void detach(pc::Machine& machine) override { machine.on_trace = nullptr; }
  bool frame(const Frame& f) override {
    frames_ = f.number + 1;
    return true;
  }
  // The record of what happened, also when no frame came.
  bool kept_without_frames() const override { return true; }

 private:
  bool open_file(const std::filesystem::path& path) override { return trace_.open(path); }
  bool close_file() override { return trace_.close(); }
  int close_error() const override { return trace_.error(); }

  TraceOut trace_;
  int64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<Sink> make_trace_sink(const std::string& path) {
  return std::make_unique<TraceSink>(path);
}

}  // namespace capture
