// The readers of DOSBox's captures: ZMBV video in AVI, DRO chip writes, and the filter that
// gives the chip writes such a capture keeps.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/dosbox-check/dro.h"
#include "tools/dosbox-check/opl_filter.h"
#include "tools/dosbox-check/zmbv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dosbox::OplWrite;

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
      .string();
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

void chunk(Bytes& out, const std::string& id, const Bytes& data) {
  out.insert(out.end(), id.begin(), id.end());
  put32(out, (uint32_t)data.size());
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

Bytes list(const std::string& type, const Bytes& content) {
  Bytes data(type.begin(), type.end());
  data.insert(data.end(), content.begin(), content.end());
  return data;
}

// One zlib stream over the frames, flushed at the end of each, as the encoder does.
class Deflater {
 public:
  Deflater() { deflateInit(&z_, 9); }
  ~Deflater() { deflateEnd(&z_); }
  Bytes frame(const Bytes& raw) {
    Bytes out(raw.size() + 1024);
    z_.next_in = const_cast<uint8_t*>(raw.data());
    z_.avail_in = (uInt)raw.size();
    z_.next_out = out.data();
    z_.avail_out = (uInt)out.size();
    deflate(&z_, Z_SYNC_FLUSH);
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  z_stream z_{};
};

// An AVI with the given ZMBV video chunks, at width x height.
Bytes avi(int width, int height, const std::vector<Bytes>& frames) {
  Bytes strh(56, 0);
  std::copy_n("vidsZMBV", 8, strh.begin());
  Bytes strf;
  put32(strf, 40);
  put32(strf, (uint32_t)width);
  put32(strf, (uint32_t)height);
  strf.resize(40, 0);
  Bytes strl;
  chunk(strl, "strh", strh);
  chunk(strl, "strf", strf);
  Bytes hdrl;
  chunk(hdrl, "avih", Bytes(56, 0));
  chunk(hdrl, "LIST", list("strl", strl));
  Bytes movi;
  for (const Bytes& f : frames) chunk(movi, "00dc", f);
  Bytes content;
  chunk(content, "LIST", list("hdrl", hdrl));
  chunk(content, "LIST", list("movi", movi));
  Bytes file;
  chunk(file, "RIFF", list("AVI ", content));
  return file;
}

// A 6 x 4 picture in 4 x 4 blocks: a key frame, then a delta that moves the first block's
// content one pixel right, XORs two pixels of the second block and changes colour 1.
TEST(Zmbv, KeyFrameThenDeltaWithMotionXorAndPalette) {
  const int w = 6, h = 4;
  Bytes palette(768, 0);
  palette[3] = 10;  // colour 1: red 10
  Bytes pixels(w * h);
  for (int i = 0; i < w * h; ++i) pixels[i] = (uint8_t)i;
  Deflater z;
  Bytes key = {0x01, 0, 1, 1, 4, 4, 4};  // key frame, version 0.1, zlib, 8 bits, 4 x 4 blocks
  Bytes raw = palette;
  raw.insert(raw.end(), pixels.begin(), pixels.end());
  Bytes packed = z.frame(raw);
  key.insert(key.end(), packed.begin(), packed.end());

  Bytes delta_raw(768, 0);
  delta_raw[3] = 0x0A ^ 0x14;  // colour 1: red 10 becomes red 20
  // Vectors, two blocks (padded to four bytes): block 0 copies from x - 1, block 1 XORs.
  delta_raw.insert(delta_raw.end(), {(uint8_t)(-1 << 1), 0, 0x01, 0});
  Bytes xor_block(2 * 4, 0);  // block 1 is clipped to 2 x 4
  xor_block[0] = 0xFF;
  xor_block[7] = 0x0F;
  delta_raw.insert(delta_raw.end(), xor_block.begin(), xor_block.end());
  Bytes delta = {0x02};  // a delta frame with a palette change
  packed = z.frame(delta_raw);
  delta.insert(delta.end(), packed.begin(), packed.end());

  std::string path = temp_path("zmbv") + ".avi";
  write_file(path, avi(w, h, {key, delta, {}}));
  std::vector<dosbox::ZmbvFrame> frames;
  std::string error;
  ASSERT_TRUE(dosbox::read_zmbv(
      path, [&](const dosbox::ZmbvFrame& f) { frames.push_back(f); }, error))
      << error;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].pixels, pixels);
  EXPECT_EQ(frames[0].palette[3], 10);
  Bytes expected = pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int sx = x - 1;  // outside the picture reads as 0
      expected[y * w + x] = sx < 0 ? 0 : pixels[y * w + sx];
    }
  }
  expected[0 * w + 4] ^= 0xFF;
  expected[3 * w + 5] ^= 0x0F;
  EXPECT_EQ(frames[1].pixels, expected);
  EXPECT_EQ(frames[1].palette[3], 20);
  EXPECT_EQ(frames[2].pixels, expected) << "an empty chunk repeats the frame";

  // While DOSBox writes a capture its headers are zeros; the chunks are counted all the same.
  Bytes growing(500, 0);
  chunk(growing, "00dc", key);
  chunk(growing, "01wb", Bytes(10, 0));
  chunk(growing, "00dc", delta);
  growing.resize(growing.size() - 3);  // the last chunk is cut short
  write_file(path, growing);
  EXPECT_EQ(dosbox::count_video_chunks(path), 1);
  std::filesystem::remove(path);
}

// A capture file of `frames` frames of one colour at width x height: a key frame, then
// empty chunks that repeat it.
Bytes plain_capture(int width, int height, uint8_t colour, int frames) {
  Deflater z;
  Bytes raw(768, 0);
  raw.resize(768 + (size_t)width * height, colour);
  Bytes key = {0x01, 0, 1, 1, 4, 4, 4};
  Bytes packed = z.frame(raw);
  key.insert(key.end(), packed.begin(), packed.end());
  std::vector<Bytes> chunks(1, key);
  chunks.resize((size_t)frames);
  return avi(width, height, chunks);
}

// The intro's graphics frames are the first 640x400 file's, whether a file of mode 13h came
// before it (a build that shows a frame of mode 13h first) or not (one that goes straight
// to the unchained mode).
TEST(Zmbv, FirstFileOfASize) {
  struct File {
    int width, height;
    uint8_t colour;
    int frames;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<uint8_t> want;  // the colours of the frames taken
  } cases[] = {
      {"prompt, mode 13h, graphics, prompt",
       {{720, 400, 1, 2}, {320, 200, 2, 1}, {640, 400, 3, 3}, {720, 400, 4, 1}},
       {3, 3, 3}},
      {"prompt, graphics, prompt, graphics",
       {{720, 400, 1, 2}, {640, 400, 5, 2}, {720, 400, 4, 1}, {640, 400, 6, 1}},
       {5, 5}},
      {"graphics first", {{640, 400, 7, 1}}, {7}},
      {"no graphics", {{720, 400, 1, 2}, {320, 200, 2, 1}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const File& f : c.files) {
      paths.push_back(temp_path("zmbv-" + std::to_string(paths.size())) + ".avi");
      write_file(paths.back(), plain_capture(f.width, f.height, f.colour, f.frames));
    }
    std::vector<uint8_t> got;
    std::string error;
    EXPECT_TRUE(dosbox::read_first_of_size(
        paths, 640, 400,
        [&](const dosbox::ZmbvFrame& f) {
          EXPECT_EQ(f.width, 640);
          got.push_back(f.pixels.at(0));
        },
        error))
        << c.what << ": " << error;
    EXPECT_EQ(got, c.want) << c.what;
    for (const std::string& p : paths) std::filesystem::remove(p);
  }
}

TEST(Zmbv, RefusesWhatItCannotDecode) {
  struct Case {
    const char* what;
    Bytes first_chunk;
  } cases[] = {
      {"a delta frame first", {0x00, 0x78}},   {"not zlib", {0x01, 0, 1, 0, 4, 4, 4}},
      {"not 8-bit", {0x01, 0, 1, 1, 5, 4, 4}}, {"a zero block size", {0x01, 0, 1, 1, 4, 0, 4}},
      {"a key frame cut short", {0x01, 0, 1}},
  };
  std::string path = temp_path("zmbv-bad") + ".avi";
  for (const Case& c : cases) {
    write_file(path, avi(4, 4, {c.first_chunk}));
    std::string error;
    EXPECT_FALSE(dosbox::read_zmbv(
        path, [](const dosbox::ZmbvFrame&) {}, error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  write_file(path, Bytes(64, 0));
  std::string error;
  EXPECT_FALSE(dosbox::read_zmbv(
      path, [](const dosbox::ZmbvFrame&) {}, error));
  std::filesystem::remove(path);
}

Bytes dro(const Bytes& map, const Bytes& pairs, uint8_t short_delay = 0x7A) {
  Bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
  put32(f, (uint32_t)(pairs.size() / 2));
  put32(f, 1000);
  f.insert(f.end(), {0, 0, 0, short_delay, 0x7B, (uint8_t)map.size()});
  f.insert(f.end(), map.begin(), map.end());
  f.insert(f.end(), pairs.begin(), pairs.end());
  return f;
}

TEST(Dro, ReadsWritesThroughItsMapAndSkipsDelays) {
  std::string path = temp_path("dro") + ".dro";
  // Codes 0, 1, 2 stand for 20h, B0h, BDh; 7Ah and 7Bh are the delays; 80h is bank 2.
  write_file(path,
             dro({0x20, 0xB0, 0xBD}, {0, 0x01, 0x7A, 9, 1, 0x31, 0x7B, 2, 0x82, 0xC0, 2, 0x40}));
  dosbox::Dro d;
  std::string error;
  ASSERT_TRUE(dosbox::read_dro(path, d, error)) << error;
  EXPECT_EQ(d.writes, (std::vector<OplWrite>{{0x20, 0x01}, {0xB0, 0x31}, {0xBD, 0x40}}));
  EXPECT_EQ(d.second_chip_writes, 1);
  EXPECT_EQ(d.length_ms, 1000u);

  struct Case {
    const char* what;
    Bytes file;
  } bad[] = {
      {"a code past the map", dro({0x20}, {5, 1})},
      {"cut short",
       [] {
         Bytes f = dro({0x20}, {0, 1, 0, 2});
         f.pop_back();
         return f;
       }()},
      {"not a DRO", Bytes(40, 0)},
  };
  for (const Case& c : bad) {
    write_file(path, c.file);
    dosbox::Dro ignored;
    EXPECT_FALSE(dosbox::read_dro(path, ignored, error)) << c.what;
  }
  std::filesystem::remove(path);
}

TEST(OplFilter, KeepsWhatTheCaptureKeeps) {
  struct Case {
    const char* what;
    std::vector<OplWrite> writes, kept;
  } cases[] = {
      {"nothing before the first key-on", {{0x20, 0x01}, {0x20, 0x00}, {0xB0, 0x11}}, {}},
      {"the registers that are not 0 in ascending order, then the key-on",
       {{0x60, 0xF4}, {0x20, 0x01}, {0x43, 0x00}, {0xBD, 0xC0}, {0xA0, 0x98}, {0xB0, 0x31}},
       {{0x20, 0x01}, {0x60, 0xF4}, {0xA0, 0x98}, {0xBD, 0xC0}, {0xB0, 0x31}}},
      {"no key-on register and no timer register in the dump",
       {{0x04, 0x80}, {0x02, 0xFF}, {0xB1, 0x11}, {0xB0, 0x31}},
       {{0xB0, 0x31}}},
      {"after the start only changes, never the timers",
       {{0xB0, 0x31},
        {0xB0, 0x31},
        {0xA0, 0x10},
        {0xA0, 0x10},
        {0x04, 0x60},
        {0xB0, 0x11},
        {0xA0, 0x00}},
       {{0xB0, 0x31}, {0xA0, 0x10}, {0xB0, 0x11}, {0xA0, 0x00}}},
      {"a key-on on the last channel starts it",
       {{0x28, 0x41}, {0xB8, 0x20}, {0x28, 0x41}, {0x28, 0x42}},
       {{0x28, 0x41}, {0xB8, 0x20}, {0x28, 0x42}}},
      {"B9h is no key-on register", {{0xB9, 0x20}, {0xB0, 0x20}}, {{0xB9, 0x20}, {0xB0, 0x20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dosbox::as_captured(c.writes), c.kept) << c.what;
}

}  // namespace
