// DOS memory and files (see dos.h).
#include "machine/dos.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Dos::Dos(std::filesystem::path dir) : dir_(std::move(dir)), memory_(kMemorySize + kSlack, 0) {}

Dos::~Dos() = default;

uint8_t* Dos::memory(uint16_t segment, uint16_t offset) {
  // The mask wraps the address at 1 MB: FFFF:0010 gives 0x100000, which becomes 0.
  const uint32_t linear = (uint32_t{segment} * 16 + offset) & (kMemorySize - 1);
  return memory_.data() + linear;
}

bool Dos::alloc(uint16_t paragraphs, uint16_t* segment) {
  // Each block needs its arena header paragraph in front of it.
  const uint32_t need = uint32_t{paragraphs} + 1;
  // The cursor is the first paragraph after the previous block, where the next header would go.
  uint32_t cursor = kPoolStart;
  auto at = blocks_.begin();
  for (; at != blocks_.end(); ++at) {
    // The gap ends at the next block's header, one paragraph below its segment. In an empty pool a
    // request for 0x10 paragraphs gets segment 0x1801; the next one gets 0x1812, since 0x1811
    // holds its header.
    if (uint32_t{at->segment} - 1 - cursor >= need) break;
    cursor = uint32_t{at->segment} + at->paragraphs;
  }
  if (at == blocks_.end() && kPoolEnd - cursor < need) return true;
  const uint16_t seg = static_cast<uint16_t>(cursor + 1);
  // Inserting before the block that ended the search keeps the list in address order, which the
  // gap arithmetic here and in largest_free depends on.
  blocks_.insert(at, Block{seg, paragraphs});
  std::memset(memory_.data() + uint32_t{seg} * 16, 0, uint32_t{paragraphs} * 16);
  *segment = seg;
  return false;
}

bool Dos::free(uint16_t segment) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const Block& b) { return b.segment == segment; });
  if (it == blocks_.end()) return true;
  blocks_.erase(it);
  return false;
}

uint16_t Dos::largest_free() const {
  uint32_t best = 0, cursor = kPoolStart;
  auto gap = [&](uint32_t end) {
    // A gap of one paragraph has room for a header only. The test also keeps the unsigned
    // subtraction from wrapping. An empty pool gives 0xA000 - 0x1800 - 1 = 0x87FF.
    if (end > cursor + 1) best = std::max(best, end - cursor - 1);
  };
  for (const Block& b : blocks_) {
    gap(uint32_t{b.segment} - 1);
    cursor = uint32_t{b.segment} + b.paragraphs;
  }
  gap(kPoolEnd);
  return static_cast<uint16_t>(best);
}

std::filesystem::path Dos::find(const std::string& name) const {
  namespace fs = std::filesystem;
  if (name.empty() || name == "." || name.find_first_of(":/\\") != std::string::npos ||
      name.find("..") != std::string::npos) {
    return {};
  }
  std::error_code ec;
  const fs::path exact = dir_ / name;
  // An exact match settles the search: if it is a directory, other spellings are not tried.
  if (fs::exists(exact, ec)) return fs::is_regular_file(exact, ec) ? exact : fs::path{};
  // As DOS: the same name in other letter case. Several candidates: the first in byte order.
  std::vector<std::string> matches;
  // A directory that cannot be read ends the loop through ec, without an exception.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (same_name_ignoring_case(entry, name)) matches.push_back(entry);
  }
  if (matches.empty()) return {};
  std::sort(matches.begin(), matches.end());
  const fs::path found = dir_ / matches.front();
  return fs::is_regular_file(found, ec) ? found : fs::path{};
}

bool Dos::open(const char* name, uint8_t mode, uint16_t* handle) {
  const std::string text = name ? name : "";
  auto fail = [&] {
    // Keeps the name of the latest failure; a later successful open does not clear it.
    failed_open_ = text;
    return true;
  };
  // Only the low three bits are tested; higher mode bits are ignored.
  if ((mode & 0x07) != 0) return fail();  // write access: the disk is read-only
  uint16_t h = kFirstHandle;
  while (h < kHandleLimit && files_.count(h)) ++h;
  // The search takes the lowest free number, so closed handles are reused.
  if (h == kHandleLimit) return fail();  // too many open files
  const std::filesystem::path path = find(text);
  if (path.empty()) return fail();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail();
  files_.emplace(h, std::move(file));
  *handle = h;
  return false;
}

bool Dos::read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* got) {
  auto it = files_.find(handle);
  if (it == files_.end()) return true;
  std::FILE* f = it->second.get();
  // A read that runs past 1 MB goes on into the slack instead of wrapping. At the end of the file
  // the count is short or 0, which still is success.
  const size_t n = std::fread(memory(segment, offset), 1, count, f);
  if (std::ferror(f)) {
    std::clearerr(f);
    return true;
  }
  *got = static_cast<uint16_t>(n);
  return false;
}

bool Dos::close(uint16_t handle) {
  // Erasing the entry also closes the file through FileCloser; an unknown handle erases nothing
  // and reports failure.
  return files_.erase(handle) == 0;
}

}  // namespace pc
