// The hash line that --hash prints for each picture.
#include "host/frame_hash.h"

#include <gtest/gtest.h>

#include "machine/machine.h"

namespace {

// The hash line is the same from every host and every compiler that builds them: XXH3's own
// values for its short path and, at the size of a picture, for its long (vectorised) one.
TEST(HashLine, GivesTheFrameAndTheXxh3OfThePicture) {
  pc::Picture picture;
  EXPECT_EQ(host::hash_line(0, picture), "000000 2d06800538d394c2\n");
  picture.rgb = {'a', 'b', 'c'};
  EXPECT_EQ(host::hash_line(7, picture), "000007 78af5f94892f3950\n");
  picture.rgb.resize(320 * 400 * 3);
  for (size_t i = 0; i < picture.rgb.size(); ++i)
    picture.rgb[i] = static_cast<uint8_t>(i * 7 + i / 320);
  EXPECT_EQ(host::hash_line(1234567, picture), "1234567 0df4ac12a7140955\n");
}

}  // namespace
