/*
 * Starts a child with fork, wires up its streams, folder and limits, and then either executes a
 * program or calls a function in the copy. A pipe that closes on exec tells the parent whether the
 * setup worked, so a start returns only once that is known. From then on pid_ is positive until
 * the child is reaped; collect is where that state ends and the result is filled in, whether the
 * end was noticed by polling, forced by a timeout or came from a failed start.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace test_process {

namespace {

// The whole of the memory file `fd` (read from its start, whatever its offset).
std::string contents(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[65536];
  for (off_t at = 0;;) {
    // The child's standard stream shares its file offset with this descriptor. pread leaves that
    // offset alone, where a seek and a plain read would move the place the child writes to next.
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The environment for `command`: this process's own or only what it passes on, with the
// command's entries over it.
std::vector<std::string> environment(const Command& command) {
  std::vector<std::string> vars;
  for (char** v = environ; *v; ++v) {
    const std::string entry = *v;
    const std::string name = entry.substr(0, entry.find('='));
    const bool passed = name == "PATH" || name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS" ||
                        name == "LSAN_OPTIONS";
    if (!command.only_env || passed) vars.push_back(entry);
  }
  for (const std::string& entry : command.env) {
    // The "=" is kept in the name, so an entry for "PATH=" replaces PATH but leaves a variable
    // such as PATH_EXTRA in place.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(vars, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    vars.push_back(entry);
  }
  return vars;
}

}  // namespace

size_t Result::err_lines() const {
  return static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
}

bool gone(pid_t pid) {
  // Signal 0 sends nothing and just tests for the process. A zombie still passes that test, so its
  // state letter is read from /proc. The name in parentheses may itself hold a ")", hence the
  // search from the end: in "12 (sh) Z" the last ")" is at 6 and the state at 8.
  if (kill(pid, 0) != 0) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

std::string which(const std::string& program) {
  // A path is returned unchecked; if it is wrong, execve in the child reports it. An empty PATH
  // entry stands for the current folder.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

Process::~Process() {
  // A collected child has pid_ -1, and the guard matters: kill(-1, SIGKILL) would signal every
  // process this user may signal.
  if (pid_ > 0) {
    if (own_group_) kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Process::start(const Command& command) {
  return launch(command, {});
}

bool Process::start(const std::function<int()>& work, const Command& command) {
  return launch(command, work);
}

bool Process::launch(const Command& command, const std::function<int()>& work) {
  if (pid_ > 0) {
    why_ = "already started";
    return false;
  }
  // Everything the child needs is made here: between fork and exec it only opens, duplicates
  // and changes descriptors and limits.
  std::string program;
  std::vector<std::string> args = command.argv, vars;
  std::vector<char*> argv, envp;
  if (!work) {
    if (args.empty()) {
      why_ = "no program";
      return false;
    }
    program = which(args[0]);
    if (program.empty()) {
      why_ = args[0] + " is not in PATH";
      return false;
    }
    vars = environment(command);
    // These pointers lead into the strings of args and vars, which must not change or go away
    // before execve.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
  }
  if (command.stdout_file.empty() && command.stdout_fd < 0) {
    out_fd_ = memfd_create("stdout", MFD_CLOEXEC);
  }
  if (command.stderr_file.empty()) err_fd_ = memfd_create("stderr", MFD_CLOEXEC);
  int report[2];  // the child's errno if it could not start the program
  // A successful exec closes the child's write end, which the parent sees as end of file with no
  // bytes read.
  if (pipe2(report, O_CLOEXEC) != 0) {
    why_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string in = command.stdin_file, out = command.stdout_file, err = command.stderr_file,
                    cwd = command.cwd;
  own_group_ = command.own_group;
  std::fflush(nullptr);  // (nothing buffered here is written twice)
  pid_ = fork();
  if (pid_ == 0) {
    close(report[0]);
    const auto fail = [&] {
      const int e = errno;
      if (write(report[1], &e, sizeof e) < 0) {
      }
      // _exit skips the exit handlers and stdio buffers copied from the parent.
      _exit(127);
    };
    if (command.own_group && setpgid(0, 0) != 0) fail();
    // A descriptor onto a standard one; one opened here for that is closed again.
    const auto put = [&](int fd, int onto, bool opened) {
      // A failed open arrives here as -1 with errno still set, so its reason is what fail reports.
      if (fd < 0 || dup2(fd, onto) < 0) fail();
      // When the file was opened right on the wanted number, closing it would lose the stream.
      if (opened && fd != onto) close(fd);
    };
    const int file_mode = O_WRONLY | O_CREAT | O_TRUNC;
    put(open(in.c_str(), O_RDONLY), STDIN_FILENO, true);
    if (!out.empty()) {
      put(open(out.c_str(), file_mode, 0644), STDOUT_FILENO, true);
    } else {
      put(command.stdout_fd >= 0 ? command.stdout_fd : out_fd_, STDOUT_FILENO, false);
    }
    if (!err.empty()) {
      put(open(err.c_str(), file_mode, 0644), STDERR_FILENO, true);
    } else {
      put(err_fd_, STDERR_FILENO, false);
    }
    // Comes after the opens, so relative stream paths start from the parent's folder, while a
    // relative program path starts from cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) fail();
    if (command.file_limit != RLIM_INFINITY) {
      const rlimit limit{command.file_limit, command.file_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
    }
    if (work) {
      // No exec will close the pipe here, so it is closed by hand; otherwise the parent's start
      // would block until the work ended.
      close(report[1]);
      const int code = work();
      // _exit does not flush stdio, so without this the work's buffered printf output would be
      // lost.
      std::fflush(nullptr);
      _exit(code);
    }
    execve(program.c_str(), argv.data(), envp.data());
    fail();
  }
  // While the parent held its own write end, the read below could never reach end of file.
  close(report[1]);
  if (pid_ < 0) {
    close(report[0]);
    why_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    rusage usage{};
    // The child has already exited with 127, so this reaps it at once. The fields set after
    // collect replace that 127, which would look like a program's own exit code.
    wait4(pid_, &status, 0, &usage);
    collect(status, usage);
    result_.status = -1;  // (it never started)
    result_.code = -1;
    result_.signal = 0;
    why_ = (work ? std::string("cannot set up the child: ") : "cannot start " + program + ": ") +
           std::strerror(child_errno);
    return false;
  }
  return true;
}

void Process::collect(int status, const rusage& usage) {
  // The number may be reused once the child is reaped, so it is dropped here. With status 768 (3
  // << 8) the code is 3 and the signal 0; after a SIGTERM the code is -1 and the signal 15.
  pid_ = -1;
  result_.status = status;
  result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result_.max_rss_kb = usage.ru_maxrss;
  result_.out = contents(out_fd_);
  result_.err = contents(err_fd_);
}

bool Process::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  rusage usage{};
  // With WNOHANG, wait4 returns 0 while the child runs, so a true answer means the result is
  // filled in.
  if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
  collect(status, usage);
  return true;
}

bool Process::wait(int seconds) {
  // Polls every 10 ms: wait(1) looks about 100 times, then once more before it kills.
  if (until([&] { return ended(); }, seconds)) return true;
  if (own_group_) kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  collect(status, usage);
  // Overwrites the SIGKILL sent here, so it does not read as the program's own end; the output
  // caught so far stays.
  result_.status = -1;
  result_.code = -1;
  result_.signal = 0;
  result_.timed_out = true;
  return false;
}

std::string Process::out() const {
  // Live contents while it runs, afterwards the copy made by collect.
  return pid_ > 0 ? contents(out_fd_) : result_.out;
}

std::string Process::err() const {
  return pid_ > 0 ? contents(err_fd_) : result_.err;
}

Result run(const Command& command, int seconds) {
  Process process;
  if (!process.start(command)) {
    Result failed = process.result();
    // The reason joins the error text, so a test that prints err shows why nothing ran.
    failed.err += "test_process: " + process.why() + "\n";
    return failed;
  }
  process.wait(seconds);
  return process.result();
}

Result run_shell(const std::string& command, int seconds) {
  // The shell parses the text, so a path with spaces needs test_files::quote first.
  return run({"sh", "-c", command}, seconds);
}

Result run_forked(const std::function<int()>& work, const Command& command, int seconds) {
  Process process;
  // fork copies the calling thread alone, so the work must not wait on other threads of the test.
  if (!process.start(work, command)) {
    Result failed = process.result();
    failed.err += "test_process: " + process.why() + "\n";
    return failed;
  }
  process.wait(seconds);
  return process.result();
}

}  // namespace test_process
