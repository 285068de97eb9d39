// The files a program reads, which none of its outputs may be: an output is emptied before
// the run, and the run would then read nothing (or its own output).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace output {

// Which file a name or an open file is: its device and inode.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// The file at `path`, links followed; none if nothing is there.
std::optional<FileId> file_id(const std::filesystem::path& path);
// The file open on `fd`.
std::optional<FileId> file_id(int fd);

class Inputs {
 public:
  // A file that is read, known by device and inode (so a link to it, symbolic or hard, is
  // that file too).
  void add(const FileId& file);
  // A name that is looked up in `dir` in any letter case, as DOS does: whether it is there
  // yet or not, and every file there of that name.
  void add_name(const std::filesystem::path& dir, const std::string& name);

  // True if writing `path` would write an input: it is one, or a name that is looked up as
  // one (also once the links at its end are followed).
  bool holds(const std::filesystem::path& path) const;
  bool holds(const std::optional<FileId>& file) const;

 private:
  bool named(const std::filesystem::path& path) const;

  std::vector<FileId> files_;
  struct Name {
    FileId dir;
    std::string name;
  };
  std::vector<Name> names_;
};

}  // namespace output
