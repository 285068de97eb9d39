// What every program that writes output files does as it starts: its standard descriptors
// held, and the signals that would end it without a word.
#pragma once

#include <vector>

namespace output {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens takes one of them (its messages would go into an output). First thing in
// main().
void hold_standard_descriptors();

// The signals whose default is to end the process and that come from outside it (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 ... and the real-time ones). Those of a
// fault in the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are
// left to their defaults and the sanitizers, and so is SIGKILL, which cannot be caught.
std::vector<int> ending_signals();

}  // namespace output
