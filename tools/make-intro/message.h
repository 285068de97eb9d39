// The scroll text of a made intro, from the maker's text file to the intro's MESSAGE bytes.
//
// The file holds letters (lower case is read as upper case), spaces and line breaks, each
// line break counting as one space, and two markers: {flip} turns the band over and {/flip}
// brings plain output back. The maker puts before each marker the run of spaces that the
// letter feed needs (8 before {flip}, 16 before {/flip}, so that the band is blank when
// plain output comes back); the writer counts no spaces. Spaces and line breaks next to a
// marker, and at the start and end of the file, are dropped.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace make_intro {

// The longest MESSAGE, its end byte included: the feed's index CMESS is 16 bits wide.
inline constexpr std::size_t kMessageLimit = 65536;

// MESSAGE as bytes: 'A'-'Z', ' ', FFh (flip on), FEh (flip off) and the end byte 00h last.
// Throws Error naming `file`, line and column on anything else, on a marker in a wrong
// place, on an empty text and on one longer than kMessageLimit.
std::string compile_message(const std::string& text, const std::string& file);

// The same bytes as the C++ source of demo/art/message.inc (string literals, one run each).
std::string message_inc(const std::string& message);

// Units (four pixel columns) one pass of the message takes with these letter widths.
long pass_units(const std::string& message, const std::array<int, 26>& widths);

}  // namespace make_intro
