// VGM files for the YM3812: a reader (version 1.51 and later) and a small writer.
//
// Times in a VGM file are counted in samples at 44100 Hz from the start of the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace opl2 {

inline constexpr int kVgmRate = 44100;

// The largest VGM image: its offsets are 32 bits, counted from 04h.
inline constexpr uint64_t kVgmMaxSize = 0xFFFFFFFFull + 4;
// How far an image may run on beyond the end its header gives (padding, a tag some tool left
// behind) before it is refused as not the file its header describes.
inline constexpr uint64_t kVgmSlack = 1 << 20;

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
// Fills up to `n` bytes of `buffer` and returns how many it filled: 0 at the end of the
// input, -1 on an error (with errno set).
using VgmSource = std::function<long long(uint8_t* buffer, size_t n)>;

// Collects a VGM image from `source`, plain or gzip-compressed (a .vgz; members one after
// another count as one stream, anything after the last is left unread). False with a
// one-line reason when the bytes are not a VGM image, the gzip data is broken or cut short,
// or the image grows past `max_size` or more than kVgmSlack past the end-of-file offset in
// its header; reading stops there, so no input makes it hold more than that.
bool read_vgm_image(const VgmSource& source, std::vector<uint8_t>& image, std::string& error,
                    uint64_t max_size = kVgmMaxSize);
// The same for bytes in memory.
bool read_vgm_image(const uint8_t* data, size_t size, std::vector<uint8_t>& image,
                    std::string& error, uint64_t max_size = kVgmMaxSize);

// Reads and parses a file, plain or gzip-compressed. Only a regular file is read (a folder, a
// device or a pipe is refused without waiting on it), and none larger than kVgmMaxSize.
bool load_vgm(const std::filesystem::path& path, VgmSong& song, std::string& error);

// Builds a version 1.51 VGM image for one YM3812: register writes and waits, then the end
// command; the header's total-samples and end-of-file fields are filled in by finish(). The
// image is kept in memory, or, after open(), streamed to a file whose header finish() writes
// again at the end.
class VgmWriter {
 public:
  explicit VgmWriter(uint32_t ym3812_clock = 3579545);
  ~VgmWriter();
  VgmWriter(const VgmWriter&) = delete;
  VgmWriter& operator=(const VgmWriter&) = delete;

  // From now on the image goes to `path` (what was built so far first), a buffer at a time.
  // False if the file cannot be made.
  bool open(const std::filesystem::path& path);
  // Finishes the image at the last write (unless finish() came first) and closes the file;
  // false if anything failed since open().
  bool close();

  // A write at `sample` (44100 Hz); stamps must not go backwards (an earlier one is taken
  // as the current time).
  void write(uint64_t sample, uint8_t reg, uint8_t value);

  // Waits up to `end_sample` (if later than the last write) and appends the end command.
  // Further writes are ignored.
  void finish(uint64_t end_sample);

  bool finished() const { return finished_; }
  // The whole image when it is kept in memory; the part not yet written when streamed.
  const std::vector<uint8_t>& bytes() const { return data_; }
  bool save(const std::filesystem::path& path) const;  // false on an I/O error

 private:
  void wait_until(uint64_t sample);
  void push(uint8_t a);
  void flush();

  std::vector<uint8_t> data_;
  uint64_t now_ = 0;
  uint64_t size_ = 0;  // bytes of the image so far, written or not
  bool finished_ = false;
  std::FILE* file_ = nullptr;
  bool ok_ = true;
};

}  // namespace opl2
