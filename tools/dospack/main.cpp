// dospack: packs an MS-DOS executable (MZ, no relocations) behind a small unpacker.
//   dospack UNPACKER.BIN IN.EXE OUT.EXE
// UNPACKER.BIN is dos/unpack.s as a flat binary.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/dospack/pack.h"

namespace {

dospack::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: dospack UNPACKER.BIN IN.EXE OUT.EXE\n");
    return 2;
  }
  try {
    dospack::Bytes unpacker = read_file(argv[1]);
    dospack::Executable exe = dospack::read_executable(read_file(argv[2]));
    dospack::Bytes packed = dospack::pack_executable(exe, unpacker);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), (std::streamsize)packed.size());
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dospack: %s\n", e.what());
    return 1;
  }
  return 0;
}
