// Output files written beside their places: what is there stays until the new file is whole,
// what this run made goes again, and a FIFO or a device is written as it is.
#include "output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "output/inputs.h"
#include "output/process.h"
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

// A new name whose partial file cannot be made (its name would be too long for a folder
// entry) is written in place: commit() keeps the file, which stays once the output is gone;
// discard() removes it, as a file of this run.
TEST(OutputFile, WritesANewFileInPlaceWhereNoPartialFileCanBeMade) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "discard");
    const fs::path dir = scratch(commit ? "in-place-commit" : "in-place-discard");
    // (A new name whose extension leaves no room for a partial file's name beside it.)
    const fs::path target = dir / ("out." + std::string(250, 'x'));
    {
      output::OutputFile file;
      ASSERT_TRUE(file.prepare(target.string())) << file.error();
      EXPECT_TRUE(file.in_place());
      EXPECT_EQ(file.write_path(), target);
      std::ofstream(file.write_path()) << "new";
      if (commit) {
        ASSERT_TRUE(file.commit()) << file.error();
      } else {
        file.discard();
      }
    }  // (and the destructor does nothing more)
    const std::vector<std::string> want =
        commit ? std::vector<std::string>{target.filename().string()} : std::vector<std::string>{};
    EXPECT_EQ(names_in(dir), want);
    if (commit) {
      EXPECT_EQ(slurp(target), "new");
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

// Standard output (or another descriptor) by any of its names, holding a regular file: the
// bytes are written to it as the stream it is, where it stands (after what the shell wrote
// there, at the end when it was opened to append), only on commit(); the file is never
// replaced or emptied, and nothing is left beside it. (Each case runs in a child, whose
// descriptor 1 or 5 is the file.)
TEST(OutputFile, ADescriptorThatHoldsAFileIsWrittenAsTheStreamItIs) {
  struct Case {
    const char* name;
    int fd;       // the descriptor the file is open on
    bool append;  // opened to append ("KEEP" there before), or emptied ("HEAD" written first)
    bool commit;
  } cases[] = {
      {"-", 1, true, true},           {"/dev/stdout", 1, true, true},
      {"/dev/fd/1", 1, false, true},  {"/proc/self/fd/1", 1, true, true},
      {"/dev/fd/5", 5, true, true},   {"/dev/stdout", 1, true, false},
      {"/dev/fd/1", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.append ? " >>" : " >") + (c.commit ? "" : " discarded"));
    const fs::path dir = scratch("descriptor");
    const fs::path file = dir / "out.txt";
    if (c.append) std::ofstream(file) << "KEEP\n";
    const test_process::Result r = test_process::run_forked([&] {
      const int fd =
          ::open(file.c_str(), O_WRONLY | O_CREAT | (c.append ? O_APPEND : O_TRUNC), 0644);
      if (fd < 0 || dup2(fd, c.fd) != c.fd) return 10;
      if (!c.append && write(c.fd, "HEAD\n", 5) != 5) return 11;
      output::OutputFile out;
      if (!out.prepare(c.name)) return 12;
      if (out.descriptor() != c.fd) return 13;
      std::ofstream(out.write_path()) << "new\n";
      if (c.commit ? !out.commit() : (out.discard(), false)) return 14;
      return write(c.fd, "END\n", 4) == 4 ? 0 : 15;
    });
    EXPECT_EQ(r.code, 0) << "10: no file, 12: not prepared, 13: another descriptor";
    const std::string before = c.append ? "KEEP\n" : "HEAD\n";
    EXPECT_EQ(slurp(file), before + (c.commit ? "new\n" : "") + "END\n");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
  }
}

// A link in a sticky folder that anyone may write (as /tmp is) is followed only where the
// system would follow it: when it is this user's, or the folder owner's. Another user's link
// there is refused before anything is written, and the file it names stays as it was.
TEST(OutputFile, FollowsALinkInAStickyFolderOnlyWhereTheSystemWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user";
  struct Case {
    const char* name;
    uid_t link_owner, folder_owner;
    bool followed;
  } cases[] = {
      {"another user's link", 65534, 0, false},
      {"my own link", 0, 0, true},
      {"the folder owner's link", 65534, 65534, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("sticky-link");
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "v");
    fs::permissions(dir / "s", fs::perms(01777));
    ASSERT_EQ(chown((dir / "s").c_str(), c.folder_owner, c.folder_owner), 0);
    std::ofstream(dir / "v" / "notes") << "PRECIOUS";
    fs::create_symlink(dir / "v" / "notes", dir / "s" / "out.wav");
    ASSERT_EQ(lchown((dir / "s" / "out.wav").c_str(), c.link_owner, c.link_owner), 0);
    output::OutputFile file;
    const bool prepared = file.prepare((dir / "s" / "out.wav").string());
    EXPECT_EQ(prepared, c.followed) << file.error();
    if (prepared) {
      EXPECT_EQ(file.target(), dir / "v" / "notes");
      std::ofstream(file.write_path()) << "RIFF";
      ASSERT_TRUE(file.commit()) << file.error();
      EXPECT_EQ(slurp(dir / "v" / "notes"), "RIFF");
    } else {
      EXPECT_EQ(file.error().rfind(
                    "cannot write " + (dir / "s" / "out.wav").string() + " (Permission denied)", 0),
                0u)
          << file.error();
      EXPECT_EQ(slurp(dir / "v" / "notes"), "PRECIOUS");
    }
    EXPECT_TRUE(fs::is_symlink(dir / "s" / "out.wav"));
    EXPECT_EQ(names_in(dir / "v"), std::vector<std::string>{"notes"});
  }
}

// Two processes with one process number (each the first of its own process namespace, as in
// two containers that share a folder) writing one file: each has a partial file of its own,
// neither takes the other's away, and what the last to finish wrote is the file.
TEST(OutputFile, TwoProcessesWithOneNumberKeepTheirOwnPartialFiles) {
  const fs::path dir = scratch("namespaces");
  const fs::path target = dir / "x.wav";
  // A writer, the first process of a new namespace: prepares the file, says where it writes,
  // and at a byte from the test writes its letter and commits.
  struct Writer {
    pid_t pid = -1;
    int go = -1, said = -1;
  };
  const auto start = [&](char letter) {
    int to[2], from[2];
    Writer w;
    if (pipe(to) != 0 || pipe(from) != 0) return w;
    w.pid = fork();
    if (w.pid == 0) {
      if (unshare(CLONE_NEWPID) != 0) _exit(77);
      const pid_t first = fork();
      if (first == 0) {
        output::OutputFile file;
        std::string said = file.prepare(target.string()) ? file.write_path().string() : "";
        said += '\n';
        if (write(from[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(1);
        char byte = 0;
        if (read(to[0], &byte, 1) != 1) _exit(2);
        std::ofstream(file.write_path()) << letter;
        _exit(getpid() == 1 && file.commit() ? 0 : 3);
      }
      int status = 0;
      waitpid(first, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    close(to[0]);
    close(from[1]);
    w.go = to[1];
    w.said = from[0];
    return w;
  };
  const auto said = [](const Writer& w) {
    std::string line;
    char c;
    while (read(w.said, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  const auto end = [](const Writer& w) {
    const char byte = 1;
    EXPECT_EQ(write(w.go, &byte, 1), 1);
    close(w.go);
    close(w.said);
    int status = 0;
    waitpid(w.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  Writer a = start('A');
  ASSERT_GT(a.pid, 0);
  const std::string a_writes = said(a);
  if (a_writes.empty()) {
    const int code = end(a);
    if (code == 77) GTEST_SKIP() << "cannot make a process namespace (needs root)";
    FAIL() << "the first writer ended with " << code;
  }
  Writer b = start('B');
  const std::string b_writes = said(b);
  EXPECT_NE(a_writes, b_writes);
  EXPECT_TRUE(fs::exists(a_writes)) << "the first writer's partial file was taken away";
  EXPECT_EQ(end(b), 0);
  EXPECT_TRUE(fs::exists(a_writes)) << "the second writer put the first one's file in place";
  EXPECT_EQ(end(a), 0);
  EXPECT_EQ(slurp(target), "A");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.wav"});
}

// A folder renamed while its output is written: the partial file is removed (or put in
// place) in the folder that was opened, under its new name, not looked for at the old path.
TEST(OutputFile, APartialFileGoesWithItsFolderWhenTheFolderIsRenamed) {
  enum End { kDiscard, kSignal, kCommit };
  for (const End end : {kDiscard, kSignal, kCommit}) {
    SCOPED_TRACE(end == kDiscard ? "discard" : end == kSignal ? "signal" : "commit");
    const fs::path dir = scratch("renamed");
    fs::create_directories(dir / "a");
    std::ofstream(dir / "a" / "out.wav") << "old";
    output::OutputFile file;
    ASSERT_TRUE(file.prepare((dir / "a" / "out.wav").string())) << file.error();
    std::ofstream(file.write_path()) << "new";
    fs::rename(dir / "a", dir / "b");
    if (end == kDiscard) file.discard();
    if (end == kSignal) output::remove_unfinished_outputs();
    if (end == kCommit) {
      EXPECT_TRUE(file.commit()) << file.error();
    }
    EXPECT_EQ(names_in(dir / "b"), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(slurp(dir / "b" / "out.wav"), end == kCommit ? "new" : "old");
    file.discard();
  }
}

// Folders made for the outputs go on the way out of a signal when they are still empty,
// deepest first; once forgotten (the run kept its outputs) they stay.
TEST(OutputFile, FoldersMadeForTheOutputsGoWithThem) {
  for (const bool forgotten : {false, true}) {
    SCOPED_TRACE(forgotten ? "forgotten" : "registered");
    const fs::path dir = scratch("made-folders");
    const fs::path deep = dir / "new" / "deep" / "png";
    for (const fs::path& p : {deep, deep.parent_path(), deep.parent_path().parent_path()}) {
      output::made_folder(p);
    }
    fs::create_directories(deep);
    output::OutputFile frame;
    ASSERT_TRUE(frame.prepare((deep / "frame-000000.png").string())) << frame.error();
    if (forgotten) output::forget_made_folders();
    output::remove_unfinished_outputs();
    EXPECT_EQ(names_in(dir),
              forgotten ? std::vector<std::string>{"new"} : std::vector<std::string>{});
    if (forgotten) {
      EXPECT_EQ(names_in(deep), std::vector<std::string>{});
    }
  }
}

// An existing file whose name leaves no room for the partial file's usual name (a long
// extension, a name of 255 bytes): a shorter partial name is taken, and the file is replaced.
TEST(OutputFile, AFileWhoseNameLeavesNoRoomIsStillReplaced) {
  const std::string longest(255, 'n');
  const std::string long_extension = "a." + std::string(253, 'x');
  const std::string both = std::string(120, 's') + "." + std::string(134, 'e');
  for (const std::string& name : {longest, long_extension, both}) {
    SCOPED_TRACE(name.size());
    const fs::path dir = scratch("long-name");
    std::ofstream(dir / name) << "old";
    output::OutputFile file;
    ASSERT_TRUE(file.prepare((dir / name).string())) << file.error();
    EXPECT_FALSE(file.in_place());
    EXPECT_NE(file.write_path().filename().string().find(".partial-"), std::string::npos);
    std::ofstream(file.write_path()) << "new";
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(slurp(dir / name), "new");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
  }
}

// Names that can name no file are refused with a line that says why, and nothing is made:
// an empty name, a name that ends in "/" (a folder, there or not), a socket.
TEST(OutputFile, RefusesNamesOfNoFile) {
  const fs::path dir = scratch("no-file");
  const fs::path socket_path = dir / "s.sock";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string new_folder = (dir / "new").string() + "/";
  struct Case {
    std::string path, error;
  } cases[] = {
      {"", "cannot write '' (No such file or directory)"},
      {new_folder, "cannot write " + new_folder + ": that is the name of a folder, not of a file"},
      {dir.string() + "/", "cannot write " + dir.string() + "/ (Is a directory)"},
      {socket_path.string(), "cannot write " + socket_path.string() +
                                 ": it is a socket, which cannot be opened as a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    output::OutputFile file;
    EXPECT_FALSE(file.prepare(c.path));
    EXPECT_EQ(file.error(), c.error);
  }
  close(sock);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"s.sock"});
}

// Standard descriptors that are closed at the start are opened on /dev/null, so that the
// next file opened does not take one (a message would go into it); open ones are left.
TEST(ProgramStart, ClosedStandardDescriptorsAreHeldOnDevNull) {
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const test_process::Result r = test_process::run_forked([closed] {
      const auto was = std::array{output::file_id(0), output::file_id(1), output::file_id(2)};
      close(closed);
      output::hold_standard_descriptors();
      const int next = ::open("/dev/null", O_RDONLY);
      if (next <= 2) return 11;
      const auto null = output::file_id(next);
      for (int fd = 0; fd <= 2; ++fd) {
        const auto held = output::file_id(fd);
        if (!held) return 12;
        if (fd == closed && !(held == null)) return 13;
        if (fd != closed && !(held == was[std::size_t(fd)])) return 14;
      }
      return 0;
    });
    EXPECT_EQ(r.code, 0)
        << "11: a file took a standard descriptor, 13: not /dev/null, 14: an open one changed";
  }
}

}  // namespace
