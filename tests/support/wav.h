// The samples of a mono 16-bit WAV file that a program wrote, for the tests of the programs
// that write them: the header must be that of a whole file (a 44-byte header whose data size is
// the rest of the file).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_files {

// The samples of the WAV file `bytes` (a std::string or a vector of bytes); its rate into
// `rate` when given. A file that is not a WAV, or whose header gives another data size, is a
// test failure.
template <typename Bytes>
std::vector<int16_t> wav_samples(const Bytes& bytes, int* rate = nullptr) {
  std::vector<int16_t> samples;
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  const auto text = [&](size_t at) {
    return std::string{char(byte(at)), char(byte(at + 1)), char(byte(at + 2)), char(byte(at + 3))};
  };
  if (bytes.size() < 44 || text(0) != "RIFF" || text(8) != "WAVE") {
    ADD_FAILURE() << "not a WAV file";
    return samples;
  }
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(byte(at)) | static_cast<uint32_t>(byte(at + 1)) << 8 |
           static_cast<uint32_t>(byte(at + 2)) << 16 | static_cast<uint32_t>(byte(at + 3)) << 24;
  };
  if (rate) *rate = static_cast<int>(u32(24));
  EXPECT_EQ(u32(40), bytes.size() - 44) << "data size in the header";
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(byte(i) | byte(i + 1) << 8));
  }
  return samples;
}

}  // namespace test_files
