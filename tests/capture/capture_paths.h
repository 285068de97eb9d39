// Where the capture tests find the program they run, its build tree and the intro's assets,
// and the helpers they share: files, programs in PATH, a guarded wait.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace capture_test {

inline const std::filesystem::path kBuild = BINARY_DIR;
inline const std::filesystem::path kAssets = std::filesystem::path(SOURCE_DIR) / "assets";
inline const std::filesystem::path kCapture = kBuild / "capture" / "intro-capture";

using test_files::partial_files;
using test_files::quote;
using test_files::slurp;

// The program as PATH finds it (the shell's `command -v`), or empty.
inline std::string which(const std::string& program) {
  std::FILE* p = popen(("command -v " + quote(program) + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  std::string path = got ? line : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

inline bool on_path(const std::string& program) {
  return !which(program).empty();
}

// Waits until `ready` holds, at most `seconds` (a guard against a hang, not a speed check).
template <typename F>
bool until(F ready, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return ready();
}

}  // namespace capture_test
