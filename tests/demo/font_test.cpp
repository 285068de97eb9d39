// LOAD_FONT against the emulated DOS: the remap, and what happens with odd files.
#include <gtest/gtest.h>

#include "tests/demo/scroller_harness.h"

using namespace scroller_test;

namespace {

constexpr size_t kFile = 61569;
// The font's size rounded up to whole paragraphs, as DOS allocates in units of 16 bytes: 3848
// paragraphs fall one byte short of 61569, so 3849 are needed and 15 bytes stay over as the tail.
constexpr size_t kBlock = 3849 * 16;

// What LOAD_FONT did: whether it failed, the block it made and what it holds, and the DOS
// services it called.
struct FontLoad {
  bool failed = false;
  WORD font = 0;
  std::vector<BYTE> block;
  std::vector<uint16_t> dos_calls;
};

// Each call builds its own machine, which is gone on return, so the block is copied out while the
// machine still runs. After a failed load the block stays empty.
FontLoad Load(const std::filesystem::path& dir, bool exhaust_memory = false) {
  pc::Options options;
  options.dir = dir;
  pc::Machine machine(options);
  FontLoad result;
  machine.on_trace = [&](const pc::TraceEvent& e) {
    if (e.kind == pc::TraceEvent::kDos) result.dos_calls.push_back(e.where);
  };
  RunIn(machine, [&] {
    if (exhaust_memory) {
      WORD segment;
      // The sizes are in paragraphs, from 64 KB down to 16 bytes. Each is asked for until
      // DOS_ALLOC fails, so that no gap of even one paragraph is left, and nothing is freed.
      for (WORD size : {WORD(0x1000), WORD(0x100), WORD(0x10), WORD(1)})
        while (!DOS_ALLOC(size, &segment)) {
        }
      // Drops the calls made by the loop, so that the list holds only LOAD_FONT's own.
      result.dos_calls.clear();
    }
    // FONT is a global that outlasts the machine; without this, a segment from an earlier load
    // could pass for one set by this call.
    FONT = 0;
    HANDLE = 0;
    result.failed = LOAD_FONT();
    result.font = FONT;
    if (!result.failed) {
      const BYTE* p = DOS_MEMORY(FONT, 0);
      result.block.assign(p, p + kBlock);
    }
  });
  return result;
}

// Allocate, open, read, close: a single read, whatever the file's length.
const std::vector<uint16_t> kLoaded = {0x48, 0x3D, 0x3F, 0x3E};
// Allocate, open, free: the block is taken before the file is tried, so a failed open has to
// return it.
const std::vector<uint16_t> kOpenFailed = {0x48, 0x3D, 0x49};

TEST(LoadFont, RemapsEveryFileByteAndLeavesTheTailOfTheBlock) {
  struct Case {
    const char* name;
    size_t size;  // bytes in the file
  };
  for (const Case& c :
       {Case{"empty", 0}, Case{"short", 1000}, Case{"exact", kFile}, Case{"long", kFile + 4000}}) {
    SCOPED_TRACE(c.name);
    auto dir = TempDir(c.name);
    const std::vector<BYTE> file = PatternFont(c.size);
    WriteFile(dir / "VELTROK.FNT", file);
    FontLoad r = Load(dir);
    ASSERT_FALSE(r.failed);
    EXPECT_NE(r.font, 0);
    EXPECT_EQ(r.dos_calls, kLoaded);
    ASSERT_EQ(r.block.size(), kBlock);
    for (size_t i = 0; i < kFile; ++i) {
      // Bytes that the file did not supply read as zero in a new block: colour 223.
      const BYTE stored = i < c.size ? file[i] : 0;
      // The sum wraps at 256: a stored 1 gives 224, and 33 gives 256, hence 0.
      ASSERT_EQ(r.block[i], BYTE(stored + 223)) << "offset " << i;
    }
    // The last 15 bytes stay 0 and not 223, so the remap ends with the font. In the long case this
    // also shows that the extra 4000 bytes do not spill into the tail.
    for (size_t i = kFile; i < kBlock; ++i) ASSERT_EQ(r.block[i], 0) << "offset " << i;
    std::filesystem::remove_all(dir);
  }
}

TEST(LoadFont, StoredValuesLandOnTheScrollerColours) {
  auto dir = TempDir("values");
  std::vector<BYTE> file(kFile, 33);
  const std::pair<BYTE, BYTE> kMap[] = {{33, 0},   {0, 223}, {31, 254},
                                        {32, 255}, {34, 1},  {255, 222}};
  // Fills offsets 61567 down to 61562, just before the font's last byte, so the mapping is checked
  // near the end of the remap as well.
  for (size_t i = 0; i < std::size(kMap); ++i) file[61567 - i] = kMap[i].first;
  WriteFile(dir / "VELTROK.FNT", file);
  FontLoad r = Load(dir);
  ASSERT_FALSE(r.failed);
  for (size_t i = 0; i < std::size(kMap); ++i) EXPECT_EQ(r.block[61567 - i], kMap[i].second);
  EXPECT_EQ(r.block[0], 0);
  std::filesystem::remove_all(dir);
}

TEST(LoadFont, AnUnopenableFileGivesTheBlockBack) {
  auto missing = TempDir("missing");
  auto directory = TempDir("directory");
  // A directory under the font's name: the path exists, yet it cannot be opened as a file.
  std::filesystem::create_directory(directory / "VELTROK.FNT");
  for (const auto& dir : {missing, directory}) {
    SCOPED_TRACE(dir.string());
    FontLoad r = Load(dir);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.dos_calls, kOpenFailed);
    EXPECT_NE(r.font, 0);  // keeps the freed segment's number
    std::filesystem::remove_all(dir);
  }
}

TEST(LoadFont, NoMemoryFailsBeforeTouchingAnything) {
  auto dir = TempDir("nomemory");
  // The font file is present and complete, so only the lack of memory can make the load fail.
  WriteFile(dir / "VELTROK.FNT", PatternFont(kFile));
  FontLoad r = Load(dir, /*exhaust_memory=*/true);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.font, 0);
  EXPECT_EQ(r.dos_calls, std::vector<uint16_t>{0x48});
  std::filesystem::remove_all(dir);
}

}  // namespace
