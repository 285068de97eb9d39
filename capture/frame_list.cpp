/*
 * Turns command-line text into sorted, separate frame ranges and answers questions about them.
 * parse() reads each number with parse_count(), then sorts and merges. The lookups rely on that
 * order: contains() does a binary search, last() looks only at the final range, and text_from()
 * writes rising ranges.
 */
#include "capture/frame_list.h"

#include <algorithm>
#include <charconv>

namespace capture {

std::optional<int64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check rejects "12x"; it
  // accepts a minus sign, hence the test for negatives.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<FrameList> FrameList::parse(std::string_view text) {
  FrameList list;
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t dash = item.find('-');
    std::optional<int64_t> first, last;
    if (dash == std::string_view::npos) {
      first = last = parse_count(item);
    } else {
      first = parse_count(item.substr(0, dash));
      last = parse_count(item.substr(dash + 1));
    }
    if (!first || !last || *last < *first) return std::nullopt;
    list.ranges_.emplace_back(*first, *last);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(list.ranges_.begin(), list.ranges_.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& range : list.ranges_) {
    // Touching or overlapping ranges merge (first - 1 cannot overflow: first >= 0).
    if (!merged.empty() && range.first - 1 <= merged.back().second) {
      // The earlier range may reach further: 1-9 followed by 2-3 must stay 1-9.
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  list.ranges_ = std::move(merged);
  return list;
}

bool FrameList::contains(int64_t frame) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), frame,
                             [](int64_t f, const auto& range) { return f < range.first; });
  // Only the range before the one found can hold the frame: in 0-5,10-20, frame 7 finds 10-20 and
  // steps back to 0-5, which ends too early.
  if (it == ranges_.begin()) return false;
  --it;
  return frame <= it->second;
}

int64_t FrameList::last() const {
  return ranges_.empty() ? -1 : ranges_.back().second;
}

std::string FrameList::text_from(int64_t first) const {
  std::string text;
  for (auto [from, to] : ranges_) {
    if (to < first) continue;
    // A range that straddles `first` is cut: 200-300 from 250 gives "250-300".
    from = std::max(from, first);
    if (!text.empty()) text += ',';
    text += std::to_string(from);
    if (to != from) text += '-' + std::to_string(to);
  }
  return text;
}

}  // namespace capture
