// --raw: every frame as RGB24, back to back, to a file or standard output.
#include <cstdio>

#include "capture/options.h"
#include "capture/sink.h"

namespace capture {

namespace {

class RawSink : public Sink {
 public:
  explicit RawSink(const std::string& path)
      : Sink({path == "-" ? Destination::kStdout : Destination::kFile, "--raw", path}) {}
  ~RawSink() override { close(); }

  bool open() override {
    if (to_stdout()) {
      out_ = stdout;
      return true;
    }
    if (!prepare(file_)) return false;
    // (A FIFO waits here for its reader.)
    out_ = std::fopen(file_.write_path().c_str(), "wb");
    if (out_) return true;
    file_.discard();
    return say("cannot write " + destination().path);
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
    return failed();
  }

  bool finish(const RunEnd&) override {
    if (!close()) return failed();
    return file_.commit() || say(file_.error());
  }

  void discard() override {
    close();
    file_.discard();
  }

 private:
  bool to_stdout() const { return destination().kind == Destination::kStdout; }
  bool failed() { return say("cannot write the raw video to " + destination().path); }
  // False if the last of the frames could not be written.
  bool close() {
    if (!out_) return true;
    const bool ok = to_stdout() ? std::fflush(stdout) == 0 : std::fclose(out_) == 0;
    out_ = nullptr;
    return ok;
  }

  host::OutputFile file_;
  std::FILE* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Sink> make_raw_sink(const std::string& path) {
  return std::make_unique<RawSink>(path);
}

}  // namespace capture
