// artgen: writes the intro's picture data.
//
//   artgen [--fonts DIR] [--preview DIR] ART_DIR ASSETS_DIR
//
// ART_DIR receives logo.inc, pal.inc, pal2.inc, balls.inc and ballpal.inc, ASSETS_DIR the
// scroller font VELTROK.FNT. With --preview, PNG pictures of everything are written to DIR
// as they look on screen (rows three scan lines tall on a 4:3 display).

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/artgen/art.h"
#include "tools/artgen/preview.h"

namespace {

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

int usage() {
  std::fprintf(stderr, "usage: artgen [--fonts DIR] [--preview DIR] ART_DIR ASSETS_DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fonts = artgen::kFontDir, preview, art_dir, assets_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--fonts" || a == "--preview") && i + 1 < argc) {
      (a == "--fonts" ? fonts : preview) = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (art_dir.empty()) {
      art_dir = a;
    } else if (assets_dir.empty()) {
      assets_dir = a;
    } else {
      return usage();
    }
  }
  if (assets_dir.empty()) return usage();
  try {
    const artgen::ArtSet art = artgen::make_art(fonts);
    write_file(art_dir + "/logo.inc", artgen::to_inc(art.logo));
    write_file(art_dir + "/pal.inc", artgen::to_inc(art.pal));
    write_file(art_dir + "/pal2.inc", artgen::to_inc(art.pal2));
    write_file(art_dir + "/balls.inc", artgen::to_inc(art.balls));
    write_file(art_dir + "/ballpal.inc", artgen::to_inc(art.ballpal));
    write_file(assets_dir + "/VELTROK.FNT", std::string(art.font.begin(), art.font.end()));
    if (!preview.empty()) artgen::write_previews(art, preview);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "artgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
