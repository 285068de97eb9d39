/*
 * Lets tests run scroller code inside an emulated machine, from known globals and with font files
 * in scratch directories. A test builds a machine on options that name such a directory, runs a
 * body in it, then reads pixels straight from the VGA planes. The scroller's state is global, not
 * part of the machine, so a new machine does not reset it.
 */
#include "tests/demo/scroller_harness.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/machine_run.h"
#include "tests/support/scratch.h"

namespace scroller_test {

void RunIn(pc::Machine& machine, std::function<void()> body) {
  test_support::run_on(machine, body);
}

void ResetScroller() {
  std::memset(SCROLLBUFFER1, 0, sizeof SCROLLBUFFER1);
  std::memset(SCROLLBUFFER2, 0, sizeof SCROLLBUFFER2);
  std::memset(SCROLLBUFFER3, 0, sizeof SCROLLBUFFER3);
  std::memset(SCROLLBUFFER4, 0, sizeof SCROLLBUFFER4);
  SCROLLPTR = 0;
  SCROLLOFFS = 0;
  SCROLLTYPE = 0;
  CMESS = 0;
  CLETTER = 0xFFFF;
  LETTER_WIDTH = 16;
  CFLIP = 0;
  HIDDENOFFS = 32000;
}

std::vector<BYTE> PatternFont(size_t size) {
  std::vector<BYTE> bytes(size);
  // Multiples of 7 alone would repeat every 256 bytes; the second term breaks that, so byte 0 is 0
  // but byte 256 is 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
  return bytes;
}

std::filesystem::path TempDir(const char* name) {
  return test_support::scratch_folder(std::string("scroller/") + name);
}

void WriteFile(const std::filesystem::path& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

pc::Options WithFont(const char* name, const std::vector<BYTE>& font) {
  pc::Options options;
  options.dir = TempDir(name);
  WriteFile(options.dir / "VELTROK.FNT", font);
  return options;
}

BYTE Pixel(pc::Machine& machine, WORD page, int row, int x) {
  // Four neighbouring pixels share an offset, one in each plane. With page 32000, row 2 and x 5
  // this reads plane 1 at 32000 + 160 + 1 = 32161.
  return machine.vga().plane(x % 4, static_cast<uint16_t>(page + 80 * row + x / 4));
}

}  // namespace scroller_test
