// --vgm: the writes that reached the chip, as a VGM 1.51 log written as the run goes.
#include "capture/sink.h"
#include "formats/vgm.h"
#include "machine/machine.h"
#include "opl2/opl2.h"

namespace capture {

namespace {

class VgmSink : public FileSink {
 public:
  explicit VgmSink(const std::string& path)
      : FileSink({Destination::file(path), "--vgm", path, true}), vgm_(opl2::kMasterClock) {}

  void attach(pc::Machine& machine) override {
    machine.on_opl_write = [this](int64_t ns, uint8_t reg, uint8_t value) {
      write(ns, reg, value);
    };
  }
  void detach(pc::Machine& machine) override { machine.on_opl_write = nullptr; }
  // Frame 0 fixes the start of the sound; the writes before it come at its start.
  bool frame(const Frame& f) override {
    if (f.number != 0) return true;
    origin_ns_ = f.origin_ns;
    origin_fixed_ = true;
    for (const ChipWrite& w : early_) vgm_.write(sample(w.ns), w.reg, w.value);
    early_.clear();
    return true;
  }
  bool finish(const RunEnd& end) override {
    vgm_.finish(sample(end.end_ns));
    return FileSink::finish(end);
  }

 private:
  bool open_file(const std::filesystem::path& path) override { return vgm_.open(path); }
  bool close_file() override { return vgm_.close(); }
  int close_error() const override { return vgm_.error(); }

  struct ChipWrite {
    int64_t ns;
    uint8_t reg, value;
  };
  void write(int64_t ns, uint8_t reg, uint8_t value) {
    if (origin_fixed_) {
      vgm_.write(sample(ns), reg, value);
    } else {
      early_.push_back({ns, reg, value});
    }
  }
  // The log's time in 44100 Hz samples from the start of the sound.
  uint64_t sample(int64_t ns) const {
    return ns <= origin_ns_
               ? 0
               : static_cast<uint64_t>((ns - origin_ns_) * formats::kVgmRate / 1'000'000'000);
  }

  formats::VgmWriter vgm_;
  std::vector<ChipWrite> early_;  // the writes before frame 0
  bool origin_fixed_ = false;
  int64_t origin_ns_ = 0;
};

}  // namespace

std::unique_ptr<Sink> make_vgm_sink(const std::string& path) {
  return std::make_unique<VgmSink>(path);
}

}  // namespace capture
