// Mono 16-bit PCM WAV files: a one-shot writer and a streaming one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace formats {

// Writes `samples` as a mono 16-bit PCM WAV file at `rate` Hz. False on any I/O error.
bool write_wav(const std::filesystem::path& path, int rate, const std::vector<int16_t>& samples);

// Streams samples to a WAV file; the header's sizes are filled in by close(). A pipe, which
// cannot go back to them, gets the sizes that mean "unknown length" instead.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // closes if still open
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::filesystem::path& path, int rate);
  bool write(const int16_t* samples, size_t n);
  bool write(const std::vector<int16_t>& samples) { return write(samples.data(), samples.size()); }
  bool close();  // false if anything failed since open()
  // The system's error number of the first failure since open(); 0 if none gave one.
  int error() const { return error_; }

  bool is_open() const { return file_ != nullptr; }
  uint64_t samples_written() const { return samples_; }

 private:
  void fail();  // takes errno as the reason, unless a failure came before

  std::FILE* file_ = nullptr;
  uint64_t samples_ = 0;
  int rate_ = 0;
  int error_ = 0;
  bool ok_ = false;
  bool stream_ = false;
};

}  // namespace formats
