// opl-render run as a program: which files it writes and refuses, how it hands bundled writes
// to the chip, and the memory it takes on files made to blow up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "formats/vgm.h"
#include "opl2/opl2.h"
#include "tests/support/files.h"
#include "tests/support/gzip.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/vgm_image.h"
#include "tests/support/wav.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test_files::put32;
using test_files::put_file;
using test_files::vgm;

const fs::path kTool = fs::path(BINARY_DIR) / "tools" / "opl-render" / "opl-render";

// A tone that lasts `seconds`: a note keyed on, then waits.
Bytes tone(int seconds) {
  Bytes body = {0x5A, 0x20, 0x01, 0x5A, 0x23, 0x01, 0x5A, 0x40, 0x10, 0x5A,
                0x43, 0x00, 0x5A, 0x60, 0xF4, 0x5A, 0x63, 0xF4, 0x5A, 0x80,
                0x0F, 0x5A, 0x83, 0x0F, 0x5A, 0xA0, 0x41, 0x5A, 0xB0, 0x32};
  for (int i = 0; i < seconds; ++i) body.insert(body.end(), {0x61, 0x44, 0xAC});  // 44100
  body.push_back(0x66);
  return vgm(body);
}

// The whole file as bytes.
Bytes slurp(const fs::path& path) {
  const std::string text = test_files::slurp(path);
  return Bytes(text.begin(), text.end());
}

using test_files::wav_samples;
using test_process::Result;

class OplRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTool)) GTEST_SKIP() << "opl-render is not built";
    dir_ = test_support::scratch_folder("opl-render");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs the tool with `args`, its file size limited to `file_limit` bytes; `meanwhile` runs
  // while it does, given its process id. Its standard output goes to `stdout_fd` if given.
  Result run(const std::vector<std::string>& args, rlim_t file_limit = RLIM_INFINITY,
             const std::function<void(pid_t)>& meanwhile = {}, int stdout_fd = -1) {
    test_process::Command command{kTool.string()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.file_limit = file_limit;
    command.stdout_fd = stdout_fd;
    test_process::Process tool;
    EXPECT_TRUE(tool.start(command)) << tool.why();
    if (meanwhile && tool.pid() > 0) meanwhile(tool.pid());
    EXPECT_TRUE(tool.wait(600)) << "opl-render did not end";
    return tool.result();
  }

  fs::path dir_;
};

// The input as the output, by its own name or another (a link, a chain of links, a hard link),
// is refused with one line and exit code 2, and the input stays as it was.
TEST_F(OplRender, RefusesItsInputAsItsOutput) {
  const Bytes song = tone(1);
  put_file(at("s.vgm"), song);
  fs::create_symlink("s.vgm", at("link.wav"));
  fs::create_symlink("link.wav", at("link2.wav"));
  fs::create_hard_link(at("s.vgm"), at("hard.wav"));
  fs::create_directories(at("sub"));
  fs::create_symlink("../s.vgm", at("sub/up.wav"));
  for (const char* out : {"s.vgm", "./s.vgm", "link.wav", "link2.wav", "hard.wav", "sub/up.wav"}) {
    SCOPED_TRACE(out);
    const Result r = run({at("s.vgm").string(), at(out).string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("opl-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(slurp(at("s.vgm")) == song);
  }
  EXPECT_TRUE(test_files::partial_files(dir_).empty());
}

// The WAV is written beside its place and renamed in when whole: a new file appears, an old
// one is replaced (keeping its permissions), a link keeps pointing at the file it named (now
// the new WAV, made in that file's own folder), and a device is written as it is.
TEST_F(OplRender, WritesBesideAndRenamesWhenWhole) {
  put_file(at("s.vgm"), tone(1));
  ASSERT_EQ(run({at("s.vgm").string(), at("new.wav").string()}).code, 0);
  const Bytes want = slurp(at("new.wav"));
  ASSERT_EQ(wav_samples(want).size(), 49715u);

  put_file(at("old.wav"), Bytes(100, 'x'));
  fs::permissions(at("old.wav"), fs::perms(0640));
  fs::create_directories(at("elsewhere"));
  put_file(at("elsewhere/real.wav"), Bytes(100, 'y'));
  fs::create_symlink("elsewhere/real.wav", at("link.wav"));
  for (const char* out : {"old.wav", "link.wav"}) {
    SCOPED_TRACE(out);
    const Result r = run({at("s.vgm").string(), at(out).string()});
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_TRUE(slurp(at("old.wav")) == want);
  EXPECT_EQ(fs::status(at("old.wav")).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(at("link.wav")));
  EXPECT_TRUE(slurp(at("elsewhere/real.wav")) == want);
  EXPECT_EQ(run({at("s.vgm").string(), "/dev/null"}).code, 0);
  EXPECT_TRUE(test_files::partial_files(dir_).empty());
  EXPECT_TRUE(test_files::partial_files(at("elsewhere")).empty());
}

// A pipe (standard output as /dev/stdout, a FIFO) is written in place, as it comes: the
// samples of a file's WAV behind a header whose sizes say "unknown length", as streaming
// readers take them, and nothing else in the stream.
TEST_F(OplRender, StreamsAWavToAPipe) {
  put_file(at("s.vgm"), tone(1));
  ASSERT_EQ(run({at("s.vgm").string(), at("file.wav").string()}).code, 0);
  const Bytes file = slurp(at("file.wav"));
  ASSERT_EQ(file.size(), 44u + 2 * 49715u);
  Bytes want = file;
  for (size_t at : {4, 40}) std::fill(want.begin() + at, want.begin() + at + 4, 0xFF);

  // Standard output a pipe, read to its end as the tool writes.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Bytes streamed;
  std::thread drain([&] {
    uint8_t buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      streamed.insert(streamed.end(), buffer, buffer + n);
    close(fds[0]);
  });
  const Result piped = run(
      {at("s.vgm").string(), "/dev/stdout"}, RLIM_INFINITY, [&](pid_t) { close(fds[1]); }, fds[1]);
  drain.join();
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_TRUE(streamed == want) << streamed.size() << " bytes";

  ASSERT_EQ(mkfifo(at("live.wav").c_str(), 0644), 0);
  Bytes got;
  std::thread reader([&] { got = slurp(at("live.wav")); });
  const Result fifo = run({at("s.vgm").string(), at("live.wav").string()});
  reader.join();
  EXPECT_EQ(fifo.code, 0) << fifo.err;
  EXPECT_TRUE(got == want) << got.size() << " bytes";
  EXPECT_TRUE(test_files::partial_files(dir_).empty());
}

// A write that fails part way (here at a file size limit, as on a full disk) ends the run
// with one line that says why and exit code 2, leaves an earlier WAV as it was and no file where
// there was none, and removes its partial file.
TEST_F(OplRender, AFailedWriteLeavesTheOldWav) {
  put_file(at("s.vgm"), tone(2));  // about 200 KB of WAV
  const Bytes old(300000, 'o');
  put_file(at("old.wav"), old);
  for (const char* out : {"old.wav", "none.wav"}) {
    SCOPED_TRACE(out);
    const Result r = run({at("s.vgm").string(), at(out).string()}, 64 << 10);
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
    EXPECT_EQ(r.err, "opl-render: cannot write " + at(out).string() + " (File too large)\n");
  }
  EXPECT_TRUE(slurp(at("old.wav")) == old);
  EXPECT_FALSE(fs::exists(at("none.wav")));
  EXPECT_TRUE(test_files::partial_files(dir_).empty());
}

// A signal that ends the run, any of those whose default is to end a process, takes the
// partial file with it; the old WAV stays.
TEST_F(OplRender, ASignalLeavesNoPartialFile) {
  put_file(at("long.vgm"), tone(3600));
  const Bytes old(1000, 'o');
  put_file(at("old.wav"), old);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    bool seen = false;
    const Result r =
        run({at("long.vgm").string(), at("old.wav").string()}, RLIM_INFINITY, [&](pid_t pid) {
          // Once the partial file is there, the run is rendering into it.
          for (int i = 0; i < 3000 && !seen; ++i) {
            seen = !test_files::partial_files(dir_).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          kill(pid, sig);
        });
    EXPECT_TRUE(seen) << "no partial file while rendering";
    EXPECT_EQ(r.signal, sig);
    EXPECT_TRUE(slurp(at("old.wav")) == old);
    EXPECT_TRUE(test_files::partial_files(dir_).empty());
  }
}

// The WAV's folder renamed while the WAV is rendered: the partial file goes with the folder
// and is put in its place there, not looked for at the old path; nothing partial is left.
TEST_F(OplRender, AFolderRenamedDuringTheRunKeepsNoPartialFile) {
  put_file(at("long.vgm"), tone(1200));
  fs::create_directories(at("a"));
  bool renamed = false;
  const Result r =
      run({at("long.vgm").string(), at("a/out.wav").string()}, RLIM_INFINITY, [&](pid_t) {
        // Once the partial file takes samples (its writer has it open).
        const auto writing = [&] {
          for (const std::string& name : test_files::partial_files(at("a"))) {
            std::error_code error;
            if (fs::file_size(at("a") / name, error) > 0 && !error) return true;
          }
          return false;
        };
        for (int i = 0; i < 30000 && !writing(); ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::error_code error;
        fs::rename(at("a"), at("b"), error);
        renamed = !error;
      });
  ASSERT_TRUE(renamed);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(test_files::partial_files(at("b")).empty());
  EXPECT_NEAR(static_cast<double>(wav_samples(slurp(at("b/out.wav"))).size()),
              1200 * opl2::kNativeRate, 2.0)
      << "a whole WAV";
}

// Standard output that is a file, by any of its names: the WAV is written to it as the
// stream it is, after what was there (opened to append, as `>>` does); the file is neither
// replaced nor emptied, and the summary goes to stderr.
TEST_F(OplRender, AFileOnStandardOutputIsWrittenAsTheStream) {
  put_file(at("s.vgm"), tone(1));
  ASSERT_EQ(run({at("s.vgm").string(), at("want.wav").string()}).code, 0);
  const Bytes want = slurp(at("want.wav"));
  for (const char* name : {"/dev/stdout", "-", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    put_file(at("b.wav"), {'K', 'E', 'E', 'P'});
    const int out = ::open(at("b.wav").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const Result r = run({at("s.vgm").string(), name}, RLIM_INFINITY, {}, out);
    close(out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("samples rendered"), std::string::npos) << r.err;
    Bytes expected = {'K', 'E', 'E', 'P'};
    expected.insert(expected.end(), want.begin(), want.end());
    EXPECT_TRUE(slurp(at("b.wav")) == expected) << slurp(at("b.wav")).size() << " bytes";
  }
  EXPECT_TRUE(test_files::partial_files(dir_).empty());
}

// An empty name for the WAV is refused at once, before the input is even read, with one line
// that says so.
TEST_F(OplRender, RefusesAnEmptyOutputNameBeforeTheWork) {
  put_file(at("s.vgm"), tone(1));
  for (const fs::path& input : {at("s.vgm"), at("none.vgm")}) {
    SCOPED_TRACE(input);
    const Result r = run({input.string(), ""});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind("opl-render: OUT.wav wants a name, not ''", 0), 0u) << r.err;
    EXPECT_EQ(r.err_lines(), 1u) << r.err;
  }
}

// Where the WAV or the summary cannot be written (a reader that went away, a full disk), the
// run says so in one line and fails with exit code 2, as for any failed write; it is never
// ended by SIGPIPE. A summary that cannot be written leaves the WAV, which is whole.
TEST_F(OplRender, ABrokenPipeOrAFullDiskIsAFailedWrite) {
  put_file(at("s.vgm"), tone(1));
  put_file(at("long.vgm"), tone(600));
  int gone[2];
  ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
  close(gone[0]);  // (no reader)
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    const char* what;
    int stdout_fd;
    std::string line;
  } cases[] = {
      {"summary to a pipe without a reader", gone[1],
       "opl-render: cannot write the summary to standard output (Broken pipe)\n"},
      {"summary to a full disk", full,
       "opl-render: cannot write the summary to standard output (No space left on device)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r =
        run({at("s.vgm").string(), at("out.wav").string()}, RLIM_INFINITY, {}, c.stdout_fd);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(wav_samples(slurp(at("out.wav"))).size(), 49715u) << "the WAV is whole";
    fs::remove(at("out.wav"));
  }
  close(gone[1]);
  close(full);

  // A FIFO whose reader goes away after the first bytes.
  ASSERT_EQ(mkfifo(at("live.wav").c_str(), 0644), 0);
  std::thread reader([&] {
    const int fd = ::open(at("live.wav").c_str(), O_RDONLY);
    char buffer[100];
    if (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) close(fd);
  });
  const Result r = run({at("long.vgm").string(), at("live.wav").string()});
  reader.join();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "opl-render: cannot write " + at("live.wav").string() + " (Broken pipe)\n");
}

// A standard descriptor that is closed at the start takes no file: the WAV is made as with
// all three open, and the summary is not lost into another file.
TEST_F(OplRender, ClosedStandardDescriptorsTakeNoFile) {
  put_file(at("s.vgm"), tone(1));
  ASSERT_EQ(run({at("s.vgm").string(), at("want.wav").string()}).code, 0);
  for (const char* closed : {">&-", "2>&-"}) {
    SCOPED_TRACE(closed);
    const Result r =
        test_process::run_shell("exec " + test_files::quote(kTool.string()) + " " +
                                test_files::quote(at("s.vgm").string()) + " " +
                                test_files::quote(at("out.wav").string()) + " " + closed);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(slurp(at("out.wav")) == slurp(at("want.wav")));
    EXPECT_TRUE(slurp(at("s.vgm")) == tone(1)) << "the input was written";
  }
}

// Small files that unpack to 64 MiB of writes (21 million of them), and a sparse file of
// 4 GiB: the run holds none of it, so its peak memory stays far below what the writes or the
// image would take (each write held as an entry would be over 300 MB).
TEST_F(OplRender, MemoryStaysSmallOnFilesMadeToBlowUp) {
  // The files are made in a child process of their own: a run's peak memory counts the
  // memory of the process it was started from.
  const test_process::Result made = test_process::run_forked([&] {
    Bytes body;
    for (size_t i = 0; i < (64u << 20) / 3; ++i) body.insert(body.end(), {0x5A, 0x20, 0x01});
    Bytes good = body, bad = body;
    good.push_back(0x66);
    bad.insert(bad.end(), {0x01, 0x66});
    put_file(at("bomb.vgz"), test_files::gzip(vgm(good)));
    put_file(at("bad.vgz"), test_files::gzip(vgm(bad)));
    // Its end-of-file field is FFFFFFFCh: the image ends at 4 GiB, all but its start zeros.
    Bytes head = vgm({0x5A, 0x20, 0x01, 0x66});
    put32(head, 0x04, 0xFFFFFFFC);
    put_file(at("sparse.vgm"), head);
    fs::resize_file(at("sparse.vgm"), 1ull << 32);
    return 0;
  });
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_LT(fs::file_size(at("bomb.vgz")), 1u << 20);
  const struct {
    const char* file;
    int code;
  } cases[] = {{"bomb.vgz", 0}, {"bad.vgz", 2}, {"sparse.vgm", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = run({at(c.file).string(), at("out.wav").string()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_LT(r.max_rss_kb, 150 << 10) << "peak memory in KiB";
  }
}

// Writes that a VGM file bundles into one 44100 Hz step reach the chip one native sample
// apart, in their order, and later writes shift on until the waits leave room again.
TEST_F(OplRender, BundledWritesGoOneSampleApart) {
  struct Write {
    uint16_t tick;      // 44100 Hz
    uint64_t expected;  // the native sample the tool must put it on
    uint8_t reg, value;
  };
  // Native sample n of tick t: t * 3579545 / (72 * 44100), rounded down (441 -> 497,
  // 442 -> 498, 445 -> 501).
  const Write writes[] = {
      // A note set up and keyed on at once: nine writes, samples 0 to 8.
      {0, 0, 0x20, 0x01},
      {0, 1, 0x23, 0x01},
      {0, 2, 0x40, 0x10},
      {0, 3, 0x43, 0x00},
      {0, 4, 0x60, 0xF4},
      {0, 5, 0x63, 0xF4},
      {0, 6, 0x80, 0x0F},
      {0, 7, 0xA0, 0x41},
      {0, 8, 0xB0, 0x32},
      // A key-off and a key-on in one step, then a write whose own sample is taken (498),
      // then one with room again.
      {441, 497, 0xB0, 0x12},
      {441, 498, 0xB0, 0x32},
      {442, 499, 0xA0, 0x50},
      {445, 501, 0x43, 0x04},
  };
  constexpr uint64_t kEndTick = 4410;
  Bytes body;
  uint16_t now = 0;
  for (const Write& w : writes) {
    if (w.tick > now)
      body.insert(body.end(), {0x61, uint8_t(w.tick - now), uint8_t((w.tick - now) >> 8)});
    now = w.tick;
    body.insert(body.end(), {0x5A, w.reg, w.value});
  }
  body.insert(body.end(), {0x61, uint8_t(kEndTick - now), uint8_t((kEndTick - now) >> 8), 0x66});
  put_file(at("bundled.vgm"), vgm(body));
  const Result r = run({at("bundled.vgm").string(), at("out.wav").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<int16_t> got = wav_samples(slurp(at("out.wav")));

  // The native sample of a tick, rounded down.
  const auto native = [](uint64_t tick) {
    return tick * opl2::kMasterClock / (72 * uint64_t{formats::kVgmRate});
  };
  const uint64_t total = native(kEndTick);
  const auto render = [&](bool spread) {
    opl2::Chip chip;
    for (const Write& w : writes) chip.write(spread ? w.expected : native(w.tick), w.reg, w.value);
    std::vector<int16_t> out(total);
    chip.render(out.data(), out.size());
    return out;
  };
  const std::vector<int16_t> want = render(true);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_FALSE(render(false) == want) << "bundled on one sample, the writes sound otherwise";
}

// Bad input is one line on stderr and exit code 2, never a crash or a wait; a good file ends
// with one line of samples rendered and synthesis seconds, at the chip's rate or the one asked.
TEST_F(OplRender, RefusesBadInputInOneLine) {
  // A VGM 1.51 image for one YM3812 at `clock`, 4410 samples long.
  const auto at_clock = [](uint32_t clock, const Bytes& body) {
    Bytes b = vgm(body, 4410);
    put32(b, 0x50, clock);
    return b;
  };
  const Bytes good = {0x5A, 0xBD, 0xC0, 0x61, 0x3A, 0x11, 0x66};  // a write, 4410 samples, end
  const auto file = [&](const std::string& name, const Bytes& bytes) {
    put_file(at(name), bytes);
    return at(name).string();
  };
  const std::string out = at("out.wav").string();
  const std::string ok = file("ok.vgm", at_clock(opl2::kMasterClock, good));
  Bytes cut = at_clock(opl2::kMasterClock, good);
  cut.resize(0x84);
  Bytes long_file = at_clock(opl2::kMasterClock, good);
  long_file.resize(long_file.size() + (2 << 20), 0);
  const std::string text = "hello, world";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"three files", {ok, out, out}},
      {"unknown option", {ok, out, "--fast"}},
      {"rate without a number", {ok, out, "--rate"}},
      {"rate out of range", {ok, out, "--rate", "10"}},
      {"missing file", {at("none.vgm").string(), out}},
      {"a folder", {dir_.string(), out}},
      {"not a VGM", {file("text.vgm", Bytes(text.begin(), text.end())), out}},
      {"truncated", {file("cut.vgm", cut), out}},
      {"unknown command",
       {file("cmd.vgm", at_clock(opl2::kMasterClock, {0x5A, 0x20, 0x01, 0x69, 0x66})), out}},
      {"wait past the end",
       {file("wait.vgm", at_clock(opl2::kMasterClock, {0x61, 0xFF, 0xFF, 0x66})), out}},
      {"clock of 100 Hz", {file("slow.vgm", at_clock(100, good)), out}},
      {"clock of 1 GHz", {file("fast.vgm", at_clock(1000000000, good)), out}},
      {"output not writable", {ok, (dir_ / "no" / "out.wav").string()}},
      {"rate= out of range", {ok, out, "--rate=10"}},
      {"a device", {"/dev/zero", out}},
      {"a pipe without a writer", {at("pipe.vgm").string(), out}},
      {"far longer than its header says", {file("long.vgm", long_file), out}},
  };
  ASSERT_EQ(mkfifo(at("pipe.vgm").c_str(), 0644), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // (A reader that waited on the pipe would be stopped by the guard, with another code.)
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_files::lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("opl-render: ", 0), 0u) << r.err;
  }

  const std::string vgm_rate = std::to_string(formats::kVgmRate);
  for (const std::vector<std::string>& rate :
       {std::vector<std::string>{}, {"--rate", vgm_rate}, {"--rate=" + vgm_rate}}) {
    SCOPED_TRACE(rate.empty() ? "" : rate.back());
    std::vector<std::string> args = {ok, out};
    args.insert(args.end(), rate.begin(), rate.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int16_t> samples = wav_samples(slurp(at("out.wav")));
    const auto native = static_cast<size_t>(4410 * opl2::kNativeRate / formats::kVgmRate);  // 0.1 s
    const size_t written = rate.empty() ? native : 4410;
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(written), 1.0);
    unsigned long long rendered = 0, count = 0;
    double seconds = -1;
    ASSERT_EQ(
        std::sscanf(r.out.c_str(),
                    "%llu samples rendered at %*f Hz (%llu written at %*d Hz), synthesis %lf s",
                    &rendered, &count, &seconds),
        3)
        << r.out;
    EXPECT_EQ(test_files::lines_of(r.out).size(), 1u);
    EXPECT_NEAR(static_cast<double>(rendered), static_cast<double>(native), 1.0);
    EXPECT_EQ(count, samples.size());
    EXPECT_GE(seconds, 0.0);
  }
}

}  // namespace
