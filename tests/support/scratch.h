// The scratch folder of a test: one place for the files a test makes, fresh at its start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

// A fresh, empty folder for the running test, in the build tree: BINARY_DIR/scratch/AREA/
// SUITE.TEST, made again if it was there. The test removes it when it is done, or leaves it
// to be looked at.
inline std::filesystem::path scratch_folder(const std::string& area) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "scratch" / area /
                                    (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace test_support
