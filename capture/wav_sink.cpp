// --wav: the chip's sound as 16-bit mono PCM at its own rate.
#include "capture/sink.h"
#include "opl2/opl2.h"
#include "opl2/wav.h"

namespace capture {

namespace {

class WavSink : public Sink {
 public:
  explicit WavSink(const std::string& path) : Sink({Destination::kFile, "--wav", path}) {}

  bool open() override {
    if (!prepare(file_)) return false;
    if (wav_.open(file_.write_path(), opl2::kNativeFileRate)) return true;
    file_.discard();
    return say("cannot write " + destination().path);
  }
  void sound(const std::vector<int16_t>& samples) override {
    wav_.write(samples.data(), samples.size());
  }
  bool finish(const RunEnd&) override {
    if (!wav_.close()) return say("cannot write " + destination().path);
    return file_.commit() || say(file_.error());
  }
  void discard() override {
    wav_.close();
    file_.discard();
  }

 private:
  host::OutputFile file_;
  opl2::WavWriter wav_;
};

}  // namespace

std::unique_ptr<Sink> make_wav_sink(const std::string& path) {
  return std::make_unique<WavSink>(path);
}

}  // namespace capture
