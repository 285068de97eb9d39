// The one way the tests run another process: a program (or a function of the test, forked)
// with its arguments, environment, working folder and standard streams, and what it gave back:
// its exit code or signal, its standard output and error, its peak memory.
//
// Standard output and error are caught in anonymous memory files unless the command sends them
// elsewhere, so that a run leaves nothing in the folders it is tested on, and what the process
// has written so far can be read while it runs. Standard input is /dev/null unless a file is
// named.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace test_process {

struct Command {
  Command() = default;
  Command(std::initializer_list<std::string> words) : argv(words) {}
  explicit Command(std::vector<std::string> words) : argv(std::move(words)) {}

  // The program and its arguments; a program name without a slash is looked up in PATH.
  std::vector<std::string> argv;
  // "NAME=value" entries put over this process's environment. With `only_env`, the program
  // gets these alone, with PATH and the sanitizers' options passed on.
  std::vector<std::string> env;
  bool only_env = false;
  std::filesystem::path cwd;  // the working folder; empty: this process's own
  std::filesystem::path stdin_file = "/dev/null";
  // Where standard output goes instead of being caught: a file made or emptied, or an open
  // descriptor of this process.
  std::filesystem::path stdout_file;
  int stdout_fd = -1;
  std::filesystem::path stderr_file;  // likewise for standard error
  bool own_group = false;             // a process group of its own, as a shell gives a job
  rlim_t file_limit = RLIM_INFINITY;  // the largest file it may write (ulimit -f), in bytes
};

struct Result {
  int status = -1;         // the wait status; -1 when it never started or had to be killed
  int code = -1;           // its exit code, or -1 if it did not exit
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // it outlived the wait and was killed
  std::string out, err;    // what it wrote, where caught
  long max_rss_kb = 0;     // its peak memory

  // The lines of standard error.
  size_t err_lines() const;
};

// A process under way. It is waited for (and killed, if it still runs) when it goes.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts `command`; false (with the reason in `why()`) if the program could not be started.
  bool start(const Command& command);
  // Starts `work` in a forked copy of this process, with the command's streams, working folder
  // and limits (not its argv or environment); its return value is the exit code.
  bool start(const std::function<int()>& work, const Command& command = {});

  pid_t pid() const { return pid_; }
  const std::string& why() const { return why_; }
  // Whether it has ended (collected without waiting).
  bool ended();
  // Waits for its end, at most `seconds` (a guard against a hang, not a speed check): after
  // that it is killed, its group too, and the result says it timed out. False in that case.
  bool wait(int seconds = 90);
  const Result& result() const { return result_; }

  // What it has written to its caught standard output and error so far.
  std::string out() const;
  std::string err() const;

 private:
  bool launch(const Command& command, const std::function<int()>& work);
  void collect(int status, const rusage& usage);

  pid_t pid_ = -1;
  bool own_group_ = false;
  int out_fd_ = -1, err_fd_ = -1;
  std::string why_;
  Result result_;
};

// Runs `command` to its end (at most `seconds`, after which it is killed).
Result run(const Command& command, int seconds = 600);
// Runs `command` in the shell: `sh -c command`.
Result run_shell(const std::string& command, int seconds = 600);
// Runs `work` in a forked copy of this process to its end: for work that ends the process or
// holds for the rest of it. Its standard output is caught in the result.
Result run_forked(const std::function<int()>& work, const Command& command = {}, int seconds = 600);

// True once process `pid` (not a child of this one) is gone or a zombie.
bool gone(pid_t pid);

// The program as PATH finds it, or empty.
std::string which(const std::string& program);

// Waits until `ready` holds, at most `seconds` (a guard against a hang, not a speed check).
template <typename F>
bool until(F ready, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return ready();
}

}  // namespace test_process
