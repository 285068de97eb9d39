// The files a program reads (see inputs.h).
#include "output/inputs.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "output/output_file.h"

namespace fs = std::filesystem;

namespace output {

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void Inputs::add(const FileId& file) {
  files_.push_back(file);
}

void Inputs::add_name(const fs::path& given, const std::string& name) {
  // (An empty folder name is the working folder, as it is for the intro.)
  const fs::path dir = given.empty() ? fs::path(".") : given;
  const std::optional<FileId> folder = file_id(dir);
  if (!folder) return;
  // Recorded before the scan, so that a file made under this name later still counts as an input,
  // even if the scan finds nothing or fails.
  names_.push_back({*folder, name});
  std::error_code error;
  // Every match is taken, as a case-sensitive folder can hold both DATA.TXT and data.txt. An error
  // ends the scan quietly and keeps what was found.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (!same_name(it->path().filename().string(), name)) continue;
    if (const std::optional<FileId> file = file_id(it->path())) add(*file);
  }
}

bool Inputs::holds(const fs::path& path) const {
  // With a link out -> DATA.TXT whose target is not there yet, file_id() gives none and "out"
  // matches no name; only the followed path shows the clash.
  return holds(file_id(path)) || named(path) || named(follow_links(path));
}

bool Inputs::holds(const std::optional<FileId>& file) const {
  return file && std::find(files_.begin(), files_.end(), *file) != files_.end();
}

bool Inputs::named(const fs::path& path) const {
  const std::string name = path.filename().string();
  const fs::path folder = path.parent_path();
  for (const Name& n : names_) {
    // The folder is compared by device and inode, so its spelling does not matter; one that cannot
    // be looked up equals none.
    if (same_name(name, n.name) && file_id(folder.empty() ? fs::path(".") : folder) == n.dir) {
      return true;
    }
  }
  return false;
}

}  // namespace output
