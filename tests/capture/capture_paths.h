// Where the capture tests find the program they run, its build tree and the intro's assets,
// and the file helpers they share.
#pragma once

#include <filesystem>

#include "tests/support/files.h"

namespace capture_test {

inline const std::filesystem::path kBuild = BINARY_DIR;
inline const std::filesystem::path kAssets = std::filesystem::path(SOURCE_DIR) / "assets";
inline const std::filesystem::path kCapture = kBuild / "capture" / "intro-capture";

using test_files::partial_files;
using test_files::quote;
using test_files::slurp;

}  // namespace capture_test
