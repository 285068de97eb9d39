// dospack_inputs: the packer's test inputs as MS-DOS programs for the unpacker's test in
// Bochs (tests/dos/bochs-test.sh unpacker).
//   dospack_inputs CHECK.BIN DIR
// CHECK.BIN is tests/dos/unpack-check.s as a flat binary. For each input N it writes
// DIR/N.EXE, the program with the input as its data, and DIR/N.TXT, the input's name on
// the first line and the FNV-1a hash that the program prints for it (eight hex digits) on
// the second.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/dospack/cases.h"
#include "tools/dospack/pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: dospack_inputs CHECK.BIN DIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  dospack::Bytes check((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (check.size() < 6) {
    std::fprintf(stderr, "dospack_inputs: cannot read %s\n", argv[1]);
    return 1;
  }
  int n = 0;
  for (const dospack_cases::Case& c : dospack_cases::cases()) {
    dospack::Executable exe;
    exe.module = check;
    for (int i = 0; i < 4; ++i) exe.module[(size_t)(2 + i)] = (uint8_t)(c.data.size() >> (8 * i));
    exe.module.insert(exe.module.end(), c.data.begin(), c.data.end());
    uint32_t paragraphs = ((uint32_t)exe.module.size() + 15) / 16;
    exe.min_paragraphs = exe.max_paragraphs = 16;  // a stack of 256 bytes past the module
    exe.ss = (uint16_t)paragraphs;
    exe.sp = 256;
    uint32_t hash = 0x811C9DC5u;
    for (uint8_t b : c.data) hash = (hash ^ b) * 0x01000193u;
    std::string base = std::string(argv[2]) + "/" + std::to_string(n++);
    dospack::Bytes file = dospack::write_executable(exe);
    std::ofstream(base + ".EXE", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), (std::streamsize)file.size());
    char line[16];
    std::snprintf(line, sizeof line, "%08X", hash);
    std::ofstream(base + ".TXT") << c.name << "\n" << line << "\n";
  }
  return 0;
}
