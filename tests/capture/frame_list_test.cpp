// The --only frame lists: numbers and ranges, the largest frame number, and the text that
// names the frames from one on.
#include "capture/frame_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(FrameList, ParsesNumbersAndRanges) {
  struct Case {
    const char* text;
    std::vector<int64_t> in, out;
  } cases[] = {
      {"0", {0}, {1}},
      {"0,100,200-300", {0, 100, 200, 250, 300}, {1, 99, 101, 199, 301}},
      {"7-7", {7}, {6, 8}},
      {"5-9,1-6", {1, 5, 6, 9}, {0, 10}},
      {"300-200x", {}, {}},
      // Ranges that reach the largest frame number still merge and hold their ends.
      {"0-9223372036854775807,5", {0, 5, INT64_MAX}, {-1}},
      {"9223372036854775807,3-4,9223372036854775806", {3, 4, INT64_MAX - 1, INT64_MAX}, {5}},
  };
  for (const Case& c : cases) {
    auto list = capture::FrameList::parse(c.text);
    if (c.in.empty()) {
      EXPECT_FALSE(list) << c.text;
      continue;
    }
    ASSERT_TRUE(list) << c.text;
    for (int64_t f : c.in) EXPECT_TRUE(list->contains(f)) << c.text << " " << f;
    for (int64_t f : c.out) EXPECT_FALSE(list->contains(f)) << c.text << " " << f;
  }
  for (const char* bad :
       {"", ",", "1,", ",1", "a", "-1", "3-1", "1--2", "1-", " 1", "99999999999999999999"}) {
    EXPECT_FALSE(capture::FrameList::parse(bad)) << "'" << bad << "'";
  }
  EXPECT_EQ(capture::FrameList::parse("3,10-12")->last(), 12);
  // The frames from one on, as the warning for frames never reached names them.
  const auto list = capture::FrameList::parse("0,5-20,40");
  EXPECT_EQ(list->text_from(0), "0,5-20,40");
  EXPECT_EQ(list->text_from(12), "12-20,40");
  EXPECT_EQ(list->text_from(20), "20,40");
  EXPECT_EQ(list->text_from(41), "");
}

// Touching ranges are one range: the warning for frames never reached names them as one.
TEST(FrameList, TouchingRangesMerge) {
  EXPECT_EQ(capture::FrameList::parse("1-4,5-9")->text_from(0), "1-9");
  EXPECT_EQ(capture::FrameList::parse("5-9,1-4,10")->text_from(2), "2-10");
  EXPECT_EQ(capture::FrameList::parse("1-4,6-9")->text_from(0), "1-4,6-9");
}

}  // namespace
