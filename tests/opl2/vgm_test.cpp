// VGM reading and writing, and the WAV writer.
#include "opl2/vgm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opl2/wav.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v least significant byte first, as VGM header fields are: 0x151 becomes 51 01 00 00. It
// overwrites in place and never grows b, so b must already hold at + 4 bytes.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A minimal valid file: 0x80-byte header, version 1.51, YM3812 at 3.58 MHz, then `body`.
Bytes vgm(const Bytes& body, uint32_t total = 0, uint32_t version = 0x151) {
  Bytes b(0x80, 0);
  b[0] = 'V';
  b[1] = 'g';
  b[2] = 'm';
  b[3] = ' ';
  put32(b, 0x08, version);
  put32(b, 0x18, total);
  // Header offsets count from their own field, not from the start of the file: 0x80 - 0x34 = 0x4C
  // puts the first command at 0x80.
  put32(b, 0x34, 0x80 - 0x34);
  put32(b, 0x50, 3579545);
  for (uint8_t x : body) b.push_back(x);
  // Must come after the body is appended, since it depends on the final size. The end-of-file
  // offset is relative to its field at 0x04, hence the 4 taken off.
  put32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
  return b;
}

// The header's total is left at 0 here, yet the song parses and ends at sample 11634, so a zero
// total sets no limit on the waits.
TEST(VgmReader, ReadsWritesWaitsAndSkipsOtherChips) {
  const Bytes body = {0x5A, 0x20, 0x01,                          // write at 0
                      0x61, 0x10, 0x27,                          // wait 10000
                      0x5A, 0xB0, 0x31,                          // write at 10000
                      0x62, 0x63, 0x70, 0x7F,                    // 735 + 882 + 1 + 16
                      0x50, 0x9F,                                // PSG, skipped
                      0x52, 0x28, 0x00,                          // YM2612, skipped
                      0xAA, 0x20, 0x01,                          // second YM3812, skipped
                      0x67, 0x66, 0x00, 0x03, 0, 0, 0, 1, 2, 3,  // data block
                      0x5A, 0xBD, 0xC0, 0x66};
  opl2::VgmSong song;
  std::string error;
  ASSERT_TRUE(opl2::parse_vgm(vgm(body), song, error)) << error;
  EXPECT_EQ(song.ym3812_clock, 3579545u);
  ASSERT_EQ(song.writes.size(), 3u);
  EXPECT_EQ(song.writes[0].sample, 0u);
  EXPECT_EQ(song.writes[1].sample, 10000u);
  EXPECT_EQ(song.writes[1].reg, 0xB0);
  EXPECT_EQ(song.writes[1].value, 0x31);
  // The short waits add up: 0x62 is 735, 0x63 is 882, and 0x7n waits n + 1 samples, so 0x70 gives
  // 1 and 0x7F gives 16. The third write lands at 11634. It also shows that the data block was
  // skipped by its length of 3, as its payload would otherwise be read as commands.
  EXPECT_EQ(song.writes[2].sample, 10000u + 735 + 882 + 1 + 16);
  EXPECT_EQ(song.end_sample, song.writes[2].sample);
  EXPECT_EQ(song.notes.size(), 4u) << "one note per kind of skipped command";
}

TEST(VgmReader, RejectsBadInput) {
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes bad_magic = vgm({0x66});
  bad_magic[0] = 'X';
  Bytes no_clock = vgm({0x66});
  put32(no_clock, 0x50, 0);
  Bytes eof_past_end = vgm({0x66});
  // 0x1000 + 4 lies far beyond the 0x81 bytes of this file.
  put32(eof_past_end, 0x04, 0x1000);
  Bytes data_past_end = vgm({0x66});
  put32(data_past_end, 0x34, 0x1000);
  // Data from 40h on: the bytes where the clock field would be are commands, not a clock.
  Bytes data_over_clock = {'V', 'g', 'm', ' '};
  data_over_clock.resize(0x40, 0);
  put32(data_over_clock, 0x08, 0x151);
  put32(data_over_clock, 0x34, 0x40 - 0x34);
  // Seven three-byte writes fill 0x40 to 0x54 and so cover the clock field at 0x50. The four bytes
  // there are 20 01 5A 20, which is not zero, so a reader that checked only for a zero clock would
  // accept the file.
  for (int i = 0; i < 7; ++i) data_over_clock.insert(data_over_clock.end(), {0x5A, 0x20, 0x01});
  data_over_clock.push_back(0x66);
  put32(data_over_clock, 0x04, static_cast<uint32_t>(data_over_clock.size() - 4));
  // The last case waits 0x1000 = 4096 samples against a header total of 100. The truncated data
  // block announces 255 bytes and holds one.
  const Case cases[] = {
      {"empty", {}},
      {"short", {'V', 'g', 'm', ' '}},
      {"not a VGM", bad_magic},
      {"version 1.50", vgm({0x66}, 0, 0x150)},
      {"no YM3812", no_clock},
      {"end-of-file offset past the size", eof_past_end},
      {"data offset past the end", data_past_end},
      {"data over the clock field", data_over_clock},
      {"unknown command", vgm({0x5A, 0x20, 0x01, 0x01, 0x66})},
      {"truncated write", vgm({0x5A, 0x20})},
      {"truncated wait", vgm({0x61, 0x10})},
      {"truncated data block", vgm({0x67, 0x66, 0x00, 0xFF, 0, 0, 0, 1})},
      {"no end command", vgm({0x5A, 0x20, 0x01})},
      {"wait past the end", vgm({0x61, 0x00, 0x10, 0x66}, 100)},
  };
  for (const Case& c : cases) {
    opl2::VgmSong song;
    std::string error;
    EXPECT_FALSE(opl2::parse_vgm(c.data, song, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // Messages have to fit on a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
  opl2::VgmSong song;
  std::string error;
  EXPECT_FALSE(opl2::load_vgm("/nonexistent/dir/x.vgm", song, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // Cleared so that the next check sees only what the second call reports.
  error.clear();
  EXPECT_FALSE(opl2::load_vgm(BINARY_DIR, song, error)) << "a folder";
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST(VgmWriter, RoundTripsThroughTheReader) {
  opl2::VgmWriter w;
  // The gaps exercise different wait lengths: none between the first two writes, whose order must
  // survive, then 5 and 16. The later gaps of 69979, 130000 and the closing 100000 exceed 65535,
  // the most a 16-bit wait can hold, so they must be split.
  const std::vector<opl2::VgmWrite> writes = {{0, 0x01, 0x20},     {0, 0xBD, 0xC0},
                                              {5, 0xA0, 0x44},     {21, 0xB0, 0x32},
                                              {70000, 0xB0, 0x12}, {200000, 0x40, 0x3F}};
  for (const auto& x : writes) w.write(x.sample, x.reg, x.value);
  w.finish(300000);
  w.write(300001, 0x20, 0x20);  // ignored after finish
  EXPECT_TRUE(w.finished());
  opl2::VgmSong song;
  std::string error;
  ASSERT_TRUE(opl2::parse_vgm(w.bytes(), song, error)) << error;
  EXPECT_EQ(song.version, 0x151u);
  EXPECT_EQ(song.ym3812_clock, 3579545u);
  EXPECT_EQ(song.total_samples, 300000u);
  // The total comes from the header and the end from adding up the waits, so both must agree with
  // the sample passed to finish().
  EXPECT_EQ(song.end_sample, 300000u);
  ASSERT_EQ(song.writes.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(song.writes[i].sample, writes[i].sample) << i;
    EXPECT_EQ(song.writes[i].reg, writes[i].reg) << i;
    EXPECT_EQ(song.writes[i].value, writes[i].value) << i;
  }
  // Notes record skipped commands, so an empty list means the writer emitted nothing the reader
  // passes over.
  EXPECT_TRUE(song.notes.empty());

  const auto path = std::filesystem::path(BINARY_DIR) / "opl2_roundtrip.vgm";
  ASSERT_TRUE(w.save(path));
  opl2::VgmSong loaded;
  ASSERT_TRUE(opl2::load_vgm(path, loaded, error)) << error;
  EXPECT_EQ(loaded.writes.size(), writes.size());
  std::filesystem::remove(path);
}

TEST(Wav, HeaderAndSamples) {
  const auto path = std::filesystem::path(BINARY_DIR) / "opl2_test.wav";
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234};
  ASSERT_TRUE(opl2::write_wav(path, 49716, samples));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(b.size(), 44 + 2 * samples.size());
  const auto u32 = [&](size_t at) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit in an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself: 56 - 8 = 48 for six samples.
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 49716u);
  EXPECT_EQ(u32(28), 49716u * 2);
  EXPECT_EQ(b[22], 1);   // mono
  EXPECT_EQ(b[34], 16);  // bits
  EXPECT_EQ(u32(40), 2 * samples.size());
  // Samples start at byte 44, low byte first: index 3 is 32767 = 0x7FFF, stored as FF 7F, and
  // index 5 is 0x1234, stored as 34 12.
  EXPECT_EQ(b[44 + 2 * 3], 0xFF);
  EXPECT_EQ(b[44 + 2 * 3 + 1], 0x7F);
  EXPECT_EQ(b[44 + 2 * 5], 0x34);
  EXPECT_EQ(b[44 + 2 * 5 + 1], 0x12);

  // Streaming in pieces gives the same file.
  const auto path2 = std::filesystem::path(BINARY_DIR) / "opl2_test2.wav";
  opl2::WavWriter w;
  ASSERT_TRUE(w.open(path2, 49716));
  w.write(samples.data(), 2);
  w.write(samples.data() + 2, 4);
  EXPECT_EQ(w.samples_written(), 6u);
  // Close before reading back: the comparison below covers the header too, whose sizes depend on
  // how many samples were written.
  ASSERT_TRUE(w.close());
  std::ifstream in2(path2, std::ios::binary);
  const Bytes b2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(b, b2);
  std::filesystem::remove(path);
  std::filesystem::remove(path2);
  EXPECT_FALSE(opl2::write_wav("/nonexistent/dir/x.wav", 44100, samples));
}

}  // namespace
