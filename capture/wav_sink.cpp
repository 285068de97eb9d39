// --wav: the chip's sound as 16-bit mono PCM at its own rate.
#include "capture/sink.h"
#include "formats/wav.h"
#include "opl2/opl2.h"

namespace capture {

namespace {

class WavSink : public FileSink {
 public:
  explicit WavSink(const std::string& path) : FileSink({Destination::file(path), "--wav", path}) {}

  void sound(const std::vector<int16_t>& samples) override {
    wav_.write(samples.data(), samples.size());
  }

 private:
  bool open_file(const std::filesystem::path& path) override {
    return wav_.open(path, opl2::kNativeFileRate);
  }
  bool close_file() override { return wav_.close(); }
  int close_error() const override { return wav_.error(); }

  formats::WavWriter wav_;
};

}  // namespace

std::unique_ptr<Sink> make_wav_sink(const std::string& path) {
  return std::make_unique<WavSink>(path);
}

}  // namespace capture
