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

namespace fs = std::filesystem;

namespace capture {

namespace {

using output::file_id;
using output::FileId;

// A file that is there is known by device and inode, a new one by its absolute path.
bool same_file(const std::string& a, const std::string& b) {
  const std::optional<FileId> ia = file_id(a), ib = file_id(b);
  if (ia || ib) return ia == ib;
  std::error_code error;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && pa == pb;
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
