// intro-capture's output files as a careless or hostile user meets them: two outputs on one
// file or stream, names that cut to one partial name, pipes, a failed run with frames,
// signals other than SIGINT and SIGTERM, a stale partial file, and the words of a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/capture_paths.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using namespace capture_test;

using test_process::Result;

// Where the program's standard output goes.
enum class Stdout { kFile, kPipe };

class CaptureOutputs : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::scratch_folder("capture-outputs"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs the program in the scratch folder with the intro's assets and `args`; its standard
  // output goes to stdout.bin, or through a pipe read to its end. `before_exec` runs in the
  // child before it becomes the program; `meanwhile` runs in the test while the program runs,
  // given the process.
  Result run(const std::vector<std::string>& args, Stdout out = Stdout::kFile,
             const std::function<void()>& before_exec = {},
             const std::function<void(test_process::Process&)>& meanwhile = {}) {
    test_process::Command command{kCapture.string(), "--dir", kAssets.string(), "--quiet"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.cwd = dir_;
    int fds[2] = {-1, -1};
    if (out == Stdout::kPipe) {
      if (pipe2(fds, O_CLOEXEC) != 0) return {};
      command.stdout_fd = fds[1];
    } else {
      command.stdout_file = at("stdout.bin");
    }
    std::vector<char*> argv;
    for (std::string& a : command.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    test_process::Process program;
    const bool started = before_exec ? program.start(
                                           [&] {
                                             before_exec();
                                             execv(argv[0], argv.data());
                                             return 127;
                                           },
                                           command)
                                     : program.start(command);
    EXPECT_TRUE(started) << program.why();
    std::string piped;
    std::thread reader;
    if (out == Stdout::kPipe) {
      close(fds[1]);
      reader = std::thread([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, n);
        close(fds[0]);
      });
    }
    if (meanwhile && started) meanwhile(program);
    EXPECT_TRUE(program.wait(300)) << "intro-capture did not end";
    if (reader.joinable()) reader.join();
    Result r = program.result();
    r.out = out == Stdout::kPipe ? piped : slurp(at("stdout.bin"));
    fs::remove(at("stdout.bin"));
    return r;
  }

  // The names in the scratch folder (and below it), but the program's own stdout and stderr.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      found.push_back(fs::relative(entry.path(), dir_).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Outputs that are one file or one stream (standard output by "-", /dev/stdout, /dev/fd/1 or
// /proc/self/fd/1, and the hash lines' own), an output that is one of the PNG frames, an
// empty name, and a VGM to a pipe (its header needs sizes known only at the end): each is
// refused before the run with one line and exit code 2, and nothing is written.
TEST_F(CaptureOutputs, RefusesBeforeTheRun) {
  // (A reader waits on the FIFO, so that a program that opens it does not wait for one.)
  ASSERT_EQ(mkfifo(at("live.vgm").c_str(), 0644), 0);
  const int reader = ::open(at("live.vgm").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    std::vector<std::string> args;
    Stdout out;
    std::string says;
  } cases[] = {
      {{"--raw", "-", "--wav", "/dev/stdout"}, Stdout::kFile, "are the same file"},
      {{"--raw", "-", "--wav", "/dev/stdout"}, Stdout::kPipe, "are the same file"},
      {{"--hash", "--wav", "/dev/stdout"}, Stdout::kFile, "are the same file"},
      {{"--hash", "--trace", "/dev/stdout"}, Stdout::kPipe, "are the same file"},
      {{"--hash", "--vgm", "/dev/fd/1"}, Stdout::kFile, "are the same file"},
      {{"--raw", "/proc/self/fd/1", "--wav", "/dev/stdout"}, Stdout::kFile, "are the same file"},
      {{"--png", "out", "--wav", "out/frame-000001.png"}, Stdout::kFile, "one of the frames"},
      {{"--png", "out", "--raw", "./out/../out/frame-000000.png"},
       Stdout::kFile,
       "one of the frames"},
      {{"--png", ""}, Stdout::kFile, "--png wants a name, not ''"},
      {{"--wav="}, Stdout::kFile, "--wav wants a name, not ''"},
      {{"--frames", "3", "--vgm", "/dev/stdout"}, Stdout::kPipe, "a pipe"},
      {{"--frames", "3", "--vgm", "live.vgm"}, Stdout::kFile, "a pipe"},
      {{"--raw", "-", "--wav", "-"}, Stdout::kFile, "are the same file"},
      {{"--hash", "--trace", "-"}, Stdout::kPipe, "are the same file"},
      {{"--vgm", "-", "--trace", "/dev/stdout"}, Stdout::kFile, "are the same file"},
      {{"--frames", "3", "--vgm", "-"}, Stdout::kPipe, "a pipe"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label + (c.out == Stdout::kPipe ? "| cat" : "> file"));
    const Result r = run(c.args, c.out);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on stdout";
    EXPECT_EQ(names(), std::vector<std::string>{"live.vgm"});
  }
  close(reader);
}

// A video named by a link to standard output, which holds a file: ffmpeg cannot be given
// the file that stands for it, so the video is refused with one line and the file is as the
// shell left it.
TEST_F(CaptureOutputs, AVideoToStandardOutputThatHoldsAFileIsRefused) {
  if (!capture_test::on_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  fs::create_symlink("/dev/stdout", at("v.mkv"));
  const Result r = run({"--frames", "3", "--video", "v.mkv"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err_lines(), 1u) << r.err;
  EXPECT_NE(r.err.find("cannot write v.mkv: it is a standard stream that holds a file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(at("stdout.bin")), "");
}

// Two names too long to keep whole in a partial file's name: each output has a partial file
// of its own, and each target gets its own bytes (the one that was there replaced).
TEST_F(CaptureOutputs, NamesCutToOnePartialNameKeepTheirOwnFiles) {
  const std::string p(240, 'P');
  std::ofstream(at(p + "A.wav")) << "old";
  const Result r = run({"--frames", "10", "--raw", p + "A.wav", "--wav", p + "B.wav"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(at(p + "A.wav")), 10u * 320 * 400 * 3) << "the raw video";
  EXPECT_EQ(slurp(at(p + "B.wav")).substr(0, 4), "RIFF");
  EXPECT_EQ(names(), (std::vector<std::string>{p + "A.wav", p + "B.wav"}));
}

// A WAV to a pipe is written as it comes, with the header that streaming readers take for
// an unknown length, and the same samples as a file's.
TEST_F(CaptureOutputs, StreamsAWavToAPipe) {
  const Result file = run({"--frames", "30", "--wav", "w.wav"});
  ASSERT_EQ(file.code, 0) << file.err;
  std::string want = slurp(at("w.wav"));
  ASSERT_GT(want.size(), 44u);
  want.replace(4, 4, "\xFF\xFF\xFF\xFF");
  want.replace(40, 4, "\xFF\xFF\xFF\xFF");
  const Result piped = run({"--frames", "30", "--wav", "/dev/stdout"}, Stdout::kPipe);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(u32(piped.out, 40), 0xFFFFFFFFu);
  EXPECT_TRUE(piped.out == want) << piped.out.size() << " bytes, not " << want.size();
}

// A run that keeps no output (the raw video fails on frame 0) leaves the frames that were
// there as they were, and no folder that it made.
TEST_F(CaptureOutputs, FramesGoInOnlyWithTheRun) {
  fs::create_directories(at("out"));
  std::ofstream(at("out/frame-000000.png")) << "old";
  for (const char* png : {"out", "new/deeper/frames"}) {
    SCOPED_TRACE(png);
    const Result r = run({"--frames", "3", "--png", png, "--raw", "/dev/full"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("no output was kept"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(at("out/frame-000000.png")), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"out", "out/frame-000000.png"}));
  }
  // A run that keeps them puts them all in.
  const Result kept = run({"--frames", "3", "--png", "out"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(slurp(at("out/frame-000000.png")).substr(1, 3), "PNG");
  EXPECT_EQ(names(), (std::vector<std::string>{"out", "out/frame-000000.png",
                                               "out/frame-000001.png", "out/frame-000002.png"}));
}

// SIGHUP stops the run as SIGTERM does (the outputs finished, exit code 128 + 1); SIGQUIT,
// and a second signal of any kind, end it at once and take away what it made.
TEST_F(CaptureOutputs, EverySignalStopsOrRemoves) {
  std::ofstream(at("old.wav")) << "old";
  struct Case {
    std::vector<int> signals;
    int code, signal;  // how the run ends
    bool kept;         // the WAV put in its place
  } cases[] = {
      {{SIGHUP}, 128 + SIGHUP, 0, true},     {{SIGTERM}, 128 + SIGTERM, 0, true},
      {{SIGQUIT}, -1, SIGQUIT, false},       {{SIGHUP, SIGTERM}, -1, SIGTERM, false},
      {{SIGINT, SIGHUP}, -1, SIGHUP, false}, {{SIGTERM, SIGQUIT}, -1, SIGQUIT, false},
      {{SIGUSR1}, -1, SIGUSR1, false},       {{SIGALRM}, -1, SIGALRM, false},
      {{SIGUSR2}, -1, SIGUSR2, false},
  };
  // (SIGQUIT's own end writes no core file.)
  const auto no_core = [] {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGQUIT, SIG_DFL);
  };
  // With two signals the raw video goes to a FIFO that is never read: the run waits in
  // its first frames and cannot finish between the signals.
  ASSERT_EQ(mkfifo(at("stuck.raw").c_str(), 0644), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.signals));
    fs::copy_file(at("old.wav"), at("w.wav"), fs::copy_options::overwrite_existing);
    const bool two = c.signals.size() == 2;
    const int reader = two ? ::open(at("stuck.raw").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    // A key that never comes: the run goes on until it is stopped.
    std::vector<std::string> args = {"--key-at", "9223372036854775807", "--wav", "w.wav", "--trace",
                                     "t.txt"};
    if (two) args.insert(args.end(), {"--raw", "stuck.raw"});
    const Result r = run(args, Stdout::kFile, no_core, [&](test_process::Process& program) {
      // Once both partial files are there, the run is under way.
      EXPECT_TRUE(until([&] { return partial_files(dir_).size() == 2; }));
      usleep(200000);
      kill(program.pid(), c.signals[0]);
      if (!two) return;
      EXPECT_TRUE(until([&] { return program.err().find("stopping") != std::string::npos; }));
      kill(program.pid(), c.signals[1]);
    });
    if (reader >= 0) close(reader);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    EXPECT_TRUE(partial_files(dir_).empty());
    if (c.kept) {
      EXPECT_EQ(u32(slurp(at("w.wav")), 40) + 44, fs::file_size(at("w.wav"))) << "a whole WAV";
      EXPECT_TRUE(fs::exists(at("t.txt")));
      EXPECT_NE(r.err.find("stopping at the next frame"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(slurp(at("w.wav")), "old");
      EXPECT_FALSE(fs::exists(at("t.txt")));
    }
    fs::remove(at("t.txt"));
  }
}

// A partial file named with the program's own process number, which it did not make, may be
// another process's (process numbers repeat across namespaces): it is left as it is and the
// run goes on, beside a file that is there, or at a new name. (It is planted by the child,
// under its own number, before it becomes the program.)
TEST_F(CaptureOutputs, LeavesAPartialFileOfItsOwnNumberThatItDidNotMake) {
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "file there" : "new name");
    if (there) {
      std::ofstream(at("out.wav")) << "old";
    } else {
      fs::remove(at("out.wav"));
    }
    for (const std::string& other : partial_files(dir_)) fs::remove(at(other));
    const fs::path folder = dir_;
    const Result r = run({"--frames", "3", "--wav", "out.wav"}, Stdout::kFile, [folder] {
      const std::string stale =
          (folder / (".out.partial-" + std::to_string(getpid()) + ".wav")).string();
      const int fd = ::open(stale.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, "stale", 5) != 5) _exit(125);
      close(fd);
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(at("out.wav")).substr(0, 4), "RIFF");
    const std::vector<std::string> others = partial_files(dir_);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(slurp(at(others[0])), "stale");
    EXPECT_EQ(names(), (std::vector<std::string>{others[0], "out.wav"}));
  }
}

// A write that fails says why, in the system's words; so does a folder that cannot be made.
TEST_F(CaptureOutputs, FailuresSayWhy) {
  std::ofstream(at("plain")) << "a file, not a folder";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--wav", "w.wav"}, "intro-capture: cannot write w.wav (File too large)"},
      {{"--vgm", "v.vgm"}, "intro-capture: cannot write v.vgm (File too large)"},
      {{"--trace", "t.txt"}, "intro-capture: cannot write t.txt (File too large)"},
      {{"--raw", "r.raw"}, "intro-capture: cannot write the raw video to r.raw (File too large)"},
      {{"--png", "plain/frames"},
       "intro-capture: cannot make the folder plain/frames (Not a directory)"},
      {{"--wav", "new/"},
       "intro-capture: cannot write new/: that is the name of a folder, not of a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"--frames", "1000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // (A file size limit fails a write as a full disk does.)
    const Result r = run(args, Stdout::kFile, [] {
      const rlimit limit{4 << 10, 4 << 10};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"plain"});
  }
}

// Standard output that is a file, by any of its names: the output is written to it as the
// stream it is, after what was there (opened to append, as `>>` does), and the file is
// neither replaced nor emptied. The bytes are those of the same output to a file.
TEST_F(CaptureOutputs, StandardOutputThatIsAFileIsWrittenAsTheStream) {
  struct Case {
    const char* option;
    const char* name;
  } cases[] = {
      {"--trace", "/dev/stdout"}, {"--trace", "-"}, {"--wav", "/proc/self/fd/1"}, {"--wav", "-"},
      {"--vgm", "/dev/fd/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    const Result file = run({"--frames", "3", c.option, "want"});
    ASSERT_EQ(file.code, 0) << file.err;
    std::ofstream(at("a.out")) << "KEEP\n";
    const fs::path appended = at("a.out");
    const Result r = run({"--frames", "3", c.option, c.name}, Stdout::kFile, [appended] {
      const int fd = ::open(appended.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(125);
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(slurp(at("a.out")) == "KEEP\n" + slurp(at("want")))
        << slurp(at("a.out")).substr(0, 40);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.out", "want"}));
    fs::remove(at("a.out"));
    fs::remove(at("want"));
  }
}

// A standard descriptor that is closed at the start takes no output file: the program's
// lines do not go into one (the hash lines on standard output, the raw video's size line on
// standard error), and the files are those of a run with all three open.
TEST_F(CaptureOutputs, ClosedStandardDescriptorsTakeNoOutput) {
  const Result open = run({"--frames", "1", "--raw", "want.raw"});
  ASSERT_EQ(open.code, 0) << open.err;
  for (const int closed : {1, 2}) {
    SCOPED_TRACE(closed);
    std::vector<std::string> args = {"--frames", "1", "--raw", "r.raw"};
    if (closed == 1) args.push_back("--hash");
    const Result r = run(args, Stdout::kFile, [closed] { close(closed); });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(slurp(at("r.raw")) == slurp(at("want.raw")))
        << fs::file_size(at("r.raw")) << " bytes: " << slurp(at("r.raw")).substr(0, 40);
  }
}

// A FIFO that no reader opens: the first signal ends the run while it waits to open it, with
// the signal's code, and nothing is left.
TEST_F(CaptureOutputs, FirstSignalEndsARunThatWaitsForAFifosReader) {
  ASSERT_EQ(mkfifo(at("f").c_str(), 0644), 0);
  const Result r =
      run({"--frames", "5", "--wav", "f"}, Stdout::kFile, {}, [&](test_process::Process& program) {
        // Once its handler is in place (the signal shows as caught in its status), and a
        // moment later, when it waits for the reader.
        const std::string status = "/proc/" + std::to_string(program.pid()) + "/status";
        EXPECT_TRUE(until([&] {
          const std::string text = slurp(status);
          const size_t at = text.find("SigCgt:");
          return at != std::string::npos &&
                 (std::stoull(text.substr(at + 7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        }));
        usleep(200000);
        kill(program.pid(), SIGTERM);
      });
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("no output was kept"), std::string::npos) << r.err;
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
}

// SIGQUIT (which ends the run at once) while the frames go into folders that the run made:
// the frames and the folders go, and nothing is left.
TEST_F(CaptureOutputs, EndingAtOnceTakesTheFoldersItMade) {
  const rlimit none{0, 0};
  const Result r = run(
      {"--key-at", "9223372036854775807", "--png", "new/deep/png"}, Stdout::kFile,
      [none] {
        setrlimit(RLIMIT_CORE, &none);
        signal(SIGQUIT, SIG_DFL);
      },
      [&](test_process::Process& program) {
        EXPECT_TRUE(until([&] {
          return fs::exists(at("new/deep/png")) && !partial_files(at("new/deep/png")).empty();
        }));
        kill(program.pid(), SIGQUIT);
      });
  EXPECT_EQ(r.signal, SIGQUIT) << r.err;
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// A run in which one output fails keeps none: the files that were there all stay, whether
// the failure came at the end (a file size limit met by the WAV as it is closed) or a second
// signal came while the outputs were finished (tried with the second signal at many moments).
TEST_F(CaptureOutputs, AllOutputsGoInOrNone) {
  for (const char* name : {"w.wav", "y.vgm", "t.txt"}) std::ofstream(at(name)) << "old";
  // 600 frames: 850 KB of WAV, over the 512 KB limit; the VGM stays far below it.
  const Result limited =
      run({"--frames", "600", "--wav", "w.wav", "--vgm", "y.vgm"}, Stdout::kFile, [] {
        const rlimit limit{512 << 10, 512 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
      });
  EXPECT_EQ(limited.code, 1) << limited.err;
  EXPECT_TRUE(slurp(at("w.wav")) == "old");
  EXPECT_TRUE(slurp(at("y.vgm")) == "old") << "the VGM was replaced";
  EXPECT_TRUE(partial_files(dir_).empty());

  for (int gap_ms = 0; gap_ms <= 30; gap_ms += 2) {
    SCOPED_TRACE(std::to_string(gap_ms) + " ms between the signals");
    const std::vector<std::string> args = {
        "--key-at", "9223372036854775807", "--wav", "w.wav", "--vgm", "y.vgm", "--trace", "t.txt"};
    const Result r = run(args, Stdout::kFile, {}, [&](test_process::Process& program) {
      EXPECT_TRUE(until([&] { return partial_files(dir_).size() == 3; }));
      usleep(300000);
      kill(program.pid(), SIGINT);
      usleep(gap_ms * 1000);
      kill(program.pid(), SIGINT);
    });
    int replaced = 0;
    for (const char* name : {"w.wav", "y.vgm", "t.txt"}) replaced += slurp(at(name)) != "old";
    EXPECT_TRUE(replaced == 0 || replaced == 3) << replaced << " of 3 replaced; " << r.err;
    EXPECT_TRUE(partial_files(dir_).empty());
    for (const char* name : {"w.wav", "y.vgm", "t.txt"}) std::ofstream(at(name)) << "old";
  }
}

// An empty --dir is the working folder, as for the intro: the font there is guarded as
// anywhere, by any of its spellings, and a missing font is named with the folder's path.
TEST_F(CaptureOutputs, AnEmptyDirIsTheWorkingFolder) {
  fs::copy_file(kAssets / "VELTROK.FNT", at("VELTROK.FNT"));
  for (const char* name : {"VELTROK.FNT", "veltrok.fnt", "./Veltrok.Fnt"}) {
    SCOPED_TRACE(name);
    const Result r = run({"--dir", "", "--frames", "50", "--wav", name});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("is the font the intro reads"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(at("VELTROK.FNT")) == slurp(kAssets / "VELTROK.FNT"));
    EXPECT_EQ(names(), std::vector<std::string>{"VELTROK.FNT"});
  }
  fs::remove(at("VELTROK.FNT"));
  const Result missing = run({"--dir=", "--frames", "5"});
  EXPECT_NE(missing.err.find("VELTROK.FNT not found in " + dir_.string() + " ("), std::string::npos)
      << missing.err;
}

// One folder by two paths (a link to it, a bind mount of it): two outputs with one name in it
// are one file, refused before the run, and nothing is written.
TEST_F(CaptureOutputs, OneFolderByTwoPathsIsOneFolder) {
  fs::create_directories(at("a/d"));
  fs::create_symlink("a", at("link"));
  const Result linked = run({"--frames", "5", "--wav", "a/d/x.wav", "--trace", "link/d/x.wav"});
  EXPECT_EQ(linked.code, 2) << linked.err;
  EXPECT_NE(linked.err.find("are the same file"), std::string::npos) << linked.err;
  EXPECT_FALSE(fs::exists(at("a/d/x.wav")));

  fs::create_directories(at("b"));
  if (geteuid() != 0 ||
      test_process::run({"mount", "--bind", at("a").string(), at("b").string()}).code != 0) {
    GTEST_SKIP() << "a bind mount needs root";
  }
  const Result bound = run({"--frames", "5", "--wav", "a/d/x.wav", "--trace", "b/d/x.wav"});
  test_process::run({"umount", at("b").string()});
  EXPECT_EQ(bound.code, 2) << bound.err;
  EXPECT_NE(bound.err.find("are the same file"), std::string::npos) << bound.err;
  EXPECT_FALSE(fs::exists(at("a/d/x.wav")));
}

}  // namespace
