// The video's encoder as a child process: ffmpeg started without a shell, fed through pipes
// and watched while it works, so that no wait on it is endless.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace capture {

// A child process started without a shell and fed through two pipes: input 0 is its standard
// input, input 1 its descriptor 3 (ffmpeg's "pipe:3"); a file of ours can be its descriptor
// 4. Its standard output goes to our standard error, so that our standard output stays free.
// It runs in a process group of its own and is killed when this process ends, however it
// ends.
//
// No wait on it is endless. A write or the wait for its end gives up when the child ends, when
// it stops reading, when it does nothing (it takes no input and uses no processor time) for a
// second, or, once interrupt_all() was called, when it is not over a second after a wait
// first saw that (however busy the child is). The child is then killed, and why() says what
// happened.
class EncoderProcess {
 public:
  EncoderProcess() = default;
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;
  ~EncoderProcess();

  // `output` (if not -1) becomes the child's descriptor 4.
  bool start(const std::vector<std::string>& args, int output = -1);
  // Writes all of `data` to input `input`; false if the child stopped reading it.
  bool write(const void* data, size_t size, int input = 0);
  // Hands `size` bytes to the first input without copying them where the system allows it:
  // the pipe then refers to the caller's memory until the child reads it, so the caller
  // leaves those bytes as they are until it has handed over pipe_bytes() more after them.
  bool give(const void* data, size_t size);
  // Closes the inputs and waits; true if the child exited with status 0.
  bool finish();
  // Kills the child (its whole process group) at once; finish() then reaps it.
  void kill();
  // How much the first input's pipe holds.
  size_t pipe_bytes() const { return pipe_bytes_; }
  // A pipe that the child writes into: while it is full, the child is waiting on the pipe's
  // reader rather than doing nothing.
  void watch_output(int fd) { output_pipe_ = fd; }
  // Why the child stopped, in a few words for a message ("it ended with exit code 1"); empty
  // while nothing went wrong.
  std::string why();

  // Asks every wait on a child to give up if it is not over within a second (see above).
  // Async-signal-safe.
  static void interrupt_all();
  // True once interrupt_all() was called.
  static bool interrupted();
  // Kills the child that is running, if any, and waits for it to be gone. Async-signal-safe.
  static void kill_running();

 private:
  // Forks the child, which runs `path` with its descriptors 0, 3, 1 and 4 from `from` (-1:
  // none) and tells `report` why if it cannot; false, with errno, if there is no child.
  bool spawn(const std::string& path, const std::vector<std::string>& args, const int (&from)[4],
             int report);
  // Writes on the inputs never block (they wait where the child is watched), in large pipes.
  void tune_inputs();
  // Waits until `fd` takes bytes (with -1: until the child ends); false if it gave up.
  bool wait_for(int fd);
  // True once the child has ended (it is not reaped here), with how in `why`.
  bool ended(std::string* why = nullptr);
  // The child no longer takes its input (`error` is the write's): gives up, saying why.
  void stopped_reading(int error);
  // Hands bytes from `p` on to `fd` through `attempt` (one write-like call that sets errno),
  // waiting while the pipe is full, until `size` is 0: kAll. kStopped if the child stopped
  // taking them; kUnsupported if `attempt` is not for this kind of file (EINVAL, ENOSYS), and
  // then p and size say what is left.
  enum class Pushed { kAll, kStopped, kUnsupported };
  template <typename Attempt>
  Pushed push(int fd, const uint8_t*& p, size_t& size, Attempt attempt);
  // True while the pipe it writes into (watch_output) is at least half full.
  bool output_waits() const;
  // Records why (the first reason given is kept) and kills the child.
  void give_up(const std::string& why);

  pid_t pid_ = -1;
  int pidfd_ = -1;  // (-1 where the system has none: ends are then seen within a tick)
  int in_[2] = {-1, -1};
  int output_pipe_ = -1;
  size_t pipe_bytes_ = 65536;
  bool splice_ = true;  // give() may hand over pages
  bool done_ok_ = false;
  std::atomic<int64_t> interrupted_at_{0};  // when a wait first saw interrupt_all()
  std::mutex mutex_;                        // for why_ (two threads write to the child)
  std::string why_;
};

}  // namespace capture
