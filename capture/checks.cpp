// The checks that span the capture's outputs (see checks.h).
#include "capture/checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "capture/options.h"
#include "demo/demo.h"
#include "output/inputs.h"
#include "output/output_file.h"

namespace fs = std::filesystem;

namespace capture {

namespace {

using output::file_id;
using output::FileId;

// The descriptor an output names (standard output for the --hash lines and "-"), or -1.
int descriptor(const Destination& d) {
  return d.kind == Destination::kStdout ? STDOUT_FILENO : output::named_descriptor(d.path);
}

// What is at an output's name or on its descriptor; false if nothing is there.
bool look(const Destination& d, struct stat& st) {
  const int fd = descriptor(d);
  return fd >= 0 ? fstat(fd, &st) == 0 : stat(d.path.c_str(), &st) == 0;
}

// What an output writes to, for telling whether two are one: a descriptor of this process
// (standard output by any of its names), a file or a stream that is there by device and
// inode, a new name by its folder's device and inode and its name there (so that a folder
// by two paths, through a link or a bind mount, is one folder), else by its absolute path.
struct Where {
  int descriptor = -1;
  std::optional<FileId> id;
  std::optional<FileId> folder;
  std::string name;
  fs::path path;
  bool device = false;  // a character device (/dev/null, a terminal), which any may share
};

Where where(const Destination& d) {
  Where w;
  w.descriptor = descriptor(d);
  struct stat st {};
  if (look(d, st)) {
    w.id = FileId{st.st_dev, st.st_ino};
    w.device = S_ISCHR(st.st_mode);
    return w;
  }
  const fs::path path = output::follow_links(d.path);
  const fs::path parent = path.parent_path();
  w.folder = file_id(parent.empty() ? fs::path(".") : parent);
  w.name = path.filename().string();
  std::error_code error;
  w.path = fs::weakly_canonical(fs::absolute(d.path, error), error);
  if (error) w.path.clear();
  return w;
}

bool same(const Where& a, const Where& b) {
  if (a.descriptor >= 0 && a.descriptor == b.descriptor) return true;
  if (a.id || b.id) return a.id == b.id && !a.device;
  if (a.folder && b.folder) return *a.folder == *b.folder && a.name == b.name;
  return !a.path.empty() && a.path == b.path;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return same(where({Destination::kFolder, "", a.empty() ? "." : a.string()}),
              where({Destination::kFolder, "", b.empty() ? "." : b.string()}));
}

// "frame-" and six digits or more, ".png": a name the PNG frames take.
bool frame_name(const std::string& name) {
  constexpr size_t kHead = 6, kTail = 4;  // "frame-", ".png"
  if (name.size() < kHead + 6 + kTail || name.compare(0, kHead, "frame-") != 0 ||
      name.compare(name.size() - kTail, kTail, ".png") != 0) {
    return false;
  }
  return std::all_of(name.begin() + kHead, name.end() - kTail,
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void check_destinations(const std::vector<const Destination*>& outputs, const fs::path& dir) {
  // No output may be the font: it would be emptied before the intro reads it.
  output::Inputs font;
  font.add_name(dir, FNAME);
  const std::string the_font = std::string(" the font the intro reads, ") + FNAME;
  for (const Destination* d : outputs) {
    switch (d->kind) {
      case Destination::kFile:
        if (font.holds(d->path)) bad_usage(d->label() + " is" + the_font);
        break;
      case Destination::kStdout:
        if (font.holds(file_id(STDOUT_FILENO))) {
          bad_usage("standard output (" + d->label() + ") is" + the_font);
        }
        break;
      case Destination::kFolder: {
        std::error_code error;
        for (fs::directory_iterator it(d->path, error), end; !error && it != end;
             it.increment(error)) {
          const std::string name = it->path().filename().string();
          if (name.rfind("frame-", 0) == 0 && font.holds(file_id(it->path()))) {
            bad_usage(d->label() + " holds " + name + ", which is" + the_font);
          }
        }
        break;
      }
    }
  }
  // A file whose header is written again at its end cannot go to a pipe.
  for (const Destination* d : outputs) {
    struct stat st {};
    if (d->header_at_end && look(*d, st) && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      bad_usage(d->label() +
                " is a pipe, but the file's header is written at its end: write "
                "it to a file");
    }
  }
  // No output may be one of the PNG frames: the frames would overwrite it, or it them.
  for (const Destination* png : outputs) {
    if (png->kind != Destination::kFolder) continue;
    for (const Destination* d : outputs) {
      const fs::path path = d->path;
      if (d->kind != Destination::kFile || !frame_name(path.filename().string()) ||
          !same_folder(path.parent_path(), png->path)) {
        continue;
      }
      bad_usage(d->label() + " is one of the frames of " + png->label());
    }
  }
  // No two outputs may be one file or stream (standard output by any of its names): the
  // second would overwrite the first, or mix with it, as both are written.
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Destination& a = *outputs[i];
    if (a.kind == Destination::kFolder) continue;
    const Where wa = where(a);
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const Destination& b = *outputs[j];
      if (b.kind == Destination::kFolder || !same(wa, where(b))) continue;
      bad_usage(a.label() + " and " + b.label() + " are the same file");
    }
  }
}

}  // namespace capture
