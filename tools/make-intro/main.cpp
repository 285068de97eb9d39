// make-intro: the steps of scripts/make-intro.sh that are more than running a build.
//
//   make-intro content CONTENT GEN SOURCE   reads the content folder and writes the tables and
//                                           files the builds take into GEN (only those that
//                                           changed); prints what was made of what
//   make-intro begin OUT                    checks that OUT can take a made intro and makes
//                                           its partial folder beside it; prints its path
//   make-intro zip DIR FILE NAME...         the archive of DIR's files NAME..., in that order
//   make-intro preview FILE FRAME.png...    the frames two to a row at 4:3
//   make-intro place PARTIAL OUT            puts the finished partial folder in OUT's place
//
// Every failure is one line on stderr and exit code 1 (2 for a bad command line).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/output_dir.h"
#include "tools/make-intro/content.h"
#include "tools/make-intro/error.h"
#include "tools/make-intro/preview.h"
#include "tools/make-intro/zip.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: make-intro content CONTENT GEN SOURCE | begin OUT | zip DIR FILE NAME... |\n"
               "       preview FILE FRAME.png... | place PARTIAL OUT\n");
  return 2;
}

// OUT may be new, an empty folder, or an intro made before; anything else is the user's.
void check_out(const fs::path& out) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(out, ec);
  if (!fs::exists(st)) return;
  if (!fs::is_directory(st))
    throw make_intro::Error(out.string() +
                            ": is there and is not a folder; name a new folder for the intro");
  if (fs::is_empty(out, ec)) return;
  if (fs::exists(out / "dos" / "INTRO.EXE", ec) && fs::exists(out / "web" / "index.html", ec))
    return;
  throw make_intro::Error(out.string() +
                          ": a folder that holds other things, not an intro made before; "
                          "name a new or an empty folder");
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) throw make_intro::Error(path.string() + ": cannot write it");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  try {
    const std::string& cmd = a[0];
    if (cmd == "content" && a.size() == 4) {
      const make_intro::Content c = make_intro::read_content(a[1], a[3]);
      make_intro::write_files(a[2], c.files);
      for (const std::string& line : c.report) std::printf("make-intro: %s\n", line.c_str());
    } else if (cmd == "begin" && a.size() == 2) {
      check_out(a[1]);
      std::string why;
      const fs::path partial = output::make_partial_folder(a[1], &why);
      if (partial.empty()) throw make_intro::Error(why);
      std::printf("%s\n", partial.c_str());
    } else if (cmd == "zip" && a.size() >= 4) {
      write_file(a[2],
                 make_intro::zip_folder(a[1], std::vector<std::string>(a.begin() + 3, a.end())));
    } else if (cmd == "preview" && a.size() >= 3) {
      make_intro::write_preview(std::vector<std::string>(a.begin() + 2, a.end()), a[1]);
    } else if (cmd == "place" && a.size() == 3) {
      check_out(a[2]);
      std::string why;
      if (!output::put_folder_in_place(a[1], a[2], &why)) throw make_intro::Error(why);
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-intro: %s\n", e.what());
    return 1;
  }
  return 0;
}
