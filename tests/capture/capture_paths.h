// Where the capture tests find the program they run, its build tree and the intro's assets,
// and the helpers they share: files, programs in PATH, a guarded wait.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace capture_test {

inline const std::filesystem::path kBuild = BINARY_DIR;
inline const std::filesystem::path kAssets = std::filesystem::path(SOURCE_DIR) / "assets";
inline const std::filesystem::path kCapture = kBuild / "capture" / "intro-capture";

using test_files::lines_of;
using test_files::partial_files;
using test_files::quote;
using test_files::slurp;

using test_process::gone;
using test_process::until;
using test_process::which;

inline bool on_path(const std::string& program) {
  return !which(program).empty();
}

}  // namespace capture_test
