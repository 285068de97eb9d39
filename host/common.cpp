/*
 * Turns frame numbers given as text into a queryable set of ranges, makes hash lines and error
 * messages as text, and paces and reports a run against the clock. A frame list does its checking
 * and merging while parsing, and its later lookups rely on the sorted, separate ranges that this
 * leaves. Pacing and progress keep state between calls: pacing holds the clock time that matches
 * virtual time zero, and progress remembers when it last printed and whether a line still stands
 * on the terminal.
 */
#include "host/common.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>

// Header-only, so that every compiler that builds the hosts (the web page's too) makes the
// same hash from the same source, with no library to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace host {

// The whole text must be one number: "12x" stops before the end and fails, as do "+5", a negative
// value and one too large for int64_t.
std::optional<int64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Any bad item rejects the whole list, including the empty one after a trailing comma and a
// reversed range such as "5-3". "5,1-3,4" sorts to 1-3, 4, 5 and merges into the single range 1-5.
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
      // The maximum matters when a range lies inside the one before: 1-9 followed by 2-3 must
      // still end at 9.
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  list.ranges_ = std::move(merged);
  return list;
}

// Finds the first range that starts after the frame, then steps back one; as ranges don't overlap,
// only that one can hold it.
bool FrameList::contains(int64_t frame) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), frame,
                             [](int64_t f, const auto& range) { return f < range.first; });
  if (it == ranges_.begin()) return false;
  --it;
  return frame <= it->second;
}

int64_t FrameList::last() const {
  return ranges_.empty() ? -1 : ranges_.back().second;
}

// A range that straddles the start is cut: 1-5,9 from 3 gives "3-5,9", and from 5 gives "5,9".
// Nothing left gives an empty string, which parse() rejects.
std::string FrameList::text_from(int64_t first) const {
  std::string text;
  for (auto [from, to] : ranges_) {
    if (to < first) continue;
    from = std::max(from, first);
    if (!text.empty()) text += ',';
    text += std::to_string(from);
    if (to != from) text += '-' + std::to_string(to);
  }
  return text;
}

bool shows_graphics(const pc::Picture& picture) {
  return picture.graphics && picture.width > 0 && picture.height > 0 &&
         picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3;
}

uint64_t hash64(const uint8_t* data, size_t size) {
  return XXH3_64bits(data, size);
}

std::string hash_line(int64_t frame, const pc::Picture& picture) {
  char line[48];
  std::snprintf(line, sizeof line, "%06lld %016llx\n", static_cast<long long>(frame),
                static_cast<unsigned long long>(hash64(picture.rgb.data(), picture.rgb.size())));
  return line;
}

// If either value is not positive, both are replaced, so the ratio never mixes sources. The
// fallback 25175000 / 359200 reduces by 200 to 125875 / 1796, about 70.09 frames a second.
Rate frame_rate(int64_t dot_hz, int64_t frame_dots) {
  if (dot_hz <= 0 || frame_dots <= 0) {
    dot_hz = 25'175'000;
    frame_dots = 800 * 449;
  }
  int64_t g = std::gcd(dot_hz, frame_dots);
  return {dot_hz / g, frame_dots / g};
}

std::string failed_open_line(std::string_view program, const pc::Machine& machine,
                             const std::filesystem::path& dir, std::string_view hint) {
  std::string name = machine.failed_open();
  if (name.empty()) return {};
  std::error_code error;
  std::filesystem::path where = std::filesystem::absolute(dir, error);
  if (error) where = dir;
  where = where.lexically_normal();
  if (where.filename().empty() && where.has_parent_path() && where != where.root_path()) {
    where = where.parent_path();  // "/some/dir/" as "/some/dir"
  }
  // A name that is there but could not be opened: a folder, a pipe, a file without read
  // permission, a dangling link.
  std::error_code status_error;
  const bool there = std::filesystem::symlink_status(where / name, status_error).type() !=
                     std::filesystem::file_type::not_found;
  // The type also differs from not_found when the lookup itself fails, so the error is tested too
  // before saying that the name exists.
  if (there && !status_error) {
    return std::string(program) + ": " + name + " in " + where.string() +
           " is not a file that can be read";
  }
  return std::string(program) + ": " + name + " not found in " + where.string() + " (" +
         std::string(hint) + ")";
}

// The first call, or one too far behind, moves the base so that this moment is due now. A smaller
// delay leaves the base alone and returns a time already past, which lets the caller catch up.
int64_t Pacing::due(int64_t virtual_ns, int64_t now_ns) {
  if (joins_ == 0 || now_ns - (base_ns_ + virtual_ns) > kJoinAfterNs) {
    base_ns_ = now_ns - virtual_ns;
    ++joins_;
  }
  return base_ns_ + virtual_ns;
}

Progress::Progress(std::string program, bool enabled)
    : program_(std::move(program)),
      enabled_(enabled),
      tty_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

double Progress::wall_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(int64_t frames, int64_t virtual_ns, int64_t expected) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // Nothing for short runs; then a few times a second on a terminal, every 5 s in a log.
  if (now - start_ < std::chrono::seconds(1)) return;
  if (now - last_ < (tty_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5))) return;
  last_ = now;
  double wall = std::chrono::duration<double>(now - start_).count();
  double speed = wall > 0 ? virtual_ns / 1e9 / wall : 0;
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s: frame %lld, %.1fx real time", program_.c_str(),
                        static_cast<long long>(frames), speed);
  // snprintf returns the length it wanted, so n is checked before it serves as an offset into the
  // buffer. With 200 of 500 frames done in 10 s, the estimate is 15 s.
  if (expected > frames && frames > 0 && n > 0 && n < static_cast<int>(sizeof line)) {
    double left = wall / frames * (expected - frames);
    std::snprintf(line + n, sizeof line - n, ", about %.0f s left", left);
  }
  if (tty_) {
    // The carriage return rewrites the same line, and padding to 70 columns covers the remains of
    // a longer one.
    std::fprintf(stderr, "\r%-70s", line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
  shown_ = true;
}

void Progress::finish() {
  if (shown_ && tty_) std::fprintf(stderr, "\r%-70s\r", "");
  shown_ = false;
}

}  // namespace host
