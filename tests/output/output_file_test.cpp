// Output files written beside their places: what is there stays until the new file is whole,
// what this run made goes again, and a FIFO or a device is written as it is.
#include "output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using test_files::slurp;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(BINARY_DIR) / "output-file-test" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A new name and a file that is there, each committed or discarded: the bytes go to a hidden
// file beside the target, which becomes the target only on commit(); on discard() the
// folder holds what it held before.
TEST(OutputFile, WritesBesideAndTakesThePlaceOnlyOnCommit) {
  struct Case {
    const char* name;
    bool there;  // an old file holds "old"
    bool commit;
  } cases[] = {
      {"new-commit", false, true},
      {"new-discard", false, false},
      {"old-commit", true, true},
      {"old-discard", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch(c.name);
    const fs::path target = dir / "out.wav";
    if (c.there) {
      std::ofstream(target) << "old";
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
    {
      output::OutputFile file;
      ASSERT_TRUE(file.prepare(target.string())) << file.error();
      EXPECT_FALSE(file.in_place());
      EXPECT_EQ(file.target(), target);
      EXPECT_EQ(file.write_path().parent_path(), dir);
      // ".out.partial-PID-RANDOM.wav": this process's number and eight hex digits.
      const std::string partial = file.write_path().filename().string();
      const std::string head = ".out.partial-" + std::to_string(getpid()) + "-";
      EXPECT_EQ(partial.rfind(head, 0), 0u) << partial;
      EXPECT_EQ(partial.size(), head.size() + 8 + 4) << partial;
      EXPECT_EQ(partial.substr(partial.size() - 4), ".wav") << partial;
      EXPECT_TRUE(fs::exists(file.write_path())) << "made at once";
      std::ofstream(file.write_path()) << "new";
      EXPECT_EQ(slurp(target), c.there ? "old" : "") << "untouched until commit";
      if (c.commit) {
        ASSERT_TRUE(file.commit()) << file.error();
      } else {
        file.discard();
      }
    }  // (and the destructor does nothing more)
    const std::vector<std::string> want =
        c.commit || c.there ? std::vector<std::string>{"out.wav"} : std::vector<std::string>{};
    EXPECT_EQ(names_in(dir), want);
    if (c.commit) {
      EXPECT_EQ(slurp(target), "new");
    } else if (c.there) {
      EXPECT_EQ(slurp(target), "old");
    }
    if (c.commit && c.there) {
      EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write)
          << "the old file's permissions";
    }
  }
}

// A link is followed once: the file it names is replaced and the link stays; a link to
// nothing is refused with a line that says so.
TEST(OutputFile, FollowsLinksAndRefusesALinkToNothing) {
  const fs::path dir = scratch("links");
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "v.mkv") << "old";
  fs::create_symlink("real/v.mkv", dir / "link.mkv");
  {
    output::OutputFile file;
    ASSERT_TRUE(file.prepare((dir / "link.mkv").string())) << file.error();
    EXPECT_EQ(file.target(), dir / "real" / "v.mkv");
    EXPECT_EQ(file.write_path().parent_path(), dir / "real");
    std::ofstream(file.write_path()) << "new";
    ASSERT_TRUE(file.commit());
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.mkv"));
  EXPECT_EQ(slurp(dir / "real" / "v.mkv"), "new");

  fs::create_symlink("nowhere/x.wav", dir / "dangling.wav");
  output::OutputFile file;
  EXPECT_FALSE(file.prepare((dir / "dangling.wav").string()));
  EXPECT_EQ(file.error(), "cannot write " + (dir / "dangling.wav").string() + ": it is a link to " +
                              (dir / "nowhere/x.wav").string() + ", which is not there");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A FIFO is written in place and only looked at before: a reader that waits on it sees no
// writer come and go. Nothing is made beside it, and discard() leaves it.
TEST(OutputFile, TakesAFifoAsItIsWithoutOpeningIt) {
  const fs::path dir = scratch("fifo");
  const fs::path fifo = dir / "live.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    output::OutputFile file;
    ASSERT_TRUE(file.prepare(fifo.string())) << file.error();
    EXPECT_TRUE(file.in_place());
    EXPECT_EQ(file.write_path(), fifo);
  }
  // (A writer that opened and closed the FIFO would leave the reader a hang-up.)
  pollfd event = {reader, POLLIN, 0};
  EXPECT_EQ(poll(&event, 1, 0), 0) << "revents " << event.revents;
  close(reader);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"live.raw"});
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// A link that the system follows to something without a path (/dev/stdout to a pipe, say)
// is written as it is, through the link.
TEST(OutputFile, TakesALinkToAPipeAsItIs) {
  const fs::path dir = scratch("to-pipe");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const fs::path link = dir / "out.wav";
  fs::create_symlink("/proc/self/fd/" + std::to_string(fds[1]), link);
  {
    output::OutputFile file;
    const bool prepared = file.prepare(link.string());
    EXPECT_TRUE(prepared) << file.error();
    EXPECT_TRUE(file.in_place());
    EXPECT_EQ(file.write_path(), link);
  }
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.wav"});
}

// What cannot be made is refused with the reason, and nothing is left: a missing folder, a
// folder as the target.
TEST(OutputFile, RefusesWhatCannotBeMade) {
  const fs::path dir = scratch("refused");
  struct Case {
    fs::path path;
    std::string says;
  } cases[] = {
      {dir / "no" / "such.wav", " (No such file or directory)"},
      {dir, " (Is a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    output::OutputFile file;
    EXPECT_FALSE(file.prepare(c.path.string()));
    EXPECT_EQ(file.error(), "cannot write " + c.path.string() + c.says);
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// A file that is there, in a folder that takes no new file, is refused before anything is
// written (the run could only write it in place, and a failed run would lose it); a new name
// there is refused too, since nothing can be made.
TEST(OutputFile, RefusesToRiskAFileThatIsThere) {
  const fs::path dir = scratch("full");
  // (A folder without write permission stops others than root; for root, a small file
  // system with no free inode.)
  const bool root = geteuid() == 0;
  if (root) {
    const test_process::Command mount = {
        "mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=2", "tmpfs", dir.string()};
    if (test_process::run(mount).code != 0) GTEST_SKIP() << "cannot make a full folder as root";
  }
  std::ofstream(dir / "kept.mp4") << "old";
  if (!root) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  output::OutputFile file;
  const bool prepared = file.prepare((dir / "kept.mp4").string());
  output::OutputFile other;
  const bool other_prepared = other.prepare((dir / "new.mp4").string());
  const std::string says = file.error();
  if (root) {
    test_process::run({"umount", dir.string()});
  } else {
    fs::permissions(dir, fs::perms::owner_all);
  }
  EXPECT_FALSE(prepared);
  EXPECT_EQ(says.rfind("cannot write " + (dir / "kept.mp4").string() +
                           " without putting the file that is there at risk",
                       0),
            0u)
      << says;
  EXPECT_FALSE(other_prepared);
}

// The second-signal path removes every file made and not yet in its place, and only those.
TEST(OutputFile, UnfinishedOutputsAreRemovedAtOnce) {
  const fs::path dir = scratch("unfinished");
  std::ofstream(dir / "kept.vgm") << "old";
  output::OutputFile a, b, done;
  ASSERT_TRUE(a.prepare((dir / "kept.vgm").string()));
  ASSERT_TRUE(b.prepare((dir / "new.raw").string()));
  ASSERT_TRUE(done.prepare((dir / "done.wav").string()));
  ASSERT_TRUE(done.commit());
  output::remove_unfinished_outputs();
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"done.wav", "kept.vgm"}));
  EXPECT_EQ(slurp(dir / "kept.vgm"), "old");
}

// Outputs whose names cut to one partial name (names too long for a folder entry with the
// partial's tail), or a partial name taken by another output of this process: each output
// gets a partial file of its own, and none is removed as if it were left over.
TEST(OutputFile, EachOutputHasAPartialFileOfItsOwn) {
  const fs::path dir = scratch("own-partial");
  const std::string stem(240, 'P');
  const fs::path a = dir / (stem + "A.wav"), b = dir / (stem + "B.wav");
  std::ofstream(a) << "old";
  output::OutputFile first, second;
  ASSERT_TRUE(first.prepare(a.string())) << first.error();
  ASSERT_TRUE(second.prepare(b.string())) << second.error();
  EXPECT_NE(first.write_path(), second.write_path());
  EXPECT_TRUE(fs::exists(first.write_path())) << "the first partial file stays";
  std::ofstream(first.write_path()) << "first";
  std::ofstream(second.write_path()) << "second";
  ASSERT_TRUE(first.commit()) << first.error();
  ASSERT_TRUE(second.commit()) << second.error();
  EXPECT_EQ(slurp(a), "first");
  EXPECT_EQ(slurp(b), "second");
  EXPECT_EQ(names_in(dir).size(), 2u);

  // The same name twice: the second is given another partial file.
  output::OutputFile once, twice;
  ASSERT_TRUE(once.prepare((dir / "same.raw").string()));
  ASSERT_TRUE(twice.prepare((dir / "same.raw").string()));
  EXPECT_NE(once.write_path(), twice.write_path());
  EXPECT_TRUE(fs::exists(once.write_path()));
}

// A partial file with this process's number that no output of this process made may be
// another process's, live (process numbers repeat across process namespaces): it is left as
// it is, and the output goes on with a partial file of its own, beside a file that is there
// or at a new name.
TEST(OutputFile, LeavesAPartialFileWithThisProcesssNumberThatItDidNotMake) {
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "file there" : "new name");
    const fs::path dir = scratch(there ? "stale-there" : "stale-new");
    const fs::path target = dir / "out.wav";
    if (there) std::ofstream(target) << "old";
    const fs::path stale = dir / (".out.partial-" + std::to_string(getpid()) + ".wav");
    std::ofstream(stale) << "stale";
    output::OutputFile file;
    ASSERT_TRUE(file.prepare(target.string())) << file.error();
    EXPECT_FALSE(file.in_place());
    EXPECT_NE(file.write_path(), stale);
    EXPECT_EQ(slurp(file.write_path()), "") << "a new partial file, not the other one";
    std::ofstream(file.write_path()) << "new";
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(stale), "stale");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{stale.filename().string(), "out.wav"}));
  }
}

// Many outputs at once (frames kept until the end of a run): every one is removed on the
// way out of a signal, however many.
TEST(OutputFile, AnyNumberOfUnfinishedOutputsIsRemoved) {
  const fs::path dir = scratch("many");
  std::vector<std::unique_ptr<output::OutputFile>> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(std::make_unique<output::OutputFile>());
    const fs::path name = fs::path(std::to_string(i)).replace_extension(".png");
    ASSERT_TRUE(files.back()->prepare((dir / name).string()));
  }
  EXPECT_EQ(names_in(dir).size(), 300u);
  output::remove_unfinished_outputs();
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// Another user's file in a sticky folder (as /tmp is) cannot be replaced by this user: it is
// refused before anything is written, and the file stays.
TEST(OutputFile, RefusesAnotherUsersFileInAStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
  const fs::path dir = scratch("sticky");
  fs::permissions(dir, fs::perms(01777));
  const fs::path target = dir / "v.wav";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0666));
  // Prepared by a child as the user nobody; it says by its exit code what happened.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    output::OutputFile file;
    if (file.prepare(target.string())) _exit(1);
    const std::string want = "cannot write " + target.string() + " (Operation not permitted";
    _exit(file.error().rfind(want, 0) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: prepared, 2: another line, 3: no user nobody";
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"v.wav"});
}

}  // namespace
