// DOS behind interrupt 21h: conventional memory and its allocator (48h/49h), and read-only
// files in one directory (3Dh/3Fh/3Eh).
//
// Memory: 1 MB as the CPU addresses it in real mode (segment x 16 + offset, wrapping at 1 MB
// as with the A20 line off), followed by 64 KB of slack so that a caller may use up to 64 KB
// from any far pointer. Below segment kPoolStart lie the interrupt vectors, the BIOS data, the
// DOS kernel (together the first 32 KB) and the program's own image (the next 64 KB); the
// free pool runs from there to 640 KB. Each block has a one-paragraph arena header in front
// of it, as under DOS, so the largest block is one paragraph smaller than the pool.
//
// Files: names are looked up in the current directory only; a name with a drive, a path
// separator or ".." is refused, and so is a directory. Handles 0-4 are the standard devices;
// files get 5 up to 19 (a process's 20 handles). Only read access (mode 0) is granted: the
// emulated disk is read-only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class Dos {
 public:
  static constexpr uint32_t kMemorySize = 0x100000;
  static constexpr uint32_t kSlack = 0x10000;
  static constexpr uint16_t kPoolStart = 0x1800;  // first paragraph not held by anyone
  static constexpr uint16_t kPoolEnd = 0xA000;    // 640 KB
  static constexpr uint16_t kFirstHandle = 5;
  static constexpr uint16_t kHandleLimit = 20;

  explicit Dos(std::filesystem::path dir);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // A far pointer into conventional memory; at least 64 KB may be used from it.
  uint8_t* memory(uint16_t segment, uint16_t offset);

  // Each returns true on failure (the carry flag), false on success.
  bool alloc(uint16_t paragraphs, uint16_t* segment);  // first fit; the block reads as zeros
  bool free(uint16_t segment);                         // only a block that alloc gave
  bool open(const char* name, uint8_t mode, uint16_t* handle);
  bool read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* got);
  bool close(uint16_t handle);

  // The largest block that alloc could give now, in paragraphs.
  uint16_t largest_free() const;
  int open_files() const { return static_cast<int>(files_.size()); }
  const std::string& failed_open() const { return failed_open_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  struct Block {
    uint16_t segment;     // first paragraph of the block (its header is the one before)
    uint16_t paragraphs;  // size
  };
  std::filesystem::path find(const std::string& name) const;  // empty: refused or missing

  std::filesystem::path dir_;
  std::vector<uint8_t> memory_;
  std::vector<Block> blocks_;  // in address order
  std::map<uint16_t, std::unique_ptr<std::FILE, FileCloser>> files_;
  std::string failed_open_;
};

}  // namespace pc
