// Mono 16-bit PCM WAV output: a 44-byte RIFF header followed by little-endian samples.
#include "formats/wav.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace formats {
namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Both sizes of a stream whose length is not known when its header goes out (FFFFFFFFh, as
// readers of a stream take it).
constexpr uint64_t kUnknownLength = UINT64_MAX;

std::array<uint8_t, 44> header(int rate, uint64_t samples) {
  // The RIFF sizes are 32 bits; a longer stream is written with the sizes saturated.
  const uint64_t data_bytes = samples * 2;
  const uint32_t data = samples == kUnknownLength         ? 0xFFFFFFFFu
                        : data_bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36
                                                          : data_bytes;
  const uint32_t riff = samples == kUnknownLength ? 0xFFFFFFFFu : 36 + data;
  std::array<uint8_t, 44> h{};
  const auto tag = [&](int at, const char* s) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(s[i]);
  };
  tag(0, "RIFF");
  put32(&h[4], riff);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put32(&h[16], 16);
  put16(&h[20], 1);  // PCM
  put16(&h[22], 1);  // mono
  put32(&h[24], static_cast<uint32_t>(rate));
  put32(&h[28], static_cast<uint32_t>(rate) * 2);
  put16(&h[32], 2);   // block align
  put16(&h[34], 16);  // bits per sample
  tag(36, "data");
  put32(&h[40], data);
  return h;
}

}  // namespace

bool write_wav(const std::filesystem::path& path, int rate, const std::vector<int16_t>& samples) {
  WavWriter w;
  if (!w.open(path, rate)) return false;
  w.write(samples);
  return w.close();
}

WavWriter::~WavWriter() {
  close();
}

bool WavWriter::open(const std::filesystem::path& path, int rate) {
  close();
  if (rate <= 0) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  samples_ = 0;
  rate_ = rate;
  error_ = 0;
  // A pipe (or a terminal) cannot go back to the header at the end.
  stream_ = lseek(fileno(file_), 0, SEEK_CUR) < 0 && errno == ESPIPE;
  const auto h = header(rate, stream_ ? kUnknownLength : 0);
  ok_ = std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  if (!ok_) error_ = errno;
  return ok_;
}

bool WavWriter::write(const int16_t* samples, size_t n) {
  if (!file_) return false;
  std::array<uint8_t, 4096> buf;
  while (n > 0) {
    const size_t k = std::min(n, buf.size() / 2);
    for (size_t i = 0; i < k; ++i) put16(&buf[2 * i], static_cast<uint16_t>(samples[i]));
    if (std::fwrite(buf.data(), 2, k, file_) != k) fail();
    samples += k;
    n -= k;
    samples_ += k;
  }
  return ok_;
}

bool WavWriter::close() {
  if (!file_) return false;
  if (!stream_) {
    const auto h = header(rate_, samples_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(h.data(), 1, h.size(), file_) != h.size())
      fail();
  }
  if (std::fclose(file_) != 0) fail();
  file_ = nullptr;
  return ok_;
}

void WavWriter::fail() {
  if (ok_) error_ = errno;
  ok_ = false;
}

}  // namespace formats
