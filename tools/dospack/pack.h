// The MS-DOS executable's packer: an LZ77 stream with canonical Huffman codes, and the
// packed executable around it (dos/unpack.s unpacks it on the PC, before the program's own
// start-up).
//
// The stream is read as 16-bit little-endian words, each from its top bit down. It is a row
// of blocks, each with codes of its own for three alphabets:
//   main     0-255 a literal byte, 256 the block's end, 257 + s a match whose length - 2
//            has slot s
//   offsets  0-2 the last, the second last and the third last offset again (it then comes
//            first), 3 + s a new offset (it comes first, the others move down) whose value
//            - 1 has slot s
//   align    the low 4 bits of a new offset of 4 extra bits or more
// A block begins with its code lengths (0 = unused, up to 15; the three alphabets' one after
// another) in a code of their own: 19 lengths of 3 bits for its symbols 0-15 (a length), 16
// (the length before again, 3-6 times: 2 bits more), 17 (3-10 zeros: 3 bits) and 18 (11-138
// zeros: 7 bits); then the lengths in it. Then its tokens, each a main code, and for a match
// its length's extra bits, an offset code and for a new one its extra bits (the low 4 from
// the align code when there are 4 or more); then the end and one bit: 1 when another block
// follows. A value v has slot v below 4; above, slot 2n + b for v = 2^n + b 2^(n-1) + e, with
// the n - 1 bits of e following, the top bit first. A code's bits come top bit first and are
// given out canonically: shorter codes first, and within a length in the order of the
// symbols. The offsets and the repeats go on from block to block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dospack {

using Bytes = std::vector<uint8_t>;

constexpr int kLengthDirect = 2;  // values below 2^2 have a slot each
constexpr int kOffsetDirect = 2;
constexpr int kLengthSlots = 30;  // match lengths 2 .. 32769
constexpr int kOffsetSlots = 36;  // offsets 1 .. 2^18
constexpr int kReps = 3;          // the last offsets a match may name again
constexpr int kAlignBits = 4;
constexpr int kMainSymbols = 257 + kLengthSlots;
constexpr int kOffsetSymbols = kReps + kOffsetSlots;
constexpr int kAlignSymbols = 1 << kAlignBits;
constexpr int kLengthCodeSymbols = 19;
constexpr int kMaxCodeLength = 15;
constexpr uint32_t kMinMatch = 2, kMaxMatch = 32769;
constexpr uint32_t kMaxOffset = 1u << 18;
// The unpacker's memory past its copy: the code lengths, the tables and its stack
// (SCRATCH in dos/unpack.s).
constexpr uint32_t kUnpackerScratch = 5888;

// The stream for DATA, as short as the parser finds it.
Bytes pack(const Bytes& data);
// DATA back from a stream; nothing if the stream is broken (cut short, a code that is not
// there, an offset before the start) or would give more than LIMIT bytes.
std::optional<Bytes> unpack(const Bytes& stream, size_t limit = 1u << 24);

// An MS-DOS executable (MZ, no relocations) as it is written by mzexe.
struct Executable {
  Bytes module;  // the load module: the bytes loaded at the program's segment
  uint16_t min_paragraphs = 0, max_paragraphs = 0;  // the allocation past the module
  uint16_t ss = 0, sp = 0, ip = 0, cs = 0;          // relative to the module's segment
};
// The executable in FILE; throws std::runtime_error with what is wrong.
Executable read_executable(const Bytes& file);
Bytes write_executable(const Executable& exe);

// The executable packed: UNPACKER (dos/unpack.s as a flat binary, its parameter block last)
// followed by the stream of EXE's module. It unpacks the module where DOS put it and starts
// it with EXE's registers; it asks DOS for as much memory as EXE does or, when unpacking
// needs more, for that.
Bytes pack_executable(const Executable& exe, const Bytes& unpacker);

}  // namespace dospack
