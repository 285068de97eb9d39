// VGM files for the YM3812: a reader (version 1.51 and later) and a small writer.
//
// Times in a VGM file are counted in samples at 44100 Hz from the start of the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace opl2 {

inline constexpr int kVgmRate = 44100;

struct VgmWrite {
  uint64_t sample;  // 44100 Hz samples from the start
  uint8_t reg;
  uint8_t value;
};

struct VgmSong {
  uint32_t version = 0;            // BCD, e.g. 0x151
  uint32_t ym3812_clock = 0;       // Hz, flag bits removed
  uint64_t total_samples = 0;      // from the header
  uint64_t end_sample = 0;         // time of the end command
  std::vector<VgmWrite> writes;    // first YM3812 only, in file order
  std::vector<std::string> notes;  // what was skipped: other chips' commands, second chip
};

// Parses a VGM image. False with a one-line reason in `error` for: not a VGM, a version
// before 1.51, no YM3812 clock (also when the data starts before the clock's field), a
// truncated file, an unknown command, a wait that runs past
// the total length given in the header, or data that ends without the end command.
bool parse_vgm(const uint8_t* data, size_t size, VgmSong& song, std::string& error);
bool parse_vgm(const std::vector<uint8_t>& data, VgmSong& song, std::string& error);
// Reads and parses a file; a missing file, a folder or a read error is one more reason.
bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error);

// Builds a version 1.51 VGM image for one YM3812: register writes and waits, then the end
// command; the header's total-samples and end-of-file fields are filled in by finish().
class VgmWriter {
 public:
  explicit VgmWriter(uint32_t ym3812_clock = 3579545);

  // A write at `sample` (44100 Hz); stamps must not go backwards (an earlier one is taken
  // as the current time).
  void write(uint64_t sample, uint8_t reg, uint8_t value);

  // Waits up to `end_sample` (if later than the last write) and appends the end command.
  // Further writes are ignored.
  void finish(uint64_t end_sample);

  bool finished() const { return finished_; }
  const std::vector<uint8_t>& bytes() const { return data_; }
  bool save(const std::filesystem::path& path) const;  // false on an I/O error

 private:
  void wait_until(uint64_t sample);

  std::vector<uint8_t> data_;
  uint64_t now_ = 0;
  bool finished_ = false;
};

}  // namespace opl2
