/*
 * Tests AppendSource over an in-memory pipe, spool and file. A pipe source keeps the bytes it
 * reads in the spool, either all of them after keepEverything or only the ranges handed to retain,
 * and readAt then serves any kept offset again from the spool. A regular file is read where it
 * lies and needs nothing kept. readBack calls readAt until `size` bytes arrive.
 */
#include "append_source.h"

#include <gtest/gtest.h>

#include "memory_streams.h"

namespace {

// Reads `size` bytes at `offset` through the source.
std::string readBack(AppendSource* source, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  std::string error;
  size_t got = 0;
  while (got < size) {
    const long count =
        source->readAt(bytes.data() + got, size - got, offset + got, &error);
    // A failed or empty read ends the loop and returns the error in angle brackets, so it fails
    // the comparison instead of looping forever on zero-byte reads.
    if (count <= 0) return "<" + error + ">";
    got += static_cast<size_t>(count);
  }
  return bytes;
}

TEST(AppendSourceTest, APipeKeptFromTheStartCanBeReadAgain) {
  PipeInMemory pipe("first line\nsecond line\n", 5);
  SpoolInMemory spool;
  AppendSource source(&pipe, &spool);
  EXPECT_TRUE(source.canRestart());
  source.keepEverything();
  EXPECT_FALSE(source.needsRetain());
  EXPECT_EQ(readBack(&source, 0, 11), "first line\n");
  // This read goes past the 11 bytes already taken and pulls the rest from the pipe, so the spool
  // ends up with all 23 bytes.
  EXPECT_EQ(readBack(&source, 0, 23), "first line\nsecond line\n");
  EXPECT_TRUE(source.canRestart());
  EXPECT_EQ(spool.bytes, "first line\nsecond line\n");
}

TEST(AppendSourceTest, APipeNotKeptReadsAgainOnlyWhatWasRetained) {
  PipeInMemory pipe("aaaa\nbbbb\ncccc\n", 100);
  SpoolInMemory spool;
  AppendSource source(&pipe, &spool);
  char buffer[15];
  std::string error;
  ASSERT_EQ(source.readAt(buffer, sizeof buffer, 0, &error), 15);
  EXPECT_FALSE(source.canRestart());
  ASSERT_TRUE(source.retain(5, "bbbb", &error));
  // Offsets 7..11 overlap the 5..8 kept before, and the spool stores them once: "bbbb\ncccc" is
  // offsets 5 through 13.
  ASSERT_TRUE(source.retain(7, "bb\ncc", &error));  // Overlaps what is kept.
  ASSERT_TRUE(source.retain(12, "cc", &error));
  EXPECT_EQ(readBack(&source, 5, 4), "bbbb");
  EXPECT_EQ(readBack(&source, 6, 8), "bbb\ncccc");
  EXPECT_EQ(spool.bytes, "bbbb\ncccc");
  // Offset 0 was read but never retained, so it cannot be served again.
  EXPECT_EQ(source.readAt(buffer, 4, 0, &error), -1);
  EXPECT_NE(error.find("not kept"), std::string::npos);
  // A long line that answered nothing gives its bytes back.
  ASSERT_TRUE(source.release(10, &error));
  EXPECT_EQ(spool.bytes, "bbbb\n");
  EXPECT_EQ(readBack(&source, 5, 5), "bbbb\n");
}

TEST(AppendSourceTest, ARegularFileNeedsNothingKept) {
  FileInMemory file("0123456789");
  AppendSource source(&file);
  EXPECT_TRUE(source.seekable());
  EXPECT_FALSE(source.needsRetain());
  EXPECT_EQ(readBack(&source, 3, 4), "3456");
  EXPECT_EQ(source.sizeHint(), 10u);
}

}  // namespace
