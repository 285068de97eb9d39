// The child process that takes the video's frames and sound: its inputs and output arrive,
// no write waits on it for ever, and the thread that feeds it its frames takes no signal.
#include "capture/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/frame_sender.h"
#include "capture/program_path.h"
#include "tests/support/process.h"

namespace {

// intro-capture ignores SIGPIPE, so that a child that stopped reading is a failed write and
// not the end of the program; the tests of the child do the same (a child that ends at once
// would otherwise end the test program with its first write).
const bool kPipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// A child that ends, is killed, stops reading or never reads: a write of more than its pipe
// holds gives up instead of waiting for ever, says why, and the child is gone after finish().
TEST(Child, WriteGivesUpOnAChildThatEndsOrStalls) {
  struct Case {
    const char* script;
    const char* why;
  };
  const Case cases[] = {
      {"exit 3", "it ended with exit code 3"},
      {"head -c 100000 >/dev/null; kill -KILL $$", "it was ended by signal 9"},
      {"head -c 100000 >/dev/null; exec sleep 60", "it did nothing for a second"},
      {"exec sleep 60", "it did nothing for a second"},
  };
  const std::vector<uint8_t> data(8 << 20, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    capture::Child child;
    ASSERT_TRUE(child.start({"sh", "-c", c.script}));
    EXPECT_FALSE(child.give(data.data(), data.size()));
    EXPECT_NE(child.why().find(c.why), std::string::npos) << child.why();
    EXPECT_FALSE(child.finish());
    EXPECT_NE(child.why().find(c.why), std::string::npos) << child.why();
    // (The sound's input, too, once the child is gone.)
    EXPECT_FALSE(child.write(data.data(), 16, 1));
  }
}

// Both inputs and the output descriptor arrive where the child expects them, and a child that
// is not there is said to be missing.
TEST(Child, HandsOverItsInputsAndOutput) {
  const std::filesystem::path out =
      std::filesystem::path(BINARY_DIR) / "capture-child-test-output.txt";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  capture::Child child;
  ASSERT_TRUE(child.start({"sh", "-c", "cat >&4; cat <&3 >&4"}, fd));
  close(fd);
  EXPECT_TRUE(child.give("pictures,", 9));
  EXPECT_TRUE(child.write("sound", 5, 1));
  EXPECT_TRUE(child.finish()) << child.why();
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pictures,sound");
  std::filesystem::remove(out);

  capture::Child missing;
  EXPECT_FALSE(missing.start({"no-such-program-here"}));
  EXPECT_NE(missing.why().find("not in PATH"), std::string::npos) << missing.why();
}

// A program that is there but cannot be run (an executable file that is no program: no
// format the system knows, no "#!" line) is said to be one that could not be started, with
// the system's reason, not by the exit code its failed start left.
TEST(Child, SaysWhyAProgramCouldNotBeStarted) {
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "capture-child-test-bad";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path bad = dir / "ffmpeg";
  std::ofstream(bad) << "no program, only words\n";
  std::filesystem::permissions(bad, std::filesystem::perms(0755));
  capture::Child child;
  EXPECT_FALSE(child.start({bad.string(), "-version"}));
  EXPECT_EQ(child.why(), "it could not be started (Exec format error)");
  EXPECT_FALSE(child.finish());
  EXPECT_EQ(child.why(), "it could not be started (Exec format error)") << "after finish()";
  std::filesystem::remove_all(dir);
}

// A program is found through PATH as the shell finds it: the first folder of PATH that holds
// a file of that name which may be run; a folder of that name, or a file that may not be run,
// earlier in PATH is passed over.
TEST(ProgramPath, FindsTheFirstFileThatMayBeRun) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(BINARY_DIR) / "capture-program-path-test";
  fs::remove_all(dir);
  for (const char* sub : {"folder", "plain", "real"}) fs::create_directories(dir / sub);
  fs::create_directories(dir / "folder" / "prog");  // a folder named as the program
  std::ofstream(dir / "plain" / "prog") << "#!/bin/sh\n";
  fs::permissions(dir / "plain" / "prog", fs::perms(0644));  // not to be run
  std::ofstream(dir / "real" / "prog") << "#!/bin/sh\n";
  fs::permissions(dir / "real" / "prog", fs::perms(0755));
  const char* old = std::getenv("PATH");
  const std::string kept = old ? old : "";
  const std::string path =
      (dir / "folder").string() + ":" + (dir / "plain").string() + ":" + (dir / "real").string();
  setenv("PATH", path.c_str(), 1);
  const std::string found = capture::program_path("prog");
  const std::string missing = capture::program_path("no-such-prog");
  setenv("PATH", kept.c_str(), 1);
  EXPECT_EQ(found, (dir / "real" / "prog").string());
  EXPECT_EQ(missing, "");
  fs::remove_all(dir);
}

// A child that takes its input, but far too slowly to ever finish: once video_interrupt() is
// called, the write gives up within about a second. (In a process of its own, since the
// request holds for the rest of the process.)
TEST(Child, InterruptEndsASlowWrite) {
  const test_process::Result r = test_process::run_forked(
      [] {
        capture::Child child;
        // 4 KB every half second: 8 MB would take more than a quarter of an hour.
        if (!child.start(
                {"sh", "-c", "while [ \"$(head -c 4096 | wc -c)\" -gt 0 ]; do sleep 0.5; done"})) {
          return 2;
        }
        capture::video_interrupt();
        const std::vector<uint8_t> data(8 << 20, 7);
        const bool wrote = child.give(data.data(), data.size());
        const bool said = child.why().find("signal") != std::string::npos;
        child.finish();
        return !wrote && said ? 0 : 1;
      },
      {}, 60);  // (a guard against a hang: a minute)
  EXPECT_FALSE(r.timed_out) << "the write did not give up";
  EXPECT_EQ(r.code, 0) << r.status;
}

// The signals that each thread of this process blocks, from the system's own account; the
// calling thread is left out.
std::vector<uint64_t> other_threads_blocked() {
  std::vector<uint64_t> masks;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  return masks;
}

// The thread that hands the frames over takes no signal: a stop signal's handler then runs on
// the thread that runs the intro alone, so that two signals that come together are handled one
// after the other (run side by side, both could take themselves for the first, and the run
// would finish its video after all).
TEST(FrameSender, ItsThreadTakesNoStopSignal) {
  ASSERT_EQ(other_threads_blocked(), std::vector<uint64_t>{}) << "a thread was there before";
  const std::filesystem::path out =
      std::filesystem::path(BINARY_DIR) / "capture-frame-sender-test-output.bin";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  capture::Child child;
  ASSERT_TRUE(child.start({"sh", "-c", "cat >&4"}, fd));
  close(fd);
  capture::FrameSender sender;
  sender.start(child, 4096);
  sender.next().planes.assign(4096, 1);
  sender.send();
  // (Once the frame has come through, the thread is well under way: a new thread starts with
  // every signal blocked until it takes the mask it was given.)
  ASSERT_TRUE(test_process::until([&] { return std::filesystem::file_size(out) >= 4096; }));
  const std::vector<uint64_t> masks = other_threads_blocked();
  ASSERT_EQ(masks.size(), 1u);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_NE(masks[0] & (uint64_t{1} << (sig - 1)), 0u) << "signal " << sig;
  }
  EXPECT_TRUE(sender.stop());
  EXPECT_TRUE(child.finish()) << child.why();
  std::filesystem::remove(out);
}

}  // namespace
