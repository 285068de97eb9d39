// intro-capture stopped by a signal: the outputs finished with what was captured, the exit
// code, a second signal, a reader waiting on a FIFO.
#include "tests/capture/capture_fixture.h"

namespace {

using namespace capture_test;

// The program started directly (no shell), so that signals reach it alone, in a process group
// of its own, as a terminal gives a job: a signal to the group reaches every process in it, as
// Ctrl+C does. Its standard output goes to `out_fd` and standard error to `err`; it gets
// TMPDIR and the environment it needs, nothing else.
test_process::Command started(const std::vector<std::string>& args, int out_fd, const fs::path& err,
                              const fs::path& tmp) {
  test_process::Command command{kCapture.string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"TMPDIR=" + tmp.string()};
  command.only_env = true;
  command.stdout_fd = out_fd;
  command.stderr_file = err;
  command.own_group = true;
  return command;
}

// Its wait status once it ends (within a minute), or -1.
int status_at_end(test_process::Process& program) {
  program.wait(60);
  return program.result().status;
}

// SIGINT (to the whole job, as Ctrl+C sends it) or SIGTERM during a run: it stops at the next
// frame, finishes every output with what was captured (WAV and VGM headers, the video put in
// its place), leaves nothing behind, says "interrupted" and exits with 128 + the signal.
TEST_F(Capture, SignalStopsTheRunAndFinishesEveryOutput) {
  const bool video = on_path("ffmpeg") && on_path("ffprobe");
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    const fs::path tmp = at("tmp-" + name);
    fs::create_directories(tmp);
    std::vector<std::string> args = {"--dir",
                                     kAssets.string(),
                                     "--key-at",
                                     "999999999",
                                     "--hash",
                                     "--wav",
                                     at(name + ".wav").string(),
                                     "--vgm",
                                     at(name + ".vgm").string(),
                                     "--raw",
                                     at(name + ".raw").string()};
    if (video) {
      args.insert(args.end(), {"--video", at(name + ".mkv").string(), "--video-size", "320x240"});
    }
    const fs::path hashes = at(name + ".hashes");
    const int out = ::open(hashes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    test_process::Process program;
    ASSERT_TRUE(program.start(started(args, out, at(name + ".err"), tmp))) << program.why();
    close(out);
    // Under way: hash lines have come (a buffer of them at a time).
    const bool going = until([&] { return fs::file_size(hashes) >= 100 * 24; });
    // Ctrl+C goes to the terminal's whole job, ffmpeg's processes included; SIGTERM as kill
    // sends it, to the program alone.
    if (going) kill(sig == SIGINT ? -program.pid() : program.pid(), sig);
    const int status = status_at_end(program);
    ASSERT_TRUE(going) << "no progress";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    const std::string err = slurp(at(name + ".err"));
    const size_t frames = lines_of(slurp(hashes)).size();
    ASSERT_GE(frames, 100u);
    EXPECT_NE(err.find(std::to_string(frames) + " frames, "), std::string::npos) << err;
    EXPECT_NE(err.find("interrupted by " + name), std::string::npos) << err;
    EXPECT_NE(err.find("stopping at the next frame"), std::string::npos) << err;

    const double seconds = static_cast<double>(frames) * kFrameSeconds, frame = kFrameSeconds;
    // WAV: a header that counts the samples that are there, as long as the frames.
    const std::vector<int16_t> samples = wav_samples(slurp(at(name + ".wav")));
    EXPECT_NEAR(static_cast<double>(samples.size()) / kSoundRate, seconds, frame);
    // VGM: the end command, and header fields that give the file's length and the song's.
    const std::string vgm = slurp(at(name + ".vgm"));
    ASSERT_GT(vgm.size(), 0x80u);
    auto u32 = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(vgm[at + i]);
      return v;
    };
    EXPECT_EQ(u32(0x04), vgm.size() - 4);
    EXPECT_EQ(vgm.back(), '\x66');
    EXPECT_NEAR(u32(0x18) / double(kVgmRate), seconds, frame);
    EXPECT_EQ(fs::file_size(at(name + ".raw")), frames * kFrameBytes);
    if (video) {
      // Every captured frame is in the video, and the sound is there.
      const std::string file = quote(at(name + ".mkv").string());
      Result count = count_frames(at(name + ".mkv"));
      EXPECT_EQ(count.out, std::to_string(frames) + "\n") << count.err;
      Result kinds = run("-v error -show_entries stream=codec_type -of csv=p=0 " + file, "ffprobe");
      EXPECT_EQ(lines_of(kinds.out), (std::vector<std::string>{"video", "audio"})) << kinds.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "nothing is left in the temporary folder";
    EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  }
}

// A second signal ends the program at once, even while it is stuck writing to a pipe that
// nobody reads (where the next frame never comes), and takes away every unfinished output:
// the video, and the files beside their places, so that a file that was there stays as it
// was and no new or partial file is left.
TEST_F(Capture, SecondSignalEndsAtOnce) {
  std::ofstream(at("kept.wav")) << "old";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  test_process::Process program;
  std::vector<std::string> args = {
      "--dir",   kAssets.string(),        "--raw", "-",
      "--wav",   at("kept.wav").string(), "--vgm", at("new.vgm").string(),
      "--trace", at("new.txt").string()};
  const bool video = on_path("ffmpeg");
  if (video)
    args.insert(args.end(), {"--video", at("cut.mp4").string(), "--video-size", "320x240"});
  ASSERT_TRUE(program.start(started(args, fds[1], at("err"), dir_))) << program.why();
  close(fds[1]);
  auto said = [&] {
    return slurp(at("err")).find("stopping at the next frame") != std::string::npos;
  };
  pollfd readable = {fds[0], POLLIN, 0};
  const bool writing = poll(&readable, 1, 60000) == 1;  // frames are coming
  if (writing) kill(program.pid(), SIGINT);
  const bool first = writing && until(said);
  if (first) kill(program.pid(), SIGINT);
  const int status = status_at_end(program);
  close(fds[0]);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(first) << slurp(at("err"));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The video was never finished: neither it nor its partial file is left.
  EXPECT_FALSE(fs::exists(at("cut.mp4")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
  EXPECT_EQ(slurp(at("kept.wav")), "old");
  EXPECT_FALSE(fs::exists(at("new.vgm")));
  EXPECT_FALSE(fs::exists(at("new.txt")));
}

// The check before the run never opens a FIFO: the program opens it for writing once, to
// write the stream, so that a reader already waiting on it gets the whole stream rather
// than an end of file from the check.
TEST_F(Capture, WaitingReaderOfAFifoGetsTheWholeStream) {
  const fs::path fifo = at("live.raw");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The reader is there before the program starts; it reads until the last writer goes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Every writer that closes the FIFO is seen here.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_CLOSE_WRITE), 0);
  size_t bytes = 0;
  std::thread reading([&] {
    std::vector<char> buffer(1 << 16);
    for (pollfd event = {reader, POLLIN, 0}; poll(&event, 1, 60000) == 1;) {
      const ssize_t n = read(reader, buffer.data(), buffer.size());
      if (n == 0) break;  // every writer is gone
      if (n > 0) bytes += static_cast<size_t>(n);
    }
    close(reader);
  });
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(program.start(
      started({"--dir", kAssets.string(), "--quiet", "--frames", "3", "--raw", fifo.string()}, out,
              at("err"), dir_)))
      << program.why();
  close(out);
  reading.join();
  // (A program still waiting for a reader is let through, to fail rather than hang.)
  const int drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (drain >= 0) close(drain);
  const int status = status_at_end(program);
  int closes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                       reinterpret_cast<inotify_event*>(events + at)->len) {
      closes += (reinterpret_cast<inotify_event*>(events + at)->mask & IN_CLOSE_WRITE) != 0;
    }
  }
  close(watch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(at("err"));
  EXPECT_EQ(bytes, 3 * kFrameBytes);
  EXPECT_EQ(closes, 1) << "the FIFO was opened for writing once";
}

// A signal before frame 0 (here while the program waits for the reader of a FIFO) ends
// the run with 128 + the signal and says it was interrupted before frame 0.
TEST_F(Capture, SignalBeforeTheFirstFrameGivesItsCode) {
  const fs::path fifo = at("wait.raw");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  ASSERT_TRUE(program.start(
      started({"--dir", kAssets.string(), "--raw", fifo.string(), "--wav", at("new.wav").string()},
              out, at("err"), dir_)))
      << program.why();
  close(out);
  // Its handler is in place once the signal shows as caught in its status.
  const std::string status_file = "/proc/" + std::to_string(program.pid()) + "/status";
  const bool catching = until([&] {
    std::istringstream status(slurp(status_file));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) {
        return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
      }
    }
    return false;
  });
  if (catching) kill(program.pid(), SIGTERM);
  const bool said =
      catching && until([&] {
        return slurp(at("err")).find("stopping at the next frame") != std::string::npos;
      });
  // Now the reader comes, and takes whatever is written.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int status = status_at_end(program);
  if (reader >= 0) close(reader);
  ASSERT_TRUE(catching) << "no handler in " << status_file;
  ASSERT_TRUE(said) << slurp(at("err"));
  const std::string err = slurp(at("err"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << " " << err;
  EXPECT_NE(err.find("no frame was captured (the run was interrupted before frame 0)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(at("new.wav")));
}

// The first signal ends a video run soon even when ffmpeg takes its input, but too slowly for
// the frame under way ever to get through (here a huge frame, a few kilobytes at a time): the
// video's writer is told to give up rather than to wait for the next frame. Nothing is left
// at the video's path.
TEST_F(Capture, FirstSignalEndsAVideoRunThatFfmpegTakesSlowly) {
  fs::create_directories(at("bin"));
  {
    std::ofstream fake(at("bin/ffmpeg"));
    fake << "#!/bin/sh\necho $$ >" << quote(at("started").string()) << "\n"
         << "(while :; do head -c 8192 <&3 >/dev/null; sleep 0.05; done) &\n"
            "while :; do head -c 8192 >/dev/null; sleep 0.05; done\n";
  }
  fs::permissions(at("bin/ffmpeg"), fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  test_process::Process program;
  const int out = ::open("/dev/null", O_WRONLY);
  test_process::Command command = started(
      {"--dir", kAssets.string(), "--video", at("v.mkv").string(), "--video-size", "7680x4320"},
      out, at("err"), dir_);
  command.env.push_back("PATH=" + at("bin").string() + ":" + (path ? path : ""));
  const bool launched = program.start(command);
  close(out);
  ASSERT_TRUE(launched) << program.why();
  const bool going = until([&] { return !slurp(at("started")).empty(); });
  if (going) kill(program.pid(), SIGINT);
  // (Without the request to give up, the frame under way would take minutes.)
  const int status = status_at_end(program);
  // (Whatever happened, the fake's processes, a group of their own, end here.)
  if (going) kill(-std::stoi(slurp(at("started"))), SIGKILL);
  ASSERT_TRUE(going) << slurp(at("err"));
  const std::string err = slurp(at("err"));
  EXPECT_TRUE(WIFEXITED(status)) << "still running a minute after the signal: " << err;
  EXPECT_NE(err.find("stopping at the next frame"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(at("v.mkv")));
  EXPECT_EQ(partial_files(dir_), std::vector<std::string>{});
}

}  // namespace
