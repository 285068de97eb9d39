// The WAV writer: the header's fields and the samples, whole or streamed in pieces.
#include "formats/wav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes checked field by field for the first file then serve as the expected result for the
// streamed one.
TEST(Wav, HeaderAndSamples) {
  const auto path = std::filesystem::path(BINARY_DIR) / "formats_test.wav";
  // Both ends of the int16_t range, and 0x1234, whose unequal bytes would show a swapped order.
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234};
  ASSERT_TRUE(formats::write_wav(path, 49716, samples));
  std::ifstream in(path, std::ios::binary);
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test on a wrong size, as the reads below index b unchecked; six samples give 44 + 12
  // = 56 bytes.
  ASSERT_EQ(b.size(), 44 + 2 * samples.size());
  // Little-endian; the top byte is widened first because shifting it as an int could reach the
  // sign bit.
  const auto u32 = [&](size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 56 - 8 = 48.
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 49716u);
  EXPECT_EQ(u32(28), 49716u * 2);
  EXPECT_EQ(b[22], 1);   // mono
  EXPECT_EQ(b[34], 16);  // bits
  EXPECT_EQ(u32(40), 2 * samples.size());
  // Sample 3 is 32767, 0x7FFF, so its low byte comes first, at offset 50.
  EXPECT_EQ(b[44 + 2 * 3], 0xFF);
  EXPECT_EQ(b[44 + 2 * 3 + 1], 0x7F);
  EXPECT_EQ(b[44 + 2 * 5], 0x34);
  EXPECT_EQ(b[44 + 2 * 5 + 1], 0x12);

  // Streaming in pieces gives the same file.
  const auto path2 = std::filesystem::path(BINARY_DIR) / "formats_test2.wav";
  formats::WavWriter w;
  // No sample count is given here, so the header's sizes depend on what write() receives later.
  ASSERT_TRUE(w.open(path2, 49716));
  w.write(samples.data(), 2);
  w.write(samples.data() + 2, 4);
  EXPECT_EQ(w.samples_written(), 6u);
  ASSERT_TRUE(w.close());
  std::ifstream in2(path2, std::ios::binary);
  const Bytes b2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(b, b2);
  std::filesystem::remove(path);
  std::filesystem::remove(path2);
  EXPECT_FALSE(formats::write_wav("/nonexistent/dir/x.wav", 44100, samples));
}

}  // namespace
