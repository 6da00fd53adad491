#include "background_writer.h"

#include <gtest/gtest.h>

namespace {

// Takes `room` bytes, then fails.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(size_t room) : room_(room) {}
  bool write(std::string_view bytes, std::string* error) override {
    if (bytes.size() > room_) {
      *error = "No space left on device";
      return false;
    }
    room_ -= bytes.size();
    text.append(bytes);
    return true;
  }
  std::string text;

 private:
  size_t room_;
};

TEST(BackgroundWriterTest, WritesBlocksInOrder) {
  LimitedSink sink(1 << 20);
  BackgroundWriter writer(&sink);
  std::string error;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string block = "block " + std::to_string(i) + "\n";
    expected += block;
    ASSERT_TRUE(writer.write(&block, &error));
    EXPECT_TRUE(block.empty());
  }
  ASSERT_TRUE(writer.wait(&error));
  EXPECT_EQ(sink.text, expected);
}

TEST(BackgroundWriterTest, FailureStopsLaterWrites) {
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
