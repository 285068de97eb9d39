// --raw: every frame as RGB24, back to back, to a file or standard output.
#include <cerrno>
#include <cstdio>

#include "capture/options.h"
#include "capture/sink.h"

namespace capture {

namespace {

class RawSink : public FileSink {
 public:
  explicit RawSink(const std::string& path)
      : FileSink({path == "-" ? Destination::kStdout : Destination::kFile, "--raw", path}) {}
  ~RawSink() override { close_file(); }

  bool open() override {
    if (!to_stdout()) return FileSink::open();
    out_ = stdout;
    return true;
  }
  bool frame(const Frame& f) override {
    const pc::Picture& picture = f.picture;
    if (f.number == 0) {
      std::fprintf(stderr, "%s: raw video %dx%d rgb24, %.3f (%s) frames per second\n", kProgram,
                   picture.width, picture.height, f.rate.value(), f.rate.text().c_str());
    }
    if (std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), out_) == picture.rgb.size()) {
      return true;
    }
    return report_failure(failure() + error_reason(errno));
  }

 private:
  bool to_stdout() const { return destination().kind == Destination::kStdout; }
  // (A FIFO waits here for its reader.)
  bool open_file(const std::filesystem::path& path) override {
    out_ = std::fopen(path.c_str(), "wb");
    return out_ != nullptr;
  }
  bool close_file() override {
    if (!out_) return true;
    const bool ok = to_stdout() ? std::fflush(stdout) == 0 : std::fclose(out_) == 0;
    out_ = nullptr;
    return ok;
  }
  std::string failure() const override {
    return "cannot write the raw video to " + destination().path;
  }

  std::FILE* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Sink> make_raw_sink(const std::string& path) {
  return std::make_unique<RawSink>(path);
}

}  // namespace capture
