#include "line_reader.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// All lines of `bytes`, read with the given piece and batch sizes.
std::vector<std::string> readLines(const std::string& bytes, size_t pieceSize,
                                   size_t batchBytes, size_t batchLines) {
  MemorySource source(bytes, pieceSize);
  LineReader reader(&source, batchBytes, batchLines);
  std::vector<std::string_view> batch;
  std::vector<std::string> lines;
  std::string error;
  LineReader::Status status;
  while ((status = reader.readBatch(&batch, &error)) ==
         LineReader::Status::kLines) {
    EXPECT_FALSE(batch.empty());
    lines.insert(lines.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(status, LineReader::Status::kEnd);
  return lines;
}

TEST(LineReaderTest, SplitsLinesWhateverTheReadBoundaries) {
  const std::string longLine(100000, 'x');
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},  // Last line without LF.
      {"a\r\nb\r\n", {"a", "b"}},  // CR before LF is dropped.
      {"a\rb\r\r\n", {"a\rb\r"}},  // Other CRs are ordinary...
      {"a\r", {"a\r"}},            // ...also at the very end.
      {"\r\n", {""}},
      {"a\x1a"
       "b\n",
       {"a\x1a"
        "b"}},                                // 0x1A ends nothing.
      {"ab\0cd\n\0\n"s, {"ab\0cd"s, "\0"s}},  // Raw bytes, NUL kept.
      {"\0"s, {"\0"s}},
      {longLine + "\r\nshort\n" + longLine, {longLine, "short", longLine}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 3, 4096, 1 << 20}) {
      for (size_t batch : {1, 7, 1 << 16}) {
        for (size_t batchLines : {1, 2, 1000}) {
          EXPECT_EQ(readLines(c.bytes, piece, batch, batchLines), c.lines)
              << "piece " << piece << " batch " << batch << " lines "
              << batchLines << " input " << c.bytes.substr(0, 20);
        }
      }
    }
  }
}

TEST(LineReaderTest, BatchLastsUntilTheCallAfterNext) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += "line " + std::to_string(i) + "\n";
  for (size_t piece : {7, 100, 1 << 20}) {
    MemorySource source(bytes, piece);
    LineReader reader(&source, 256, 10);
    std::vector<std::string_view> batches[2];
    std::vector<std::string> copies[2];
    std::string error;
    int lines = 0;
    for (int call = 0;; ++call) {
      const int slot = call % 2;
      // The batch before this one must still read as it did.
      const int previous = 1 - slot;
      for (size_t i = 0; i < batches[previous].size(); ++i) {
        ASSERT_EQ(batches[previous][i], copies[previous][i]) << piece;
      }
      if (reader.readBatch(&batches[slot], &error) !=
          LineReader::Status::kLines) {
        break;
      }
      copies[slot].assign(batches[slot].begin(), batches[slot].end());
      lines += static_cast<int>(batches[slot].size());
    }
    EXPECT_EQ(lines, 2000);
  }
}

TEST(LineReaderTest, LineTextEndsAtFirstNul) {
  EXPECT_EQ(lineText("ab\0cd"s), "ab");
  EXPECT_EQ(lineText("\0"s), "");
  EXPECT_EQ(lineText("abc"), "abc");
}

// Delivers `bytes`, then fails.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  long read(char* buffer, size_t size, std::string* error) override {
    if (bytes_.empty()) {
      *error = "Input/output error";
      return -1;
    }
    const size_t count = std::min(size, bytes_.size());
    bytes_.copy(buffer, count);
    bytes_.erase(0, count);
    return static_cast<long>(count);
  }

 private:
  std::string bytes_;
};

TEST(LineReaderTest, HandsOutCompleteLinesBeforeFailure) {
  FailingSource source("one\ntwo\npartial");
  LineReader reader(&source, 1 << 16);
  std::vector<std::string_view> batch;
  std::string error;
  ASSERT_EQ(reader.readBatch(&batch, &error), LineReader::Status::kLines);
  EXPECT_EQ(batch, (std::vector<std::string_view>{"one", "two"}));
  EXPECT_EQ(reader.readBatch(&batch, &error), LineReader::Status::kError);
  EXPECT_EQ(error, "Input/output error");
  EXPECT_TRUE(batch.empty());
}

}  // namespace
