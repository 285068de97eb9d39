// --raw: every frame as RGB24, back to back, to a file or standard output.
#include <cerrno>
#include <cstdio>

#include "capture/options.h"
#include "capture/sink.h"
#include "capture/video_rate.h"

namespace capture {

namespace {

class RawSink : public FileSink {
 public:
  RawSink(const std::string& path, std::optional<Rate> rate)
      : FileSink({Destination::file(path), "--raw", path}), rate_(rate) {}
  ~RawSink() override { close_file(); }

  bool open() override {
    if (!to_stdout()) return FileSink::open();
    out_ = stdout;
    return true;
  }
  bool frame(const Frame& f) override {
    const pc::Picture& picture = f.picture;
    const Rate rate = rate_.value_or(f.rate);
    if (f.number == 0) {
      std::fprintf(stderr, "%s: raw video %dx%d rgb24, %.3f (%s) frames per second\n", kProgram,
                   picture.width, picture.height, rate.value(), rate.text().c_str());
    }
    // (At another rate a frame is written as many times as it is shown, at most once.)
    for (int64_t n = rate_ ? times_shown(f.number, f.rate, *rate_) : 1; n > 0; --n) {
      if (std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), out_) != picture.rgb.size()) {
        return report_failure(failure() + error_reason(errno));
      }
    }
    return true;
  }

 private:
  bool to_stdout() const { return destination().kind == Destination::kStdout; }
  // (A FIFO waits here for its reader.)
  bool open_file(const std::filesystem::path& path) override {
    out_ = std::fopen(path.c_str(), "wb");
    return out_ != nullptr;
  }
  bool close_file() override {
    // Null once closed, so finish(), discard() and the destructor can each call this in turn.
    if (!out_) return true;
    const bool ok = to_stdout() ? std::fflush(stdout) == 0 : std::fclose(out_) == 0;
    out_ = nullptr;
    return ok;
  }
  std::string failure() const override {
    return "cannot write the raw video to " + destination().path;
  }

  std::FILE* out_ = nullptr;
  std::optional<Rate> rate_;
};

}  // namespace

std::unique_ptr<Sink> make_raw_sink(const std::string& path, std::optional<Rate> rate) {
  return std::make_unique<RawSink>(path, rate);
}

}  // namespace capture
