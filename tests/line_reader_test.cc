#include "line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory_streams.h"

namespace {

using namespace std::string_literals;

struct ReadResult {
  std::vector<std::string> texts;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // Raw, per block.
};

// All line texts of `bytes`, read with the given piece and block sizes.
ReadResult readAll(const std::string& bytes, size_t pieceSize,
                   size_t blockBytes) {
  PipeInMemory source(bytes, pieceSize);
  LineReader reader(&source, blockBytes);
  InputBlock block;
  ReadResult result;
  std::string error;
  LineReader::Status status;
  while ((status = reader.read(&block, &error)) == LineReader::Status::kLines) {
    EXPECT_GT(block.size, 0u);
    forEachLineText(block.view(), [&](std::string_view text) {
      result.texts.emplace_back(text);
    });
    result.ranges.emplace_back(block.rawBegin, block.rawEnd);
  }
  EXPECT_EQ(status, LineReader::Status::kEnd);
  // The end stays the end once the reader has given its buffer back.
  EXPECT_EQ(reader.read(&block, &error), LineReader::Status::kEnd);
  return result;
}

// The counts go 128 bytes at a time; texts of every length around those
// runs, with LFs rare, common or everywhere, are checked against a count
// byte by byte.
TEST(LineCountTest, MatchesAPlainCountAcrossRuns) {
  std::mt19937_64 random(11);
  for (const int lfPercent : {0, 2, 50, 100}) {
    for (size_t length = 0; length <= 520; ++length) {
      std::string text(length, 'x');
      for (char& byte : text) {
        if (static_cast<int>(random() % 100) < lfPercent) byte = '\n';
      }
      size_t lfs = 0;
      std::vector<size_t> ends;  // Past each LF.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
          ++lfs;
          ends.push_back(i + 1);
        }
      }
      const bool openLast = !text.empty() && text.back() != '\n';
      ASSERT_EQ(countLines(text), lfs + (openLast ? 1 : 0))
          << "length " << length << ", " << lfPercent << "% LF";
      for (size_t lines = 1; lines <= ends.size() + 1; ++lines) {
        const size_t expected =
            lines <= ends.size() ? ends[lines - 1] : text.size();
        ASSERT_EQ(endOfLines(text, lines), expected)
            << "length " << length << ", lines " << lines;
      }
    }
  }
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
        "b"}},                        // 0x1A ends nothing.
      {"ab\0cd\n\0\n"s, {"ab", ""}},  // Text ends at NUL.
      {"ab\0c\r\nd\0\0\0e\rf\ng"s, {"ab", "d", "g"}},
      {"\0"s, {""}},
      {longLine + "\r\nshort\n" + longLine, {longLine, "short", longLine}},
      {"k\0"s + longLine + "\nnext\n", {"k", "next"}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 3, 4096, 1 << 20}) {
      for (size_t block : {1, 7, 1 << 16}) {
        const ReadResult result = readAll(c.bytes, piece, block);
        EXPECT_EQ(result.texts, c.lines)
            << "piece " << piece << " block " << block << " input "
            << c.bytes.substr(0, 20);
        // The blocks' raw ranges tile the input.
        uint64_t expected = 0;
        for (const auto& [begin, end] : result.ranges) {
          EXPECT_EQ(begin, expected);
          expected = end;
        }
        EXPECT_EQ(expected, c.bytes.size()) << "piece " << piece;
      }
    }
  }
}

// The texts of the lines of `bytes`, by the rule written out plainly.
std::vector<std::string> referenceTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  size_t begin = 0;
  while (begin < bytes.size()) {
    const size_t lf = bytes.find('\n', begin);
    const bool ended = lf != std::string::npos;
    std::string line =
        bytes.substr(begin, ended ? lf - begin : std::string::npos);
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) {
      line.resize(nul);
    } else if (ended && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    texts.push_back(line);
    begin = ended ? lf + 1 : bytes.size();
  }
  return texts;
}

// Many lines with NULs in one buffer, cut anywhere by reads and blocks:
// each block's raw range must hold exactly its lines, as a block is read
// again by that range.
TEST(LineReaderTest, LinesWithNulsKeepTheirRawRanges) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const size_t length = random() % 3000;
    for (size_t i = 0; i < length; ++i) bytes += "ab\0\n\r"[random() % 5];
    const size_t piece = 1 + random() % 300;
    const size_t block = 1 + random() % 500;
    const ReadResult result = readAll(bytes, piece, block);
    EXPECT_EQ(result.texts, referenceTexts(bytes)) << "round " << round;
    std::vector<std::string> byRange;
    uint64_t expected = 0;
    for (const auto& [begin, end] : result.ranges) {
      EXPECT_EQ(begin, expected) << "round " << round;
      expected = end;
      for (const std::string& text :
           referenceTexts(bytes.substr(begin, end - begin))) {
        byRange.push_back(text);
      }
    }
    EXPECT_EQ(expected, bytes.size()) << "round " << round;
    EXPECT_EQ(byRange, result.texts) << "round " << round;
  }
}

// A line that goes on for half a gigabyte: one byte, then NULs.
class LongNulLine : public ByteSource {
 public:
  long read(char* buffer, size_t size, std::string*) override {
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(size, kLength - delivered));
    std::memset(buffer, 0, count);
    if (delivered == 0 && count > 0) buffer[0] = 'k';
    delivered += count;
    return static_cast<long>(count);
  }
  static constexpr uint64_t kLength = uint64_t{512} << 20;
  uint64_t delivered = 0;
};

TEST(LineReaderTest, BytesAfterANulAreSkippedWithoutBeingHeld) {
  // Held, the NULs would grow the buffer to half a gigabyte.
  LongNulLine source;
  LineReader reader(&source, 1 << 16);
  InputBlock block;
  std::string error;
  ASSERT_EQ(reader.read(&block, &error), LineReader::Status::kLines);
  EXPECT_EQ(block.view(), "k\0"s);
  EXPECT_EQ(block.rawEnd, LongNulLine::kLength);
  EXPECT_LE(block.capacity, size_t{1} << 17);
  EXPECT_EQ(reader.read(&block, &error), LineReader::Status::kEnd);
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
  InputBlock block;
  std::string error;
  ASSERT_EQ(reader.read(&block, &error), LineReader::Status::kLines);
  EXPECT_EQ(block.view(), "one\ntwo\n");
  EXPECT_EQ(reader.read(&block, &error), LineReader::Status::kError);
  EXPECT_EQ(error, "Input/output error");
}

TEST(LineReaderTest, APipeThatPausesEndsABlockAtOnce) {
  // The pipe says it has nothing ready after every read: each block holds
  // what one read gave, so slow lines are not held back.
  PipeInMemory source("a\nb\nc\n", 2, 1 << 30);
  LineReader reader(&source, 1 << 16);
  InputBlock block;
  std::string error;
  ASSERT_EQ(reader.read(&block, &error), LineReader::Status::kLines);
  EXPECT_EQ(block.view(), "a\n");
}

}  // namespace
