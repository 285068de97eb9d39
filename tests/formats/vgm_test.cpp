// VGM reading and writing.
#include "formats/vgm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gzip.h"
#include "tests/support/vgm_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_files::gzip;
using test_files::put32;
using test_files::vgm;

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
  formats::VgmSong song;
  std::string error;
  ASSERT_TRUE(formats::parse_vgm(vgm(body), song, error)) << error;
  EXPECT_EQ(song.ym3812_clock, 3579545u);
  ASSERT_EQ(song.writes.size(), 3u);
  EXPECT_EQ(song.writes[0].sample, 0u);
  EXPECT_EQ(song.writes[1].sample, 10000u);
  EXPECT_EQ(song.writes[1].reg, 0xB0);
  EXPECT_EQ(song.writes[1].value, 0x31);
  EXPECT_EQ(song.writes[2].sample, 10000u + 735 + 882 + 1 + 16);
  EXPECT_EQ(song.end_sample, song.writes[2].sample);
  EXPECT_EQ(song.notes.size(), 4u) << "one note per kind of skipped command";
}

struct Case {
  const char* what;
  Bytes data;
};

// Images the parser refuses, one for each reason it gives.
std::vector<Case> bad_images() {
  Bytes bad_magic = vgm({0x66});
  bad_magic[0] = 'X';
  Bytes no_clock = vgm({0x66});
  put32(no_clock, 0x50, 0);
  Bytes eof_past_end = vgm({0x66});
  put32(eof_past_end, 0x04, 0x1000);
  Bytes data_past_end = vgm({0x66});
  put32(data_past_end, 0x34, 0x1000);
  // Data from 40h on: the bytes where the clock field would be are commands, not a clock.
  Bytes data_over_clock = {'V', 'g', 'm', ' '};
  data_over_clock.resize(0x40, 0);
  put32(data_over_clock, 0x08, 0x151);
  put32(data_over_clock, 0x34, 0x40 - 0x34);
  for (int i = 0; i < 7; ++i) data_over_clock.insert(data_over_clock.end(), {0x5A, 0x20, 0x01});
  data_over_clock.push_back(0x66);
  put32(data_over_clock, 0x04, static_cast<uint32_t>(data_over_clock.size() - 4));
  return {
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
}

// The shortest header that holds the YM3812's clock: the data starts at 54h, right after it.
TEST(VgmReader, ReadsDataThatStartsRightAfterTheClockField) {
  Bytes image = vgm({0x5A, 0x20, 0x01, 0x61, 0x10, 0x00, 0x5A, 0xB0, 0x31, 0x66});
  image.erase(image.begin() + 0x54, image.begin() + 0x80);
  put32(image, 0x34, 0x54 - 0x34);
  put32(image, 0x04, static_cast<uint32_t>(image.size() - 4));
  formats::VgmSong song;
  std::string error;
  ASSERT_TRUE(formats::parse_vgm(image, song, error)) << error;
  EXPECT_EQ(song.ym3812_clock, 3579545u);
  ASSERT_EQ(song.writes.size(), 2u);
  EXPECT_EQ(song.writes[0].reg, 0x20);
  EXPECT_EQ(song.writes[1].sample, 16u);
  EXPECT_EQ(song.writes[1].value, 0x31);
  EXPECT_EQ(song.end_sample, 16u);
}

TEST(VgmReader, RejectsBadInput) {
  const std::vector<Case> cases = bad_images();
  for (const Case& c : cases) {
    formats::VgmSong song;
    std::string error;
    EXPECT_FALSE(formats::parse_vgm(c.data, song, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
  formats::VgmSong song;
  std::string error;
  EXPECT_FALSE(formats::load_vgm("/nonexistent/dir/x.vgm", song, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  error.clear();
  EXPECT_FALSE(formats::load_vgm(BINARY_DIR, song, error)) << "a folder";
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

// The messages give offsets as the file holds them, not as sums that wrapped.
TEST(VgmReader, NamesOffsetsAsRead) {
  Bytes eof = vgm({0x66});
  put32(eof, 0x04, 0xFFFFFFFF);
  Bytes data = vgm({0x66});
  put32(data, 0x34, 0xFFFFFFF0);
  const std::pair<Bytes, std::string> cases[] = {{eof, "end-of-file offset FFFFFFFFh"},
                                                 {data, "data offset FFFFFFF0h"}};
  for (const auto& [bytes, says] : cases) {
    formats::VgmSong song;
    std::string error;
    EXPECT_FALSE(formats::parse_vgm(bytes, song, error));
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
}

// What a parse gives: the song, or the reason it failed.
struct Parsed {
  bool ok;
  std::string error;
  formats::VgmSong song;
};

Parsed parse_in_pieces(const Bytes& image, size_t piece) {
  Parsed p;
  formats::VgmParser parser([&p](const formats::VgmWrite& w) { p.song.writes.push_back(w); });
  for (size_t at = 0; at < image.size(); at += piece)
    parser.feed(image.data() + at, std::min(piece, image.size() - at));
  p.ok = parser.finish(p.song, p.error);
  return p;
}

void expect_same(const Parsed& got, const Parsed& want) {
  ASSERT_EQ(got.ok, want.ok) << got.error;
  EXPECT_EQ(got.error, want.error);
  if (!want.ok) return;
  EXPECT_EQ(got.song.end_sample, want.song.end_sample);
  EXPECT_EQ(got.song.notes, want.song.notes);
  ASSERT_EQ(got.song.writes.size(), want.song.writes.size());
  for (size_t i = 0; i < want.song.writes.size(); ++i) {
    EXPECT_EQ(got.song.writes[i].sample, want.song.writes[i].sample) << i;
    EXPECT_EQ(got.song.writes[i].reg, want.song.writes[i].reg) << i;
    EXPECT_EQ(got.song.writes[i].value, want.song.writes[i].value) << i;
  }
}

// Handed over in pieces of any size, split anywhere in a command, an image parses as it does
// whole: the same song with the same writes, or the same reason.
TEST(VgmReader, ReadsTheSameInAnyPieces) {
  std::vector<Case> images = bad_images();
  const Bytes good = vgm({0x5A, 0x20, 0x01, 0x61, 0x10, 0x27, 0x67, 0x66, 0x00, 0x05, 0,
                          0,    0,    1,    2,    3,    4,    5,    0x5A, 0xB0, 0x31, 0x52,
                          0x28, 0x00, 0x7F, 0xAA, 0x20, 0x01, 0x5A, 0xBD, 0xC0, 0x66});
  images.push_back({"a song", good});
  images.push_back({"a block cut short", vgm({0x5A, 0x20, 0x01, 0x67, 0x66, 0, 9, 0, 0, 0, 1})});
  Bytes run_on = good;
  run_on.insert(run_on.end(), {0x5A, 0x40, 0x3F, 0x66});
  images.push_back({"a song run on", run_on});
  Bytes no_end_offset = good;
  put32(no_end_offset, 0x04, 0);
  images.push_back({"no end-of-file offset", no_end_offset});
  images.push_back({"cut in the header", Bytes(good.begin(), good.begin() + 0x50)});
  for (const Case& c : images) {
    SCOPED_TRACE(c.what);
    Parsed whole;
    whole.ok = formats::parse_vgm(c.data, whole.song, whole.error);
    for (size_t piece : {1, 2, 3, 5, 7, 64}) {
      SCOPED_TRACE(piece);
      expect_same(parse_in_pieces(c.data, piece), whole);
    }
  }
}

// An end-of-file field near the top of its range puts the end past 4 GiB (the offset counts
// from 04h, and the sum is not cut to 32 bits): the image is read to that end, or refused as
// truncated for the size it has.
TEST(VgmReader, EndOfFileFieldNearItsTop) {
  const struct {
    uint32_t eof;
    uint64_t size;
    const char* says;  // empty: read
  } cases[] = {
      {0xFFFFFFFC, 1ull << 32, ""},
      {0xFFFFFFFF, (1ull << 32) + 3, ""},
      {0xFFFFFFFC, (1ull << 32) - 1,
       "truncated VGM file (end-of-file offset FFFFFFFCh at 04h reaches past its 4294967295 "
       "bytes)"},
  };
  Bytes head = vgm({0x5A, 0x20, 0x01, 0x66});
  const Bytes zeros(1 << 20, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eof);
    put32(head, 0x04, c.eof);
    formats::VgmSong song;
    formats::VgmParser parser([&song](const formats::VgmWrite& w) { song.writes.push_back(w); });
    parser.feed(head.data(), head.size());
    for (uint64_t at = head.size(); at < c.size; at += zeros.size())
      parser.feed(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), c.size - at)));
    std::string error;
    if (*c.says == '\0') {
      ASSERT_TRUE(parser.finish(song, error)) << error;
      EXPECT_EQ(song.writes.size(), 1u);
    } else {
      EXPECT_FALSE(parser.finish(song, error));
      EXPECT_EQ(error, c.says);
    }
  }
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A song with a little of everything, as the tests below read it back.
Bytes song_image() {
  Bytes body;
  for (int i = 0; i < 200; ++i) body.insert(body.end(), {0x5A, uint8_t(i), uint8_t(3 * i), 0x62});
  body.push_back(0x66);
  return vgm(body);
}

TEST(VgmImage, GzipReadsAsThePlainImage) {
  const Bytes plain = song_image();
  const Bytes half(plain.begin(), plain.begin() + 300), rest(plain.begin() + 300, plain.end());
  const struct {
    const char* what;
    Bytes input;
  } cases[] = {
      {"plain", plain},
      {"gzip", gzip(plain)},
      {"two gzip members", gzip(half) + gzip(rest)},
      {"gzip with bytes after it", gzip(plain) + Bytes{'t', 'a', 'g'}},
  };
  for (const auto& c : cases) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(formats::read_vgm_image(c.input.data(), c.input.size(), image, error)) << c.what;
    EXPECT_TRUE(image == plain) << c.what;
  }
}

// A source of `size` bytes that start with `head` and go on as zeros, counting what is taken.
struct Endless {
  Bytes head;
  uint64_t size;
  uint64_t taken = 0;
  long long operator()(uint8_t* buffer, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, size - taken));
    const size_t from_head = taken < head.size() ? std::min<size_t>(n, head.size() - taken) : 0;
    std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(taken), from_head, buffer);
    std::fill(buffer + from_head, buffer + n, 0);
    taken += n;
    return static_cast<long long>(n);
  }
};

TEST(VgmImage, RefusesMoreThanTheLimitsAndStopsReadingThere) {
  Bytes no_end = song_image();
  put32(no_end, 0x04, 0);  // no end-of-file offset: only the size limit holds
  const Bytes ok = song_image();
  const uint64_t ok_end = ok.size();
  const uint64_t past_end = ok_end + formats::kVgmSlack;
  const struct {
    const char* what;
    Bytes head;
    uint64_t size;
    uint64_t max;
    const char* says;  // empty: accepted
    uint64_t limit;    // where reading has to stop
  } cases[] = {
      {"the slack after the end", ok, past_end, formats::kVgmMaxSize, "", past_end},
      {"a byte more", ok, past_end + 1, formats::kVgmMaxSize, "longer than its header", past_end},
      {"endless after the end", ok, 1ull << 40, formats::kVgmMaxSize, "longer than its header",
       past_end},
      {"endless without an end", no_end, 1ull << 40, 4 << 20, "larger than a VGM file can be",
       4 << 20},
      {"endless zeros", {}, 1ull << 40, formats::kVgmMaxSize, "no \"Vgm \" signature", 0},
      {"at the size limit", no_end, 4 << 20, 4 << 20, "", 4 << 20},
      // One read crosses both: the header's end, the lower, holds.
      {"past both in one read", ok, 1ull << 40, past_end + 1000, "longer than its header",
       past_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Endless source{c.head, c.size};
    Bytes image;
    std::string error;
    const bool read = formats::read_vgm_image(std::ref(source), image, error, c.max);
    EXPECT_LE(source.taken, c.limit + (1 << 17)) << "reading stops at the limit";
    if (*c.says == '\0') {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(image.size(), c.size);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_LE(image.size(), c.limit) << "no byte past the limit is the image's";
    }
  }

  // The same limits on what a small gzip input inflates to.
  const Bytes padded = ok + Bytes(formats::kVgmSlack + 1, 0);
  const Bytes bomb = gzip(no_end + Bytes(16 << 20, 0));
  ASSERT_LT(bomb.size(), 64u << 10);
  const struct {
    const char* what;
    Bytes input;
    uint64_t max;
    const char* says;
  } packed[] = {
      {"gzip past the header's end", gzip(padded), formats::kVgmMaxSize, "longer than its header"},
      {"gzip past the size limit", bomb, 4 << 20, "larger than a VGM file can be"},
      {"gzip of something else", gzip(Bytes(1 << 20, 'x')), formats::kVgmMaxSize, "signature"},
  };
  for (const auto& c : packed) {
    SCOPED_TRACE(c.what);
    Bytes image;
    std::string error;
    EXPECT_FALSE(formats::read_vgm_image(c.input.data(), c.input.size(), image, error, c.max));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_LE(image.size(), c.max + (1 << 16));
  }
}

// A source that hands out `bytes` in reads that `next` sizes: given the bytes taken so far
// and the size asked for, it gives the size of the read.
struct Reads {
  const Bytes& bytes;
  std::function<size_t(size_t taken, size_t asked)> next;
  size_t taken = 0;
  long long operator()(uint8_t* buffer, size_t n) {
    n = std::min({n, next(taken, n), bytes.size() - taken});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), n, buffer);
    taken += n;
    return static_cast<long long>(n);
  }
};

// Two gzip members, the first ending exactly where a read of the input ends (byte 65536, the
// size of a whole read), read as the whole image: also when the reads there are short, down
// to a single byte of the second member's two-byte signature.
TEST(VgmImage, TwoMembersSplitWhereAReadEnds) {
  Bytes body;
  uint32_t x = 1;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245 + 12345;
    body.insert(body.end(), {0x5A, uint8_t(x >> 16), uint8_t(x >> 24)});
  }
  body.push_back(0x66);
  const Bytes plain = vgm(body);
  constexpr size_t kBoundary = 65536;
  // A first member (stored, so its size follows the bytes in it) of exactly 65536 bytes.
  Bytes input;
  for (size_t n = kBoundary - 64; n < kBoundary && input.empty(); ++n) {
    const Bytes first =
        gzip(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)), 0);
    if (first.size() == kBoundary)
      input = first + gzip(Bytes(plain.begin() + static_cast<std::ptrdiff_t>(n), plain.end()));
  }
  ASSERT_FALSE(input.empty()) << "no first member of 65536 bytes";
  const struct {
    const char* what;
    std::function<size_t(size_t, size_t)> next;
  } cases[] = {
      {"whole reads", [](size_t, size_t asked) { return asked; }},
      {"a byte at a time after it",
       [](size_t taken, size_t) { return taken < kBoundary ? kBoundary - taken : 1; }},
      {"one byte just after it",
       [](size_t taken, size_t asked) {
         return taken < kBoundary    ? std::min(asked, kBoundary - taken)
                : taken == kBoundary ? 1
                                     : asked;
       }},
      {"short reads up to it",
       [](size_t taken, size_t) {
         return taken < kBoundary ? std::min<size_t>(1000, kBoundary - taken) : 3;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reads source{input, c.next};
    Bytes image;
    std::string error;
    EXPECT_TRUE(formats::read_vgm_image(std::ref(source), image, error)) << error;
    EXPECT_EQ(image.size(), plain.size());
    EXPECT_TRUE(image == plain);
    Reads again{input, c.next};
    formats::VgmSong song;
    size_t writes = 0;
    EXPECT_TRUE(formats::read_vgm(
        std::ref(again), song, [&](const formats::VgmWrite&) { ++writes; }, error))
        << error;
    EXPECT_EQ(writes, 40000u);
  }
}

// A file cut short by 1 to 4 bytes, its end-of-file offset just past the data it still has,
// is refused as truncated however it is read: nothing past its end is taken, even where the
// bytes that were cut off still follow it in memory.
TEST(VgmReader, RefusesAFileCutByAFewBytes) {
  const Bytes whole = vgm({0x5A, 0x20, 0x01, 0x61, 0x10, 0x00, 0x5A, 0xB0, 0x31, 0x66});
  const std::filesystem::path file = std::filesystem::path(BINARY_DIR) / "formats_cut.vgm";
  char eof[16];
  std::snprintf(eof, sizeof eof, "%08zXh", whole.size() - 4);
  for (size_t cut = 1; cut <= 4; ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
    const std::string says = std::string("truncated VGM file (end-of-file offset ") + eof +
                             " at 04h reaches past its " + std::to_string(part.size()) + " bytes)";
    formats::VgmSong song;
    std::string error;
    EXPECT_FALSE(formats::parse_vgm(whole.data(), part.size(), song, error)) << "in memory";
    EXPECT_EQ(error, says);
    for (const Bytes& input : {part, gzip(part)}) {
      size_t at = 0;
      const formats::VgmSource source = [&](uint8_t* buffer, size_t n) -> long long {
        n = std::min(n, input.size() - at);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
        at += n;
        return static_cast<long long>(n);
      };
      error.clear();
      EXPECT_FALSE(formats::read_vgm(source, song, {}, error)) << "as a stream";
      EXPECT_EQ(error, says);
    }
    test_files::put_file(file, part);
    error.clear();
    EXPECT_FALSE(formats::load_vgm(file, song, error)) << "from a file";
    EXPECT_EQ(error, says);
  }
  std::filesystem::remove(file);
}

TEST(VgmImage, RefusesBrokenGzip) {
  const Bytes packed = gzip(song_image());
  Bytes corrupt = packed;
  for (size_t i = 12; i < corrupt.size() - 8; i += 7) corrupt[i] ^= 0x5A;
  Bytes bad_crc = packed;
  bad_crc[bad_crc.size() - 6] ^= 1;
  const struct {
    const char* what;
    Bytes input;
    const char* says;
  } cases[] = {
      {"cut short", Bytes(packed.begin(), packed.begin() + packed.size() / 2), "truncated gzip"},
      {"no trailer", Bytes(packed.begin(), packed.end() - 8), "truncated gzip"},
      {"corrupt", corrupt, "gzip"},
      {"bad check sum", bad_crc, "bad gzip data"},
  };
  for (const auto& c : cases) {
    Bytes image;
    std::string error;
    EXPECT_FALSE(formats::read_vgm_image(c.input.data(), c.input.size(), image, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

// Only regular files are read: a device or a pipe is refused at once, and so is a file
// larger than the format can address (a sparse one here, so nothing is written).
TEST(VgmFile, ReadsRegularFilesPlainOrPackedOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(BINARY_DIR) / "formats_vgm_files";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Bytes plain = song_image();
  auto put = [&](const char* name, const Bytes& bytes) {
    test_files::put_file(dir / name, bytes);
    return dir / name;
  };
  formats::VgmSong a, b;
  std::string error;
  ASSERT_TRUE(formats::load_vgm(put("song.vgm", plain), a, error)) << error;
  ASSERT_TRUE(formats::load_vgm(put("song.vgz", gzip(plain)), b, error)) << error;
  EXPECT_EQ(a.writes.size(), 200u);
  EXPECT_EQ(a.writes.size(), b.writes.size());
  EXPECT_EQ(a.end_sample, b.end_sample);

  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  const fs::path big = put("big.vgm", plain);
  fs::resize_file(big, formats::kVgmMaxSize + 1);
  const std::pair<fs::path, const char*> refused[] = {
      {"/dev/zero", "not a regular file"},
      {dir / "pipe", "not a regular file"},
      {big, "larger than a VGM file can be"},
  };
  for (const auto& [path, says] : refused) {
    formats::VgmSong song;
    EXPECT_FALSE(formats::load_vgm(path, song, error)) << path;
    EXPECT_NE(error.find(says), std::string::npos) << path << ": " << error;
  }
  fs::remove_all(dir);
}

TEST(VgmWriter, RoundTripsThroughTheReader) {
  formats::VgmWriter w;
  const std::vector<formats::VgmWrite> writes = {{0, 0x01, 0x20},     {0, 0xBD, 0xC0},
                                                 {5, 0xA0, 0x44},     {21, 0xB0, 0x32},
                                                 {70000, 0xB0, 0x12}, {200000, 0x40, 0x3F}};
  for (const auto& x : writes) w.write(x.sample, x.reg, x.value);
  w.finish(300000);
  w.write(300001, 0x20, 0x20);  // ignored after finish
  EXPECT_TRUE(w.finished());
  formats::VgmSong song;
  std::string error;
  ASSERT_TRUE(formats::parse_vgm(w.bytes(), song, error)) << error;
  EXPECT_EQ(song.version, 0x151u);
  EXPECT_EQ(song.ym3812_clock, 3579545u);
  EXPECT_EQ(song.total_samples, 300000u);
  EXPECT_EQ(song.end_sample, 300000u);
  ASSERT_EQ(song.writes.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(song.writes[i].sample, writes[i].sample) << i;
    EXPECT_EQ(song.writes[i].reg, writes[i].reg) << i;
    EXPECT_EQ(song.writes[i].value, writes[i].value) << i;
  }
  EXPECT_TRUE(song.notes.empty());

  const auto path = std::filesystem::path(BINARY_DIR) / "formats_roundtrip.vgm";
  ASSERT_TRUE(w.save(path));
  formats::VgmSong loaded;
  ASSERT_TRUE(formats::load_vgm(path, loaded, error)) << error;
  EXPECT_EQ(loaded.writes.size(), writes.size());
  std::filesystem::remove(path);
}

// Streamed to a file, a long image (many buffers) comes out byte for byte as in memory, with
// the header's fields written at the end.
TEST(VgmWriter, StreamsTheSameBytesAsInMemory) {
  const auto path = std::filesystem::path(BINARY_DIR) / "formats_streamed.vgm";
  formats::VgmWriter memory, streamed;
  auto feed = [](formats::VgmWriter& w, int from, int to) {
    for (int i = from; i < to; ++i)
      w.write(static_cast<uint64_t>(i) * 37, uint8_t(i), uint8_t(i >> 8));
  };
  feed(memory, 0, 40000);
  memory.finish(40000 * 37 + 500);
  feed(streamed, 0, 10);  // before open(): kept, then written first
  ASSERT_TRUE(streamed.open(path));
  feed(streamed, 10, 40000);
  streamed.finish(40000 * 37 + 500);
  ASSERT_TRUE(streamed.close());
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 3u << 16);
  EXPECT_TRUE(file == memory.bytes());
  std::filesystem::remove(path);

  formats::VgmWriter nowhere;
  EXPECT_FALSE(nowhere.open("/nonexistent/dir/x.vgm"));
  if (std::filesystem::exists("/dev/full")) {
    formats::VgmWriter full;
    ASSERT_TRUE(full.open("/dev/full"));
    feed(full, 0, 100);
    EXPECT_FALSE(full.close()) << "a write that failed";
  }
}

// Reading stops at the first error: a 4 GiB image (plain or gzip) whose first command is bad
// is given up after the bytes that show it, with the error that names it; the rest of the
// image is never asked for.
TEST(VgmReader, StopsReadingAtTheFirstError) {
  Bytes head = vgm({0x01, 0x66});
  put32(head, 0x04, 0xFFFFFFFC);  // the image ends at 4 GiB, all but its start zeros
  const Bytes zeros(1 << 16, 0);
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "gzip" : "plain");
    // The head and zeros to 64 KiB, then 64 KiB of zeros again and again up to 4 GiB (packed,
    // each piece is a gzip member of its own).
    Bytes first = head;
    first.resize(zeros.size(), 0);
    const Bytes start = packed ? gzip(first) : first;
    const Bytes more = packed ? gzip(zeros) : zeros;
    const uint64_t all = start.size() + ((1ull << 32) / zeros.size() - 1) * more.size();
    uint64_t served = 0;
    const formats::VgmSource source = [&](uint8_t* buffer, size_t n) -> long long {
      const Bytes& from = served < start.size() ? start : more;
      const uint64_t at = served < start.size() ? served : (served - start.size()) % more.size();
      n = std::min<size_t>(n, from.size() - static_cast<size_t>(at));
      n = static_cast<size_t>(std::min<uint64_t>(n, all - served));
      std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
      served += n;
      return static_cast<long long>(n);
    };
    formats::VgmSong song;
    std::string error;
    EXPECT_FALSE(formats::read_vgm(
        source, song, [](const formats::VgmWrite&) {}, error));
    EXPECT_NE(error.find("01h"), std::string::npos) << error;
    EXPECT_LT(served, 4u << 20) << "bytes read";
  }
}

// Bytes from memory, in one read or in reads of `step` bytes.
formats::VgmSource from_memory(const Bytes& bytes, size_t step = SIZE_MAX) {
  return [&bytes, step, at = size_t{0}](uint8_t* buffer, size_t n) mutable -> long long {
    n = std::min({n, step, bytes.size() - at});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
    at += n;
    return static_cast<long long>(n);
  };
}

// Which reason a file with two faults gets: the first in the order of the image's bytes,
// whether it is a fault of the reading (the gzip data, a limit) or of the image (its header,
// a command); the faults that need the whole image come after both. The same however the
// bytes arrive, and the whole image read first says it too: read_vgm_image() gives the
// reading's fault with the bytes before it, and a parser finds the earlier fault in those.
TEST(VgmReader, TheFirstFaultInTheImageIsTheOneGiven) {
  Bytes no_clock = vgm({0x5A, 0x20, 0x01, 0x66});
  put32(no_clock, 0x50, 0);
  const Bytes bad_command = vgm({0x5A, 0x20, 0x01, 0x01, 0x66});
  const Bytes good = vgm({0x5A, 0x20, 0x01, 0x66});
  Bytes long_bad = vgm(Bytes(3000, 0x01));   // the first command bad, the image past 2000
  Bytes long_good = vgm(Bytes(3000, 0x70));  // waits only, past 2000 before any bad byte
  long_good.push_back(0x01);
  const auto cut = [](const Bytes& b, size_t keep) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(keep));
  };
  const Bytes packed_no_clock = gzip(no_clock);
  const struct Case {
    const char* what;
    Bytes input;
    uint64_t max;
    std::string says;
  } cases[] = {
      {"a header without a YM3812, then the gzip data cut short",
       cut(packed_no_clock, packed_no_clock.size() - 6), formats::kVgmMaxSize,
       "the VGM file has no YM3812 (clock field at 50h is 0)"},
      {"a bad command, then the gzip data cut short",
       cut(gzip(bad_command), gzip(bad_command).size() - 6), formats::kVgmMaxSize,
       "unknown VGM command 01h at 00000083h"},
      {"the gzip data cut short inside the header", cut(packed_no_clock, 20), formats::kVgmMaxSize,
       "truncated gzip data"},
      {"the gzip data cut short, the image good so far", cut(gzip(good), 30), formats::kVgmMaxSize,
       "truncated gzip data"},
      {"a bad command, then the image past its limit", long_bad, 2000,
       "unknown VGM command 01h at 00000080h"},
      {"packed: a bad command, then the image past its limit", gzip(long_bad), 2000,
       "unknown VGM command 01h at 00000080h"},
      {"the image past its limit, then a bad command", long_good, 2000,
       "larger than a VGM file can be (more than 2000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t step : {size_t{1}, size_t{7}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << "reads of " << step);
      formats::VgmSong song;
      std::string error;
      EXPECT_FALSE(formats::read_vgm(from_memory(c.input, step), song, {}, error, c.max));
      EXPECT_EQ(error, c.says);
    }
    Bytes image;
    std::string error;
    ASSERT_FALSE(formats::read_vgm_image(from_memory(c.input), image, error, c.max));
    formats::VgmParser parser;
    parser.feed(image.data(), image.size());
    formats::VgmSong song;
    if (parser.failed()) {
      EXPECT_FALSE(parser.finish(song, error));
    }
    EXPECT_EQ(error, c.says) << "the whole image";
  }
}

// The fuzzer's input that two paths once gave two reasons for (176 bytes of gzip data cut
// short, whose header has no YM3812 clock): the header's reason, however it is read.
TEST(VgmReader, AFuzzersFindGetsOneReason) {
  const std::filesystem::path kept =
      std::filesystem::path(SOURCE_DIR) /
      "fuzz/corpus/vgm/crash-f881d8ae7ad1eef2ef273e9c1fb7acaeca01de93";
  const std::string bytes = test_files::slurp(kept);
  ASSERT_EQ(bytes.size(), 176u) << kept;
  const Bytes input(bytes.begin(), bytes.end());
  for (const size_t step : {size_t{1}, size_t{13}, SIZE_MAX}) {
    formats::VgmSong song;
    std::string error;
    EXPECT_FALSE(formats::read_vgm(from_memory(input, step), song, {}, error)) << step;
    EXPECT_EQ(error, "the VGM file has no YM3812 (clock field at 50h is 0)") << step;
  }
}

}  // namespace
