// Frame lists and counts as the hosts read them from a command line or a page's address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capture {

// A set of frame numbers written as "0,100,200-300": single numbers and inclusive ranges,
// separated by commas. Parsing rejects empty items, reversed ranges and anything that is not
// a decimal number.
class FrameList {
 public:
  static std::optional<FrameList> parse(std::string_view text);
  bool contains(int64_t frame) const;
  // The highest frame named, or -1 for an empty list.
  int64_t last() const;
  // The frames of the list from `first` on, written as parse() reads them ("" for none).
  std::string text_from(int64_t first) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> ranges_;  // inclusive, sorted, not overlapping
};

// Parses a whole non-negative decimal number that fits in an int64_t.
std::optional<int64_t> parse_count(std::string_view text);

}  // namespace capture
