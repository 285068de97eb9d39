// The window program's timing log. When INTRO_TIMING_LOG names a file, one line per retrace:
// whether it was a graphics frame, its virtual time, the wall time (steady clock, ns) just
// after its picture was shown, the sound queue's depth at its feed, the pacer's ratio and its
// resets so far; and a line for every key given to the machine, with the virtual time of the
// retrace that took it. For measuring how far the sound runs behind the picture
// (scripts/av-lag.sh). The log is an output file as every program here writes them (output/):
// beside its place, put in it by close(). A log that would be the font is refused before the
// run (exit code 2). A log that cannot be opened or written says which file and why on
// stderr, once, and the program then exits with code 1 (the intro runs on without its log).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/machine.h"
#include "output/output_file.h"

namespace window {

class TimingLog {
 public:
  TimingLog();   // opens the file INTRO_TIMING_LOG names, if any
  ~TimingLog();  // takes away a log that close() did not put in its place

  TimingLog(const TimingLog&) = delete;
  TimingLog& operator=(const TimingLog&) = delete;

  // A retrace whose picture was shown at `shown_ns`, with the sound's depth, ratio and resets.
  void retrace(const pc::Picture& picture, int64_t shown_ns, int64_t queued, double ratio,
               int64_t resets);
  // A key given to the machine at this retrace.
  void key(const pc::Picture& picture);

  // The log would be a file that the intro reads (said on stderr): the program ends with
  // exit code 2 before its run.
  bool refused() const { return refused_; }

  // Writes what is left and puts the log in its place; false when the log was asked for and
  // could not be written whole (said on stderr when it happened).
  bool close();

 private:
  void check(int printed);
  void fail(int error);
  void fail(const std::string& line);

  std::string name_;
  output::OutputFile out_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  bool refused_ = false;
};

}  // namespace window
