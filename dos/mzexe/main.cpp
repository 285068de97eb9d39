// mzexe: makes an MS-DOS executable (MZ) from the linked real-mode image.
//   mzexe IMAGE.elf OUT.EXE
// The image is linked at offset 0 of its segment. The executable loads it with CS = SS = the
// image's segment, IP = the ELF entry, SP = the symbol __stack_top, and no relocations. The
// zeroed memory past the file's bytes (the symbol __bss_end marks its end) becomes both the
// minimum and the maximum allocation, so that DOS keeps the rest of its memory free.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le(const Bytes& b, size_t at, int size) {
  if (at + size > b.size()) throw std::runtime_error("the ELF file is cut short");
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

struct Image {
  Bytes file;           // the bytes from offset 0 to the end of the last loaded data
  uint32_t memory_end;  // the end of everything, zeroed data included
  uint32_t entry;
  uint32_t stack_top;
};

std::optional<uint32_t> find_symbol(const Bytes& elf, const std::string& name) {
  uint32_t shoff = le(elf, 0x20, 4), shentsize = le(elf, 0x2E, 2), shnum = le(elf, 0x30, 2);
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t sh = shoff + (size_t)i * shentsize;
    if (le(elf, sh + 4, 4) != 2) continue;  // SHT_SYMTAB
    uint32_t offset = le(elf, sh + 16, 4), size = le(elf, sh + 20, 4);
    size_t strtab = shoff + (size_t)le(elf, sh + 24, 4) * shentsize;
    uint32_t strings = le(elf, strtab + 16, 4);
    for (uint32_t s = 0; s + 16 <= size; s += 16) {
      uint32_t at = strings + le(elf, offset + s, 4);
      if (at + name.size() < elf.size() &&
          std::memcmp(&elf[at], name.c_str(), name.size() + 1) == 0)
        return le(elf, offset + s + 4, 4);
    }
  }
  return std::nullopt;
}

Image read_image(const Bytes& elf) {
  if (elf.size() < 0x34 ||
      std::memcmp(elf.data(),
                  "\x7F"
                  "ELF\x01\x01",
                  6) != 0 ||
      le(elf, 0x12, 2) != 3)
    throw std::runtime_error("not a 32-bit little-endian x86 ELF file");
  Image image{{}, 0, le(elf, 0x18, 4), 0};
  uint32_t phoff = le(elf, 0x1C, 4), phentsize = le(elf, 0x2A, 2), phnum = le(elf, 0x2C, 2);
  for (uint32_t i = 0; i < phnum; ++i) {
    size_t ph = phoff + (size_t)i * phentsize;
    if (le(elf, ph, 4) != 1) continue;  // PT_LOAD
    uint32_t offset = le(elf, ph + 4, 4), vaddr = le(elf, ph + 8, 4);
    uint32_t filesz = le(elf, ph + 16, 4), memsz = le(elf, ph + 20, 4);
    if (filesz > 0) {
      if (offset + (size_t)filesz > elf.size()) throw std::runtime_error("a segment is cut short");
      if (image.file.size() < vaddr + filesz) image.file.resize(vaddr + filesz);
      std::copy_n(elf.begin() + offset, filesz, image.file.begin() + vaddr);
    }
    image.memory_end = std::max(image.memory_end, vaddr + memsz);
  }
  auto stack_top = find_symbol(elf, "__stack_top");
  auto bss_end = find_symbol(elf, "__bss_end");
  if (!stack_top || !bss_end) throw std::runtime_error("__stack_top or __bss_end is missing");
  image.stack_top = *stack_top;
  image.memory_end = std::max(image.memory_end, *bss_end);
  if (image.stack_top > 0xFFFE || image.entry > 0xFFFF)
    throw std::runtime_error("the stack or the entry lies past 64 KB");
  return image;
}

Bytes executable(const Image& image) {
  const uint32_t header_size = 32;  // two paragraphs: the fixed fields, no relocations
  Bytes exe(header_size, 0);
  uint32_t total = header_size + (uint32_t)image.file.size();
  uint32_t zeroed =
      image.memory_end > image.file.size() ? image.memory_end - (uint32_t)image.file.size() : 0;
  uint32_t extra_paragraphs = (zeroed + 15) / 16;
  exe[0] = 'M';
  exe[1] = 'Z';
  put16(exe, 0x02, total % 512);          // bytes in the last page
  put16(exe, 0x04, (total + 511) / 512);  // pages
  put16(exe, 0x06, 0);                    // relocations
  put16(exe, 0x08, header_size / 16);
  put16(exe, 0x0A, extra_paragraphs);  // minimum allocation
  put16(exe, 0x0C, extra_paragraphs);  // maximum allocation
  put16(exe, 0x0E, 0);                 // SS, relative to the image
  put16(exe, 0x10, image.stack_top);
  put16(exe, 0x14, image.entry);
  put16(exe, 0x16, 0);     // CS, relative to the image
  put16(exe, 0x18, 0x1C);  // where a relocation table would start
  exe.insert(exe.end(), image.file.begin(), image.file.end());
  return exe;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: mzexe IMAGE.elf OUT.EXE\n");
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    Bytes elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes exe = executable(read_image(elf));
    if (exe.size() > 512u * 0xFFFF) throw std::runtime_error("the image is too large");
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), (std::streamsize)exe.size());
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mzexe: %s\n", e.what());
    return 1;
  }
  return 0;
}
