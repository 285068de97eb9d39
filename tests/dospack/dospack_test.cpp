// The packer's stream, read back by the decoder that follows the unpacker step by step, on
// inputs that reach each part of the format; and the packed executable's header and
// parameter block.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/dospack/cases.h"
#include "tools/dospack/pack.h"

namespace {

using dospack::Bytes;
using dospack_cases::cases;
using dospack_cases::cat;
using dospack_cases::random_bytes;
using dospack_cases::text;

TEST(Dospack, EachInputComesBackAsItWas) {
  for (const dospack_cases::Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bytes stream = dospack::pack(c.data);
    // A round trip alone would also pass for a packer that finds no matches; the limit catches
    // that. The 100000 zeros, for one, must fit in 200 bytes.
    EXPECT_LE(stream.size(), c.most);
    EXPECT_EQ(stream.size() % 2, 0u) << "the stream is read a word at a time";
    auto back = dospack::unpack(stream);
    // Stops here on a refused stream, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.data);
  }
}

TEST(Dospack, ABrokenStreamIsRefused) {
  Bytes data = cat(text(3000), random_bytes(500, 11));
  Bytes stream = dospack::pack(data);
  // Keeps nothing, one word, half the stream, and all but the last word: even the smallest cut at
  // the end must be noticed.
  for (size_t keep : {(size_t)0, (size_t)2, stream.size() / 2, stream.size() - 2}) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(dospack::unpack(Bytes(stream.begin(), stream.begin() + (long)keep)));
  }
  // The limit is inclusive: the data has 3500 bytes, so 3499 is refused and 3500 is enough.
  EXPECT_FALSE(dospack::unpack(stream, data.size() - 1)) << "more than the limit";
  EXPECT_TRUE(dospack::unpack(stream, data.size()));
}

// Reads a little-endian word, so the bytes 34h 12h give 1234h. The caller must make sure that both
// bytes lie inside b.
uint16_t word(const Bytes& b, size_t at) {
  return (uint16_t)(b[at] | b[at + 1] << 8);
}

TEST(Dospack, ThePackedExecutableLoadsTheUnpackerWithRoomForTheImage) {
  dospack::Executable exe;
  exe.module = cat(text(9000), Bytes(4096, 0));  // 817 paragraphs, the last one partly
  // Well above what unpacking needs by itself, so that the program's own demand decides the memory
  // check further down.
  exe.min_paragraphs = exe.max_paragraphs = 2000;
  exe.ss = 0;
  exe.sp = 0x3000;
  exe.ip = 0x12;
  exe.cs = 0;
  Bytes unpacker(40, 0x90);  // its code, then the 12 bytes of the parameter block
  Bytes file = dospack::pack_executable(exe, unpacker);

  dospack::Executable packed = dospack::read_executable(file);
  const Bytes& module = packed.module;
  ASSERT_GT(module.size(), unpacker.size());
  EXPECT_EQ(packed.cs, 0);
  EXPECT_EQ(packed.ip, 0);
  // Only the first 28 bytes must match, because the packer fills in the 12 bytes after them.
  EXPECT_TRUE(std::equal(unpacker.begin(), unpacker.end() - 12, module.begin()));

  // The block is six words: where the copy goes, in paragraphs, its length in bytes, then the
  // program's own IP, CS, SP and SS.
  size_t p = unpacker.size() - 12;
  uint32_t moved = word(module, p), copy = word(module, p + 2);
  // The image has 13096 bytes, which round up to 819 paragraphs. Rounding down would let the copy
  // overlap the image's last bytes.
  EXPECT_EQ(moved, (exe.module.size() + 15) / 16) << "the copy lies past the unpacked image";
  EXPECT_EQ(copy, module.size()) << "the copy is the unpacker and the stream";
  EXPECT_EQ(copy % 2, 0u);
  EXPECT_EQ(word(module, p + 4), exe.ip);
  EXPECT_EQ(word(module, p + 6), exe.cs);
  EXPECT_EQ(word(module, p + 8), exe.sp);
  EXPECT_EQ(word(module, p + 10), exe.ss);

  // The stack and the tables past the copy, inside the memory DOS gives.
  EXPECT_EQ(packed.ss, moved);
  // The stack segment starts where the copy does, so SP counts the copy first and then the scratch
  // space above it.
  EXPECT_EQ(packed.sp, copy + dospack::kUnpackerScratch);
  // DOS gives a program its load module, rounded up to paragraphs, plus the minimum extra that the
  // header asks for.
  uint32_t memory = (uint32_t)(module.size() + 15) / 16 + packed.min_paragraphs;
  EXPECT_GE(memory * 16, moved * 16 + copy + dospack::kUnpackerScratch);
  // Here this comes to 819 + 2000 = 2819 paragraphs. The packed module is smaller than the image,
  // so its header has to ask for more extra memory than the original did.
  EXPECT_GE(memory, (exe.module.size() + 15) / 16 + exe.min_paragraphs)
      << "as much memory as the unpacked program asks for";
  EXPECT_EQ(packed.max_paragraphs, packed.min_paragraphs);

  // The stream begins right after the parameter block, with no padding between them.
  auto image = dospack::unpack(Bytes(module.begin() + (long)unpacker.size(), module.end()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(*image == exe.module);
}

TEST(Dospack, AProgramThatAsksForLittleMemoryGetsWhatUnpackingNeeds) {
  dospack::Executable exe;
  // The executable's own memory request is left at its default, so the need of the unpacker
  // decides the result.
  exe.module = random_bytes(3000, 12);  // does not pack: the copy is larger than the image
  Bytes file = dospack::pack_executable(exe, Bytes(40, 0x90));
  dospack::Executable packed = dospack::read_executable(file);
  uint32_t memory = (uint32_t)(packed.module.size() + 15) / 16 + packed.min_paragraphs;
  // The image takes 188 paragraphs, or 3008 bytes; the copy and the scratch space must fit above
  // that.
  EXPECT_GE(memory * 16, (3000 + 15) / 16 * 16 + packed.module.size() + dospack::kUnpackerScratch);
}

TEST(Dospack, WhatItCannotPackIsRefused) {
  dospack::Executable exe;
  exe.module = text(100);
  // A valid file to start from; each broken one below differs from it in one respect.
  Bytes file = dospack::write_executable(exe);
  Bytes with_relocations = file;
  // Offset 6 of an MZ header holds the number of relocations, so this claims one.
  with_relocations[6] = 1;
  EXPECT_THROW(dospack::read_executable(with_relocations), std::runtime_error);
  Bytes not_mz = file;
  not_mz[0] = 'X';
  EXPECT_THROW(dospack::read_executable(not_mz), std::runtime_error);
  EXPECT_THROW(dospack::read_executable(Bytes(file.begin(), file.begin() + 40)), std::runtime_error)
      << "cut short";
  // An odd length would put the stream, which is read in words, at an odd offset and make the
  // copy's length odd.
  EXPECT_THROW(dospack::pack_executable(exe, Bytes(41, 0x90)), std::runtime_error)
      << "an unpacker of an odd size";
  // Random bytes do not shrink, so the unpacker and stream together exceed 64 KB, more than the
  // block's 16-bit length can hold.
  exe.module = random_bytes(70000, 13);
  EXPECT_THROW(dospack::pack_executable(exe, Bytes(40, 0x90)), std::runtime_error)
      << "a packed image past one segment";
}

}  // namespace
