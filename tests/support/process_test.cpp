// The tests' one way to run a process: what it gives back, and that each thing a command asks
// for (arguments, environment, folder, streams, group, file size limit, the guard) reaches the
// process, since every test that runs a program trusts it.
#include "tests/support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using test_process::Command;
using test_process::Result;

fs::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::path(BINARY_DIR) / "process-test" / info->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// How a program ended, and the two streams, kept apart.
TEST(Process, GivesTheExitCodeOrSignalAndBothStreams) {
  struct Case {
    const char* script;
    int code, signal;
    const char *out, *err;
  } cases[] = {
      {"exit 0", 0, 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
      {"printf 'no end'; exit 255", 255, 0, "no end", ""},
      {"echo before >&2; kill -TERM $$", -1, SIGTERM, "", "before\n"},
      {"kill -KILL $$", -1, SIGKILL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = test_process::run_shell(c.script);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timed_out);
  }
}

// The arguments reach the program word for word, with no shell between.
TEST(Process, PassesTheArgumentsAsTheyAre) {
  const Result r = test_process::run({"printf", "%s|", "a b", "it's", "", "$HOME", "*"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "a b|it's||$HOME|*|");
}

// A program that is not there, by name or by path: it does not start, and says why.
TEST(Process, AProgramThatIsNotThereDoesNotStart) {
  for (const char* program : {"no-such-program-here", "/no/such/folder/program"}) {
    SCOPED_TRACE(program);
    test_process::Process process;
    EXPECT_FALSE(process.start(Command{program}));
    EXPECT_NE(process.why().find(program), std::string::npos) << process.why();
    const Result r = test_process::run(Command{program});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.err.find(program), std::string::npos) << r.err;
  }
}

// The command's entries go over this process's environment; with only_env, the program gets
// them with PATH and nothing else of it.
TEST(Process, PutsTheEnvironmentOverThisOnesOrAlone) {
  ASSERT_EQ(setenv("PROCESS_TEST_INHERITED", "inherited", 1), 0);
  ASSERT_EQ(setenv("PROCESS_TEST_REPLACED", "old", 1), 0);
  struct Case {
    bool only;
    const char* want;
  } cases[] = {
      {false, "inherited new set yes\n"},
      {true, "unset new set yes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.only ? "only its own" : "over this one's");
    Command command{"sh", "-c",
                    "echo \"${PROCESS_TEST_INHERITED-unset} $PROCESS_TEST_REPLACED"
                    " ${PROCESS_TEST_ADDED-unset} ${PATH:+yes}\""};
    command.env = {"PROCESS_TEST_REPLACED=new", "PROCESS_TEST_ADDED=set"};
    command.only_env = c.only;
    const Result r = test_process::run(command);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  unsetenv("PROCESS_TEST_INHERITED");
  unsetenv("PROCESS_TEST_REPLACED");
}

// The working folder, standard input from a file or /dev/null, the streams to files or to a
// descriptor: each where the command says.
TEST(Process, PutsTheFolderAndStreamsWhereAsked) {
  const fs::path dir = scratch();
  std::FILE* in = std::fopen((dir / "in.txt").c_str(), "w");
  ASSERT_NE(in, nullptr);
  std::fputs("given\n", in);
  std::fclose(in);

  Command folder{"pwd"};
  folder.cwd = dir;
  EXPECT_EQ(test_process::run(folder).out, dir.string() + "\n");

  EXPECT_EQ(test_process::run({"cat"}).out, "") << "standard input is /dev/null";
  Command given{"cat"};
  given.stdin_file = dir / "in.txt";
  EXPECT_EQ(test_process::run(given).out, "given\n");

  Command files{"sh", "-c", "echo to-out; echo to-err >&2"};
  files.stdout_file = dir / "out.txt";
  files.stderr_file = dir / "err.txt";
  const Result r = test_process::run(files);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test_files::slurp(dir / "out.txt"), "to-out\n");
  EXPECT_EQ(test_files::slurp(dir / "err.txt"), "to-err\n");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Command piped{"echo", "through the pipe"};
  piped.stdout_fd = fds[1];
  EXPECT_EQ(test_process::run(piped).code, 0);
  close(fds[1]);
  char buffer[64] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 17);
  EXPECT_STREQ(buffer, "through the pipe\n");
  close(fds[0]);

  // No descriptor opened for the streams is left open in the program: it has the same ones as
  // a program whose streams were not asked for.
  const Result plain = test_process::run({"ls", "/proc/self/fd"});
  Command redirected{"ls", "/proc/self/fd"};
  redirected.stdin_file = dir / "in.txt";
  redirected.stdout_file = dir / "fds.txt";
  redirected.stderr_file = dir / "fds.err";
  EXPECT_EQ(test_process::run(redirected).code, 0);
  EXPECT_EQ(test_files::slurp(dir / "fds.txt"), plain.out);
  fs::remove_all(dir);
}

// A file size limit stops a write past it, as ulimit -f does.
TEST(Process, LimitsTheSizeOfTheFilesItWrites) {
  const fs::path dir = scratch();
  Command command{"sh", "-c", "head -c 100000 /dev/zero > big"};
  command.cwd = dir;
  command.file_limit = 4096;
  const Result r = test_process::run(command);
  EXPECT_NE(r.code, 0);
  EXPECT_LE(fs::file_size(dir / "big"), 4096u);
  fs::remove_all(dir);
}

// A process in a group of its own that outlives the guard is killed, its group with it, and
// the result says so; while it runs, what it has written can be read.
TEST(Process, KillsWhatOutlivesTheGuardWithItsGroup) {
  test_process::Process process;
  Command command{"sh", "-c", "sleep 60 & echo $! >&2; wait"};
  command.own_group = true;
  ASSERT_TRUE(process.start(command)) << process.why();
  EXPECT_EQ(getpgid(process.pid()), process.pid());
  ASSERT_TRUE(test_process::until([&] { return !process.err().empty(); }, 30));
  const pid_t sleeper = static_cast<pid_t>(std::stol(process.err()));
  EXPECT_FALSE(process.ended());
  EXPECT_FALSE(process.wait(1));
  EXPECT_TRUE(process.result().timed_out);
  EXPECT_EQ(process.result().status, -1);
  EXPECT_EQ(process.result().code, -1);
  EXPECT_TRUE(test_process::until([&] { return test_process::gone(sleeper); }, 30))
      << "the group lives on";
}

// A function of the test run in a forked copy: its return value is the exit code, and what it
// writes to standard output is caught.
TEST(Process, RunsAForkedFunction) {
  int touched = 0;
  const Result r = test_process::run_forked([&] {
    touched = 1;  // (in the copy only)
    std::printf("from the copy");
    return 7;
  });
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "from the copy");
  EXPECT_EQ(touched, 0);
}

}  // namespace
