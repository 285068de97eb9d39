// The checks that span the capture's outputs (see checks.h).
#include "capture/checks.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "capture/options.h"
#include "demo/demo.h"
#include "output/output_file.h"

namespace fs = std::filesystem;

namespace capture {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool font_name(const std::string& name) {
  return name.size() == std::strlen(FNAME) && strcasecmp(name.c_str(), FNAME) == 0;
}

// The font as the intro finds it in its folder: by name in any letter case (DOS's lookup),
// and every file by device and inode, so that a path spelt another way, a symbolic or a hard
// link to the font is the font too.
class Font {
 public:
  explicit Font(const fs::path& dir) : dir_(file_id(dir.c_str())) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      if (!font_name(it->path().filename().string())) continue;
      if (auto id = file_id(it->path().c_str())) files_.push_back(*id);
    }
  }
  // True if `path` is the font or a name the intro would open as the font.
  bool is(const fs::path& path) const {
    return is(file_id(path.c_str())) || named(path) || named(output::follow_links(path));
  }
  bool is(const std::optional<FileId>& id) const {
    return id && std::find(files_.begin(), files_.end(), *id) != files_.end();
  }

 private:
  bool named(const fs::path& path) const {
    if (!dir_ || !font_name(path.filename().string())) return false;
    const fs::path folder = path.parent_path();
    return file_id(folder.empty() ? "." : folder.c_str()) == dir_;
  }

  std::optional<FileId> dir_;
  std::vector<FileId> files_;
};

// A file that is there is known by device and inode, a new one by its absolute path.
bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> ia = file_id(a.c_str()), ib = file_id(b.c_str());
  if (ia || ib) return ia == ib;
  std::error_code error;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && pa == pb;
}

}  // namespace

void check_destinations(const std::vector<const Destination*>& outputs, const fs::path& dir) {
  // No output may be the font: it would be emptied before the intro reads it.
  const Font font(dir);
  const std::string the_font = std::string(" the font the intro reads, ") + FNAME;
  for (const Destination* d : outputs) {
    switch (d->kind) {
      case Destination::kFile:
        if (font.is(d->path)) bad_usage(d->label() + " is" + the_font);
        break;
      case Destination::kStdout:
        if (font.is(file_id(STDOUT_FILENO))) {
          bad_usage("standard output (" + d->label() + ") is" + the_font);
        }
        break;
      case Destination::kFolder: {
        std::error_code error;
        for (fs::directory_iterator it(d->path, error), end; !error && it != end;
             it.increment(error)) {
          const std::string name = it->path().filename().string();
          if (name.rfind("frame-", 0) == 0 && font.is(file_id(it->path().c_str()))) {
            bad_usage(d->label() + " holds " + name + ", which is" + the_font);
          }
        }
        break;
      }
    }
  }
  // No two outputs may be one file: the second would overwrite the first as both are written.
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Destination& a = *outputs[i];
    if (a.kind != Destination::kFile) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const Destination& b = *outputs[j];
      if (b.kind != Destination::kFile || !same_file(a.path, b.path)) continue;
      bad_usage(a.label() + " and " + b.label() + " are the same file");
    }
  }
}

}  // namespace capture
