// intro-capture's --video when things go wrong: an ffmpeg that fails, stalls or is stopped, a
// full disk or a size limit, a FIFO, links, a folder that takes no new file, and signals at any
// moment. The run must end (exit code 1 where the video failed), say why, leave the file that
// was there as it was and nothing half-made, and never leave ffmpeg running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/capture/capture_paths.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using namespace capture_test;

// A program run in a process group of its own, with stdin from /dev/null, stdout and stderr
// to files.
test_process::Command in_group(const std::vector<std::string>& argv, const fs::path& out,
                               const fs::path& err) {
  test_process::Command command(argv);
  command.stdout_file = out;
  command.stderr_file = err;
  command.own_group = true;
  return command;
}

class VideoFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("ffmpeg") || !on_path("ffprobe")) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
    unmount();
    dir_ = test_support::scratch_folder("video-failure");
    fs::create_directories(dir_ / "bin");
  }
  void TearDown() override { unmount(); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // The video of a run that fails: "kept.mp4" names a file that is there before the run, any
  // other name a new one. place() puts the file that is there; expect_as_before() checks that
  // it is as it was, or that no file was left at a new name, and that no partial file is left.
  static bool was_there(const char* name) { return std::string(name) == "kept.mp4"; }
  void place(const char* name) const {
    if (was_there(name)) std::ofstream(at(name)) << "precious";
  }
  void expect_as_before(const char* name) const {
    if (was_there(name)) {
      EXPECT_EQ(slurp(at(name)), "precious");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(at(name)))) << "a new file was left";
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }

  // An ffmpeg of the test's own in bin/ (first in PATH for run()): a shell script that
  // records its process number in ffmpeg.pid and then runs `body`. "$real" is the real ffmpeg.
  void fake_ffmpeg(const std::string& body) {
    {
      std::ofstream script(at("bin/ffmpeg"));
      script << "#!/bin/sh\necho $$ >" << quote(at("ffmpeg.pid").string())
             << "\nreal=" << quote(which("ffmpeg")) << "\n"
             << body << "\n";
    }
    fs::permissions(at("bin/ffmpeg"), fs::perms::owner_all);
    fs::remove(at("ffmpeg.pid"));
  }
  // The process number of the last fake ffmpeg, or -1 if none started.
  pid_t ffmpeg_pid() const {
    const std::string text = slurp(at("ffmpeg.pid"));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  // Runs intro-capture with `args` through `sh -c`, so that `before` (a shell command, such as
  // a ulimit) comes first; bin/ leads PATH. Starts it only: wait() on the result.
  bool start(test_process::Process& program, const std::string& args,
             const std::string& before = "") {
    const std::string command = (before.empty() ? "" : before + "; ") +
                                "PATH=" + quote(at("bin").string()) + ":\"$PATH\" exec " +
                                quote(kCapture.string()) + " --dir " + quote(kAssets.string()) +
                                " " + args;
    return program.start(in_group({"sh", "-c", command}, at("out"), at("err")));
  }
  // Runs it to its end (a guard kills it after a generous time; then the test fails).
  test_process::Result run(const std::string& args, const std::string& before = "") {
    test_process::Process program;
    EXPECT_TRUE(start(program, args, before)) << program.why();
    EXPECT_TRUE(program.wait()) << "the run did not end: " << slurp(at("err"));
    return program.result();
  }
  std::string err() const { return slurp(at("err")); }

  // ffprobe's answer for `entries` (an -show_entries list) about `file`, one value a line.
  static std::string probe(const fs::path& file, const std::string& entries,
                           const std::string& options = "") {
    return test_process::run_shell("ffprobe -v error " + options + " -show_entries " + entries +
                                   " -of default=nw=1:nk=1 " + quote(file.string()) + " 2>&1")
        .out;
  }

  // A small tmpfs at `mount_point` (root only); false where that cannot be.
  bool mount_tmpfs(const fs::path& mount_point, const std::string& options) {
    fs::create_directories(mount_point);
    if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    mounted_.push_back(mount_point);
    return true;
  }
  void unmount() {
    for (const fs::path& m : mounted_) umount2(m.c_str(), MNT_DETACH);
    mounted_.clear();
  }

  fs::path dir_;
  std::vector<fs::path> mounted_;
};

// An endless run (the key never comes): it ends only when an output fails or on a signal.
const std::string kEndless = " --key-at 999999999 --video-size 320x240 --video ";

// ffmpeg ends, fails or stops taking input at some point of the run, with a file there and
// with a new name: the run ends with exit code 1 and a reason, the file that was there is as it
// was, no new file and nothing partial is left, and ffmpeg is gone.
TEST_F(VideoFailure, FfmpegThatFailsOrStallsEndsTheRun) {
  struct Case {
    const char* what;
    const char* body;
    const char* said;  // in the line that reports it
  };
  const Case cases[] = {
      {"fails at once", "exit 1", "exit code 1"},
      {"fails after a little", "head -c 100000 >/dev/null\nexit 1", "exit code 1"},
      // It spoils the file it is given (the last argument) before it fails.
      {"spoils its file and fails",
       "for a; do out=$a; done\necho spoilt >\"$out\"\nhead -c 100000 >/dev/null\nexit 2",
       "exit code 2"},
      {"never reads", "exec sleep 1000", "did nothing for a second"},
      // As ffmpeg does on a full disk: it reports, then waits for ever on its other input.
      {"stops reading", "head -c 300000 >/dev/null\necho 'No space left' >&2\nexec sleep 1000",
       "did nothing for a second"},
      {"is killed", "head -c 300000 >/dev/null\nkill -KILL $$", "signal 9"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"kept.mp4", "new.mkv"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      fake_ffmpeg(c.body);
      place(name);
      const test_process::Result r = run(kEndless + quote(at(name).string()));
      EXPECT_EQ(r.code, 1) << err();
      EXPECT_NE(err().find(c.said), std::string::npos) << err();
      EXPECT_NE(err().find("an output failed"), std::string::npos) << err();
      expect_as_before(name);
      const pid_t pid = ffmpeg_pid();
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(until([&] { return gone(pid); }, 30)) << "ffmpeg outlived the run";
      fs::remove(at(name));
    }
  }
}

// The real ffmpeg, stopped by SIGTERM in the middle of a run (it then waits for ever on its
// sound input if nothing else happens): noticed, the run fails, the old file is kept.
TEST_F(VideoFailure, FfmpegToldToStopEndsTheRun) {
  fake_ffmpeg("exec \"$real\" \"$@\"");
  for (const char* name : {"share.mp4", "archive.mkv"}) {
    SCOPED_TRACE(name);
    const bool lossless = std::string(name) == "archive.mkv";
    std::ofstream(at(name)) << "precious";
    fs::remove(at("ffmpeg.pid"));
    test_process::Process program;
    ASSERT_TRUE(start(
        program, (lossless ? "--quiet --key-at 999999999 --lossless --video " : kEndless.c_str()) +
                     quote(at(name).string())));
    // Under way: ffmpeg has written some of the file.
    const bool going = until([&] {
      const std::vector<std::string> partial = partial_files(dir_);
      std::error_code error;
      return ffmpeg_pid() > 0 && partial.size() == 1 &&
             fs::file_size(at(partial[0]), error) > 10000;
    });
    if (going) kill(ffmpeg_pid(), SIGTERM);
    EXPECT_TRUE(program.wait()) << "the run did not end: " << err();
    ASSERT_TRUE(going) << err();
    EXPECT_EQ(program.result().code, 1) << err();
    EXPECT_NE(err().find("ffmpeg"), std::string::npos) << err();
    EXPECT_EQ(slurp(at(name)), "precious");
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// A disk that fills up (a small tmpfs, as root) or a file size limit (ulimit -f, where ffmpeg
// gets EFBIG: SIGXFSZ is ignored): the run ends with exit code 1, keeps the old file and
// leaves nothing partial, for both kinds of video.
TEST_F(VideoFailure, FullDiskOrSizeLimitEndsTheRun) {
  const bool tmpfs = mount_tmpfs(at("full"), "size=8m");
  if (!tmpfs) fs::create_directories(at("full"));
  struct Case {
    const char* name;
    const char* options;
    const char* before;  // shell command
  };
  const Case cases[] = {
      {"full/share.mp4", "--video-size 640x480", ""},
      {"full/archive.mkv", "--lossless", ""},
      {"limited.mp4", "--video-size 640x480", "ulimit -f 2000"},
      {"limited.mkv", "--lossless", "ulimit -f 2000"},
  };
  for (const Case& c : cases) {
    if (std::string(c.before).empty() && !tmpfs) {
      std::printf("(no tmpfs here: %s is not tried)\n", c.name);
      continue;
    }
    SCOPED_TRACE(c.name);
    std::ofstream(at(c.name)) << "precious";
    const test_process::Result r = run(
        std::string("--key-at 999999999 ") + c.options + " --video " + quote(at(c.name).string()),
        c.before);
    EXPECT_EQ(r.code, 1) << err();
    EXPECT_NE(err().find("ffmpeg"), std::string::npos) << err();
    EXPECT_NE(err().find("an output failed"), std::string::npos) << err();
    EXPECT_EQ(slurp(at(c.name)), "precious");
    EXPECT_EQ(partial_files(at(c.name).parent_path()), std::vector<std::string>{});
  }
}

// ffmpeg holds the run up after the first signal: it stays busy once its input has closed, or
// it is stuck on a FIFO whose reader never reads (the test, here). The run still ends within
// about a second of the signal, the video given up (exit code 1): the file that was there is
// kept, nothing partial is left and ffmpeg is gone. (The guard is long: without a deadline the
// run waits for a second signal.)
TEST_F(VideoFailure, FirstSignalEndsARunThatFfmpegHoldsUp) {
  struct Case {
    const char* what;
    const char* body;
    bool fifo;
    const char* said;  // in the line that reports it
  };
  const Case cases[] = {
      {"busy after its input closed",
       "cat <&3 >/dev/null & cat >/dev/null; wait; while :; do :; done", false,
       "stopped by a signal"},
      // (Given up on for doing nothing or for the signal's deadline, whichever comes first, by
      // the frame or by the end of the run.)
      {"stuck on a FIFO that is never read", "exec \"$real\" \"$@\"", true,
       "intro-capture: ffmpeg "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ffmpeg(c.body);
    const fs::path video = at(c.fifo ? "stuck.mkv" : "kept.mkv");
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(video.c_str(), 0644), 0);
      reader = ::open(video.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    } else {
      std::ofstream(video) << "precious";
    }
    test_process::Process program;
    ASSERT_TRUE(start(program, kEndless + quote(video.string())));
    // Under way: ffmpeg has started, and the FIFO is full.
    const bool going = until([&] {
      int queued = 0;
      return ffmpeg_pid() > 0 && (!c.fifo || (ioctl(reader, FIONREAD, &queued) == 0 &&
                                              queued >= fcntl(reader, F_GETPIPE_SZ) / 2));
    });
    if (going) kill(program.pid(), SIGINT);
    EXPECT_TRUE(program.wait(20)) << "the run did not end after one signal: " << err();
    if (reader >= 0) close(reader);
    ASSERT_TRUE(going) << err();
    EXPECT_EQ(program.result().code, 1) << err();
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    EXPECT_NE(err().find("an output failed"), std::string::npos) << err();
    if (!c.fifo) {
      EXPECT_EQ(slurp(video), "precious");
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
    const pid_t pid = ffmpeg_pid();
    EXPECT_TRUE(until([&] { return gone(pid); }, 30)) << "ffmpeg outlived the run";
  }
}

// An ffmpeg that takes all it is given and exits with 0, but wrote nothing: an empty video is a
// failed one (exit code 1), the file that was there is kept and no new file is left.
TEST_F(VideoFailure, EmptyVideoFromFfmpegFailsTheRun) {
  fake_ffmpeg("cat <&3 >/dev/null & cat >/dev/null; wait; exit 0");
  for (const char* name : {"kept.mp4", "new.mkv"}) {
    SCOPED_TRACE(name);
    place(name);
    const test_process::Result r =
        run("--frames 30 --video-size 320x240 --video " + quote(at(name).string()));
    EXPECT_EQ(r.code, 1) << err();
    EXPECT_NE(err().find("empty"), std::string::npos) << err();
    EXPECT_NE(err().find("an output failed"), std::string::npos) << err();
    expect_as_before(name);
  }
}

// Another output that fails at the end (a WAV on a full device) fails the run: the video,
// whole by then, is not kept, neither at a new name nor in the place of the file that was there.
TEST_F(VideoFailure, OutputFailingAtTheEndKeepsNoVideo) {
  for (const char* name : {"x.mkv", "kept.mp4"}) {
    SCOPED_TRACE(name);
    place(name);
    const test_process::Result r =
        run("--frames 30 --wav /dev/full --video-size 320x240 --video " + quote(at(name).string()));
    EXPECT_EQ(r.code, 1) << err();
    EXPECT_NE(err().find("/dev/full"), std::string::npos) << err();
    expect_as_before(name);
  }
}

// A FIFO with a reader waiting: the reader gets the whole video (nothing opened the FIFO
// before ffmpeg); an MP4, which must go back to its start, is refused before the run. And
// ffmpeg ends with intro-capture, even when it is stuck on a reader that does not read.
TEST_F(VideoFailure, FifoIsStreamedToItsReader) {
  ASSERT_EQ(mkfifo(at("live.mkv").c_str(), 0644), 0);
  test_process::Process reader;
  ASSERT_TRUE(
      reader.start(in_group({"cat", at("live.mkv").string()}, at("copy.mkv"), at("reader.err"))));
  const test_process::Result r =
      run("--quiet --frames 40 --video-size 320x240 --video " + quote(at("live.mkv").string()));
  EXPECT_EQ(r.code, 0) << err();
  EXPECT_TRUE(reader.wait(30));
  EXPECT_EQ(reader.result().code, 0);
  EXPECT_EQ(probe(at("copy.mkv"), "stream=codec_name"), "h264\nopus\n");
  EXPECT_EQ(probe(at("copy.mkv"), "stream=nb_read_frames", "-select_streams v:0 -count_frames"),
            "40\n");

  ASSERT_EQ(mkfifo(at("live.mp4").c_str(), 0644), 0);
  const test_process::Result mp4 =
      run("--quiet --frames 40 --video " + quote(at("live.mp4").string()));
  EXPECT_EQ(mp4.code, 1);
  EXPECT_NE(err().find("not a regular file"), std::string::npos) << err();

  // A reader that never reads: ffmpeg fills the FIFO and waits; intro-capture is killed.
  fake_ffmpeg("exec \"$real\" \"$@\"");
  test_process::Process stuck;
  ASSERT_TRUE(
      stuck.start(in_group({"sh", "-c", "exec sleep 1000 <" + quote(at("live.mkv").string())},
                           at("stuck.out"), at("stuck.err"))));
  test_process::Process program;
  ASSERT_TRUE(start(program, kEndless + quote(at("live.mkv").string())));
  const bool going = until([&] { return ffmpeg_pid() > 0; });
  usleep(1500000);  // (ffmpeg has started and filled the FIFO)
  EXPECT_FALSE(program.ended()) << err();
  kill(program.pid(), SIGKILL);
  program.wait();
  ASSERT_TRUE(going) << err();
  const pid_t pid = ffmpeg_pid();
  EXPECT_TRUE(until([&] { return gone(pid); }, 30)) << "ffmpeg outlived intro-capture";
  kill(stuck.pid(), SIGKILL);
  stuck.wait();
}

// A link at the --video name: the kind of file is the one the name says, the file written is
// the one the link points to (the link stays), and what cannot be written is refused before
// the run with a line that says why.
TEST_F(VideoFailure, LinkedTargetIsWrittenAsItsNameSays) {
  struct Case {
    const char* link;
    const char* to;  // relative to the test's folder, or absolute
    int code;
    const char* format;  // ffprobe's format_name of the file written; or the refusal's words
    const char* sound;
  };
  const Case cases[] = {
      {"a.mp4", "a.bin", 0, "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {"b.mp4", "b.mkv", 0, "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
      {"c.mkv", "c.mp4", 0, "matroska,webm", "opus"},
      {"d.mkv", "/dev/null", 0, "", ""},
      {"e.mp4", "/dev/null", 1, "not a regular file", ""},
      {"f.mp4", "missing.mp4", 1, "not there", ""},
      {"g.mkv", ".", 1, "Is a directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path to = fs::path(c.to).is_absolute() ? fs::path(c.to) : at(c.to);
    // (A file that was there; the link to a missing one is refused.)
    if (!fs::exists(to) && std::string(c.to) != "missing.mp4") std::ofstream(to) << "old";
    fs::create_symlink(to, at(c.link));
    const test_process::Result r =
        run("--quiet --frames 20 --video-size 320x240 --video " + quote(at(c.link).string()));
    EXPECT_EQ(r.code, c.code) << err();
    EXPECT_TRUE(fs::is_symlink(at(c.link)));
    if (c.code != 0) {
      const std::string said = err();
      EXPECT_NE(said.find(c.format), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else if (*c.format) {
      EXPECT_EQ(probe(to, "format=format_name"), std::string(c.format) + "\n");
      EXPECT_EQ(probe(to, "stream=codec_name"), std::string("h264\n") + c.sound + "\n");
    }
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// A folder that takes no new file (read-only, or out of inodes as root): with a file there, the
// video is refused before the run, since writing it in place would lose that file if the run
// failed.
TEST_F(VideoFailure, FolderThatTakesNoNewFileKeepsTheOldVideo) {
  const fs::path folder = at("closed");
  fs::create_directories(folder);
  if (geteuid() == 0) {
    // (Permissions do not stop root: a tmpfs with inodes for its root and one file.)
    if (!mount_tmpfs(folder, "size=1m,nr_inodes=2")) GTEST_SKIP() << "no tmpfs here";
    std::ofstream(folder / "old.mp4") << "precious";
    std::ofstream(folder / "probe") << "";
    if (fs::exists(folder / "probe")) GTEST_SKIP() << "the tmpfs takes more files";
  } else {
    std::ofstream(folder / "old.mp4") << "precious";
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const test_process::Result r = run("--quiet --frames 20 --video-size 320x240 --video " +
                                     quote((folder / "old.mp4").string()));
  EXPECT_EQ(r.code, 1) << err();
  const std::string said = err();
  EXPECT_NE(said.find("old.mp4"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(slurp(folder / "old.mp4"), "precious");
  fs::permissions(folder, fs::perms::owner_all);
}

// A second signal ends the run at once and leaves nothing of the video under a name that was
// new, whether it comes in the middle of the run or at its very start (before ffmpeg has made
// the file it writes, or while it makes it).
TEST_F(VideoFailure, SecondSignalLeavesNoFileAtANewPath) {
  fake_ffmpeg("exec \"$real\" \"$@\"");
  // In the middle: ffmpeg is writing the file.
  {
    test_process::Process program;
    ASSERT_TRUE(start(program, kEndless + quote(at("cut.mp4").string())));
    // (Under whatever name it is writing.)
    const bool going = until([&] {
      std::vector<std::string> written = partial_files(dir_);
      written.push_back("cut.mp4");
      std::error_code error;
      return std::any_of(written.begin(), written.end(), [&](const std::string& name) {
        return fs::exists(at(name)) && fs::file_size(at(name), error) > 10000;
      });
    });
    // Two signals at once: the first stops the run, the second ends the program.
    if (going) {
      kill(program.pid(), SIGINT);
      kill(program.pid(), SIGTERM);
    }
    EXPECT_TRUE(program.wait()) << err();
    ASSERT_TRUE(going) << err();
    EXPECT_TRUE(WIFSIGNALED(program.result().status)) << program.result().status << err();
    const pid_t pid = ffmpeg_pid();
    EXPECT_TRUE(until([&] { return gone(pid); }, 30)) << "ffmpeg outlived the run";
    EXPECT_FALSE(fs::exists(at("cut.mp4")));
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
  // At the start, at several moments in its first 40 ms.
  for (int ms = 0; ms <= 40; ms += 5) {
    SCOPED_TRACE(ms);
    fs::remove(at("ffmpeg.pid"));
    fs::remove(at("early.mp4"));  // (each moment on its own: one left behind fails that one)
    test_process::Process program;
    ASSERT_TRUE(start(program, kEndless + quote(at("early.mp4").string())));
    usleep(static_cast<useconds_t>(ms) * 1000);
    kill(program.pid(), SIGINT);
    kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait()) << err();
    // Whatever ffmpeg was started is gone before the folder is looked at.
    const pid_t pid = ffmpeg_pid();
    if (pid > 0) {
      EXPECT_TRUE(until([&] { return gone(pid); }, 30)) << "ffmpeg outlived the run";
    }
    EXPECT_FALSE(fs::exists(at("early.mp4")));
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

}  // namespace
