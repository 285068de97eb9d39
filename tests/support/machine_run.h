// A piece of the intro's code run as the program on an emulated PC, so that its platform
// calls reach that machine: Machine::run takes a plain function, and this holds the piece
// for the run.
#pragma once

#include <functional>

#include "machine/machine.h"

namespace test_support {

namespace detail {
inline const std::function<void()>* g_body = nullptr;
inline void run_body() {
  (*g_body)();
}
}  // namespace detail

// Runs `body` as the program on `machine` and returns its exit code (0 when the body
// returns, else what DOS_EXIT was given). Not for runs inside runs.
inline int run_on(pc::Machine& machine, const std::function<void()>& body) {
  struct Held {
    explicit Held(const std::function<void()>& body) { detail::g_body = &body; }
    ~Held() { detail::g_body = nullptr; }
  } held(body);
  return machine.run(detail::run_body);
}

}  // namespace test_support
