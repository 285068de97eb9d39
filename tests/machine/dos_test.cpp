// DOS memory and files, and the BIOS keyboard buffer.
#include "machine/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Allocation, free and file calls return true when they fail, so EXPECT_FALSE marks success
// throughout these tests. Sizes and segments count paragraphs of 16 bytes.
TEST(DosMemory, FirstFitBlocksReadAsZerosFailWhenFullAndFreeOnlyWhatWasGiven) {
  pc::Dos dos(".");
  const uint16_t pool = dos.largest_free();
  // One paragraph of the pool goes to a block's header, so even an empty pool cannot give out its
  // full size.
  EXPECT_EQ(pool, pc::Dos::kPoolEnd - pc::Dos::kPoolStart - 1);
  EXPECT_GE(pool, 3849) << "room for the font block";

  uint16_t a = 0, b = 0, c = 0;
  ASSERT_FALSE(dos.alloc(100, &a));
  // 100 paragraphs are 1600 bytes. Filling them leaves old data behind, which the check for zeros
  // needs when this space is given out again.
  std::memset(dos.memory(a, 0), 0xEE, 1600);
  ASSERT_FALSE(dos.alloc(200, &b));
  ASSERT_FALSE(dos.alloc(50, &c));
  EXPECT_GE(b, a + 100) << "blocks do not overlap";
  EXPECT_GE(c, b + 200);

  EXPECT_FALSE(dos.free(a));
  EXPECT_TRUE(dos.free(a)) << "freed twice";
  EXPECT_TRUE(dos.free(static_cast<uint16_t>(b + 1))) << "not the start of a block";
  uint16_t d = 0;
  // Block a's hole holds 100 paragraphs and lies before b, so a request for 60 has to land at its
  // start.
  ASSERT_FALSE(dos.alloc(60, &d));
  EXPECT_EQ(d, a) << "first fit reuses the first hole";
  const uint8_t* p = dos.memory(d, 0);
  EXPECT_EQ(std::count(p, p + 960, 0), 960) << "a new block reads as zeros";

  // A refused request must leave the caller's variable as it was, which a starting value other
  // than 0 makes visible.
  uint16_t untouched = 0x1234;
  EXPECT_TRUE(dos.alloc(0xFFFF, &untouched));
  EXPECT_EQ(untouched, 0x1234);
  const uint16_t largest = dos.largest_free();
  uint16_t e = 0;
  // One paragraph over the reported size fails and the exact size succeeds, so largest_free() is a
  // tight limit with the header already taken off.
  EXPECT_TRUE(dos.alloc(static_cast<uint16_t>(largest + 1), &e));
  EXPECT_FALSE(dos.alloc(largest, &e));
  EXPECT_LE(e + largest, pc::Dos::kPoolEnd);
  // The space after c is now used up. What remains is the first hole: 100 - 60 - 1 = 39.
  EXPECT_EQ(dos.largest_free(), 39) << "the 100-paragraph hole less 60 and the new header";
}

TEST(DosMemory, FarPointersWrapAt1MBAndLeave64KBUsable) {
  pc::Dos dos(".");
  // An address is segment * 16 + offset, so both pairs give 12350h. In the next line FFFF0h + 10h
  // is 100000h, which wraps to 0.
  EXPECT_EQ(dos.memory(0x1234, 0x0010), dos.memory(0x1235, 0x0000));
  EXPECT_EQ(dos.memory(0xFFFF, 0x0010), dos.memory(0x0000, 0x0000));
  uint8_t* top = dos.memory(0xFFFF, 0x000F);  // the last byte of the first megabyte
  EXPECT_EQ(top, dos.memory(0x0000, 0x0000) + 0xFFFFF);
  std::memset(dos.memory(0xFFFF, 0xFFFF), 1, 0x10000);  // (the sanitizers watch these)
  // Starting at the last byte of the megabyte, this runs FFFFh bytes past it. The buffer behind
  // memory() must therefore extend beyond 1 MB, as the pointer itself does not wrap while it is
  // advanced.
  std::memset(top, 2, 0x10000);
}

// A directory of test files, removed afterwards.
class DosFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::scratch_folder("machine-dos");
    fs::create_directories(dir_ / "SUB");
    put("EMPTY.BIN", {});
    big_.resize(70000);
    // i * 13 alone repeats every 256 bytes; adding i / 256 changes each following block. Byte 0 is
    // 0 but byte 256 is 1, so data read from a place 256 bytes off does not compare equal.
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<uint8_t>(i * 13 + i / 256);
    put("BIG.DAT", big_);
    put("Short.txt", {'h', 'e', 'l', 'l', 'o'});
    put("SUB/INSIDE.TXT", {'x'});
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates or replaces one file. The stream is a temporary, so it is flushed and closed at the
  // end of the statement, before a test can open the file. An empty vector gives a file of length
  // 0.
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dir_;
  std::vector<uint8_t> big_;
};

TEST_F(DosFiles, RefusedMissingAndDirectoryNamesFailAndAreReported) {
  pc::Dos dos(dir_);
  // Drive letters, path separators, leading dots, an empty name, directories in either letter case
  // and a missing file must all fail in the same way.
  const char* refused[] = {"C:BIG.DAT",
                           "SUB/INSIDE.TXT",
                           "SUB\\INSIDE.TXT",
                           "..",
                           "../BIG.DAT",
                           "..BIG.DAT",
                           "",
                           ".",
                           "SUB",
                           "sub",
                           "MISSING.FNT",
                           "BIG.DAT/"};
  for (const char* name : refused) {
    // 77 is no result of a failed call: if it changes, open() wrote a handle despite failing.
    uint16_t h = 77;
    EXPECT_TRUE(dos.open(name, 0, &h)) << name;
    EXPECT_EQ(h, 77) << name;
    EXPECT_EQ(dos.failed_open(), name);
  }
  uint16_t h = 0;
  EXPECT_TRUE(dos.open(nullptr, 0, &h));
  EXPECT_TRUE(dos.open("BIG.DAT", 1, &h)) << "write access on a read-only disk";
  EXPECT_TRUE(dos.open("BIG.DAT", 2, &h));
  // A refused open must not use up a slot in the handle table.
  EXPECT_EQ(dos.open_files(), 0);
}

TEST_F(DosFiles, ReadsReturnWhatTheyGotAcrossEmptyShortAndLongFiles) {
  pc::Dos dos(dir_);
  uint16_t seg = 0;
  ASSERT_FALSE(dos.alloc(0x1000 * 2, &seg));  // 128 KB
  uint8_t* mem = dos.memory(seg, 0);

  // got starts at 1 so that the 0 for an empty file has to come from read() itself.
  uint16_t h = 0, got = 1;
  ASSERT_FALSE(dos.open("EMPTY.BIN", 0, &h));
  EXPECT_FALSE(dos.read(h, seg, 0, 1000, &got));
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(dos.close(h));

  ASSERT_FALSE(dos.open("short.TXT", 0, &h)) << "any letter case finds Short.txt";
  // The five bytes land at offsets 3 to 7. Offset 8 still holds the zero that alloc() put there,
  // although far more was asked for than the file holds.
  EXPECT_FALSE(dos.read(h, seg, 3, 61569, &got));
  EXPECT_EQ(got, 5) << "a short file is no error";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem + 3), 5), "hello");
  EXPECT_EQ(mem[8], 0) << "nothing beyond what was read";
  EXPECT_FALSE(dos.read(h, seg, 0, 10, &got));
  EXPECT_EQ(got, 0) << "at the end";
  EXPECT_FALSE(dos.close(h));

  ASSERT_FALSE(dos.open("BIG.DAT", 0, &h));
  // FFFFh is the largest count a 16-bit length can name, so a file of 70000 bytes takes two reads.
  EXPECT_FALSE(dos.read(h, seg, 0, 0xFFFF, &got));
  EXPECT_EQ(got, 0xFFFF);
  // On from the next byte: segment + FFFh, offset Fh.
  EXPECT_FALSE(dos.read(h, static_cast<uint16_t>(seg + 0x0FFF), 0x000F, 0xFFFF, &got));
  // 70000 - 65535 = 4465 bytes. The second target, FFF0h + Fh = FFFFh bytes into the block, joins
  // directly onto the first read, so the whole file can be compared in one piece.
  EXPECT_EQ(got, 70000 - 0xFFFF) << "the rest";
  EXPECT_TRUE(std::equal(big_.begin(), big_.end(), mem));
  EXPECT_FALSE(dos.close(h));
}

TEST_F(DosFiles, HandlesStartAtFiveAreReusedAndRunOut) {
  pc::Dos dos(dir_);
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (!dos.open("BIG.DAT", 0, &h)) handles.push_back(h);
  ASSERT_EQ(handles.size(), 15u) << "handles 5-19";
  for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(handles[i], 5 + i);
  EXPECT_FALSE(dos.close(9));
  EXPECT_TRUE(dos.close(9)) << "closed twice";
  uint16_t got = 0;
  EXPECT_TRUE(dos.read(9, 0x2000, 0, 10, &got)) << "read on a closed handle";
  EXPECT_TRUE(dos.close(3)) << "a device handle never given";
  // The other fourteen handles are still open, so 9 is the one that can be given out again.
  ASSERT_FALSE(dos.open("BIG.DAT", 0, &h));
  EXPECT_EQ(h, 9) << "the lowest free handle";
}

TEST_F(DosFiles, ExactNameWinsOverOtherLetterCase) {
  // Needs a host file system that tells letter case apart. The two files differ in length, 3
  // against 5 bytes, so the count read shows which one was opened.
  put("short.txt", {'l', 'o', 'w'});
  pc::Dos dos(dir_);
  uint16_t seg = 0, h = 0, got = 0;
  ASSERT_FALSE(dos.alloc(1, &seg));
  ASSERT_FALSE(dos.open("short.txt", 0, &h));
  ASSERT_FALSE(dos.read(h, seg, 0, 16, &got));
  EXPECT_EQ(got, 3);
  dos.close(h);
  ASSERT_FALSE(dos.open("SHORT.TXT", 0, &h));  // two candidates: the first in byte order
  ASSERT_FALSE(dos.read(h, seg, 0, 16, &got));
  EXPECT_EQ(got, 5) << "\"Short.txt\" sorts before \"short.txt\"";
}

// Host files that are no plain file, or that fail to read: the call fails as under DOS and
// nothing waits. The FIFO is held open for writing here, so that a lookup that let it
// through would open it at once and the test would fail rather than hang.
TEST_F(DosFiles, PipesAreRefusedAndReadErrorsFail) {
  const fs::path fifo = dir_ / "PIPE.FNT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // On Linux O_RDWR opens a FIFO without waiting for a second party. O_WRONLY with O_NONBLOCK
  // would fail here, since there is no reader yet.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  pc::Dos dos(dir_);
  uint16_t h = 77;
  EXPECT_TRUE(dos.open("PIPE.FNT", 0, &h));
  EXPECT_TRUE(dos.open("pipe.fnt", 0, &h)) << "also by another letter case";
  EXPECT_EQ(h, 77);
  ::close(writer);

  // A file that opens but whose first read fails: the process's memory at address 0.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  // The link leads to a file that opens normally, but nothing is mapped at address 0, so the first
  // read gives an error instead of an end of file.
  fs::create_symlink("/proc/self/mem", dir_ / "BAD.DAT");
  uint16_t seg = 0, got = 1234;
  ASSERT_FALSE(dos.alloc(0x1000, &seg));
  ASSERT_FALSE(dos.open("BAD.DAT", 0, &h));
  EXPECT_TRUE(dos.read(h, seg, 0, 61569, &got)) << "a read error is a failed call";
  EXPECT_EQ(got, 1234) << "and gives no count";
  // A failed read leaves the handle open, and the caller still has to close it.
  EXPECT_FALSE(dos.close(h));
  EXPECT_EQ(dos.open_files(), 0);
}

// ---- Through the platform -------------------------------------------------------------------

std::vector<uint16_t> g_keys;

// A keystroke is one word, scan code in the high byte and character in the low one: the first is
// 1061h, for 10h and 'a'.
TEST(BiosKeyboard, BufferHoldsFifteenKeystrokesInOrder) {
  g_keys.clear();
  pc::Machine m;
  for (int i = 0; i < 15; ++i) {
    EXPECT_TRUE(m.press_key(static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>('a' + i)));
  }
  EXPECT_FALSE(m.press_key(0x39, ' ')) << "the sixteenth does not fit";
  // The unary plus turns the lambda into a plain function pointer. It can capture nothing, so
  // results leave the program through globals.
  m.run(+[] {
    while (BIOS_KEY_READY()) {
      BIOS_KEY_READY();  // looking does not take it
      g_keys.push_back(BIOS_KEY_READ());
    }
    g_keys.push_back(BIOS_KEY_READ());  // empty: 0
  });
  ASSERT_EQ(g_keys.size(), 16u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(g_keys[i], (0x10 + i) << 8 | ('a' + i));
  EXPECT_EQ(g_keys[15], 0);
  EXPECT_TRUE(m.press_key(0x01, 0x1B)) << "room again";
}

// The buffer is a ring of 15 slots: 40 keystrokes taken one at a time from a full buffer,
// each replaced at once, move both ends around it more than twice and a half.
TEST(BiosKeyboard, RingKeepsOrderAndFullnessAcrossSeveralWraps) {
  // Makes a distinct word for each keystroke. The highest i used is 54, giving 46h and 57h, so
  // neither half overflows its byte.
  const auto key = [](int i) { return static_cast<uint16_t>((0x10 + i) << 8 | ('!' + i)); };
  pc::Keyboard kb;
  int in = 0, out = 0;
  for (; in < pc::Keyboard::kCapacity; ++in) ASSERT_TRUE(kb.press(key(in) >> 8, key(in) & 0xFF));
  // On entry to each round in - out is 15, a full ring. Taking one and pressing one restores that.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_FALSE(kb.press(0x39, ' ')) << "full";
    ASSERT_EQ(kb.count(), 15);
    uint16_t seen = 0;
    ASSERT_TRUE(kb.peek(&seen));
    EXPECT_EQ(seen, key(out)) << "peek shows the oldest";
    EXPECT_EQ(kb.take(), key(out++));
    EXPECT_TRUE(kb.press(key(in) >> 8, key(in) & 0xFF));
    ++in;
  }
  // Drains the 15 keystrokes still held, numbers 40 to 54, so the order is also checked while the
  // ring empties.
  for (; out < in; ++out) {
    uint16_t seen = 0;
    ASSERT_TRUE(kb.peek(&seen));
    EXPECT_EQ(seen, key(out));
    EXPECT_EQ(kb.take(), key(out));
  }
  uint16_t none = 0xABCD;
  EXPECT_FALSE(kb.peek(&none));
  EXPECT_EQ(none, 0xABCD) << "nothing written when empty";
  EXPECT_EQ(kb.take(), 0);
  EXPECT_EQ(kb.count(), 0);
}

bool g_results[4];
uint8_t g_byte;

TEST_F(DosFiles, PlatformCallsReachTheDirectoryAndExitEndsTheRun) {
  pc::Options options;
  options.dir = dir_;
  pc::Machine m(options);
  const int code = m.run(+[] {
    WORD seg = 0, h = 0, got = 0;
    // 3849 paragraphs are 61584 bytes, just enough for the 61569 read below.
    g_results[0] = DOS_ALLOC(3849, &seg);
    g_results[1] = DOS_OPEN("big.dat", 0, &h);
    g_results[2] = DOS_READ(h, seg, 0, 61569, &got);
    // Copied out while the block is still allocated, as the program frees it before it exits.
    g_byte = DOS_MEMORY(seg, 1000)[0];
    g_results[3] = DOS_CLOSE(h);
    DOS_OPEN("VELTROK.FNT", 0, &h);
    DOS_FREE(seg);
    DOS_EXIT(7);
  });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(g_results[0] || g_results[1] || g_results[2] || g_results[3]);
  EXPECT_EQ(g_byte, big_[1000]);
  EXPECT_EQ(m.failed_open(), "VELTROK.FNT");
  // The six are alloc, two opens, read, close and free. The open that fails is charged too, while
  // DOS_MEMORY is not.
  EXPECT_EQ(m.now_ns(), 6 * pc::kServiceNs) << "each call before the exit costs its time";
}

}  // namespace
