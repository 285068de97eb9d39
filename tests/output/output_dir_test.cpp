// A folder output: made beside its place under a name no other process can take, and put in
// that place whole, the old folder swapped out in one step.
#include "output/output_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty scratch folder of its own, made before the test body and removed with
// everything in it afterwards, so a partial folder that a test leaves behind needs no cleanup
// there.
class OutputDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time in separate
    // processes out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("output-dir-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // What the scratch folder holds, by name.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(OutputDir, PartialNamesAreHiddenBesideTheTargetAndNeverRepeat) {
  std::string why;
  const fs::path a = output::make_partial_folder(dir_ / "out", &why);
  const fs::path b = output::make_partial_folder(dir_ / "out", &why);
  ASSERT_FALSE(a.empty()) << why;
  ASSERT_FALSE(b.empty()) << why;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir_);
  // rfind from position 0 can match only at the start, so this is a prefix check; the tail that
  // differs from call to call is left open.
  EXPECT_EQ(a.filename().string().rfind(".out.partial-", 0), 0u) << a;
  EXPECT_TRUE(fs::is_directory(a));
  // A missing parent is not created: the result is an empty path, and the system's reason goes to
  // why.
  EXPECT_EQ(output::make_partial_folder(dir_ / "nowhere" / "out", &why), fs::path());
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

TEST_F(OutputDir, ANewFolderIsRenamedIntoPlaceAndAnOldOneSwappedOutAndRemoved) {
  std::string why;
  // The first round finds nothing at "out", the second finds the folder the first one put there,
  // so one loop takes both ways into place.
  for (const char* round : {"first", "second"}) {
    const fs::path partial = output::make_partial_folder(dir_ / "out", &why);
    std::ofstream(partial / "made") << round;
    ASSERT_TRUE(output::put_folder_in_place(partial, dir_ / "out", &why)) << why;
    EXPECT_EQ(test_files::slurp(dir_ / "out" / "made"), round);
    // The directory iterator skips only "." and "..", so a hidden ".out.partial-" folder left
    // behind would show up here.
    EXPECT_EQ(names(), std::set<std::string>{"out"}) << "no partial or old folder is left";
  }
}

TEST_F(OutputDir, AFileInThePlaceIsKeptAndTheCallerKeepsThePartial) {
  std::ofstream(dir_ / "out") << "KEEP";
  std::string why;
  const fs::path partial = output::make_partial_folder(dir_ / "out", &why);
  EXPECT_FALSE(output::put_folder_in_place(partial, dir_ / "out", &why));
  EXPECT_EQ(why, (dir_ / "out").string() + " is there and is not a folder");
  EXPECT_EQ(test_files::slurp(dir_ / "out"), "KEEP");
  EXPECT_TRUE(fs::is_directory(partial));
}

TEST_F(OutputDir, RemovingAFolderRemovesItsLinksNotWhatTheyPointAt) {
  std::ofstream(dir_ / "precious") << "KEEP";
  fs::create_directories(dir_ / "made" / "deep");
  fs::create_symlink(dir_ / "precious", dir_ / "made" / "deep" / "link");
  // This link leads back to the scratch folder, so a removal that followed it would reach
  // "precious" too.
  fs::create_directory_symlink(dir_, dir_ / "made" / "up");
  output::remove_folder(dir_ / "made");
  EXPECT_EQ(names(), std::set<std::string>{"precious"});
  EXPECT_EQ(test_files::slurp(dir_ / "precious"), "KEEP");
}

}  // namespace
