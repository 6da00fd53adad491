/*
 * Checks that BackgroundWriter hands blocks to a sink on another thread in the order they were
 * written. A sink failure is not returned by the write that caused it; it is reported by a later
 * write or by wait.
 */
#include "background_writer.h"

#include <gtest/gtest.h>

#include "limited_sink.h"

namespace {

TEST(BackgroundWriterTest, WritesBlocksInOrder) {
  LimitedSink sink(1 << 20);
  BackgroundWriter writer(&sink);
  std::string error;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string block = "block " + std::to_string(i) + "\n";
    expected += block;
    ASSERT_TRUE(writer.write(&block, &error));
    // write takes the block's contents, so the caller's string is left empty.
    EXPECT_TRUE(block.empty());
  }
  ASSERT_TRUE(writer.wait(&error));
  EXPECT_EQ(sink.text, expected);
}

TEST(BackgroundWriterTest, FailureStopsLaterWrites) {
  // The sink accepts 10 bytes, which the first block fills exactly.
  LimitedSink sink(10);
  BackgroundWriter writer(&sink);
  std::string error;
  std::string block = "0123456789";
  ASSERT_TRUE(writer.write(&block, &error));
  block = "too much";
  EXPECT_TRUE(writer.write(&block, &error));  // Fails in the background...
  block = "never";
  EXPECT_FALSE(writer.write(&block, &error));  // ...and is reported here.
  EXPECT_EQ(error, "No space left on device");
  EXPECT_FALSE(writer.wait(&error));
  EXPECT_EQ(sink.text, "0123456789");
}

}  // namespace
