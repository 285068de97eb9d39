// The maker's one kind of failure: a line that names the file (with its line and column, or
// the pixel) and says what to do. Nothing is made after one.
#pragma once

#include <stdexcept>
#include <string>

namespace make_intro {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace make_intro
