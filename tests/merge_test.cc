/*
 * Checks that mergeAll gives the same text as referenceMerge, or as hand-written expectations. The
 * merge helper connects a MemorySource over the input, a ScanSearch over the append bytes and a
 * StringSink. Random rounds vary the batch, cache, block, piece and chunk sizes, so no way of
 * splitting the work may change the output. The last test checks that a failing sink stops the
 * run.
 */
#include "merge.h"

#include <gtest/gtest.h>

#include <random>

#include "limited_sink.h"
#include "reference_merge.h"
#include "scan_search.h"

namespace {

using namespace std::string_literals;

// Merges with the fast search, reading the append bytes `chunkBytes` at a
// time.
std::string merge(const std::string& input, const std::string& append,
                  int32_t position, const MergeLimits& limits = MergeLimits(),
                  size_t pieceSize = 1 << 20, size_t chunkBytes = 1 << 20) {
  MemorySource source(input, pieceSize);
  MemoryBytes appendBytes(append);
  ScanSearch search(&appendBytes, chunkBytes);
  StringSink sink;
  const MergeResult result =
      mergeAll(&source, position, &search, &sink, limits);
  // EXPECT rather than ASSERT, so a failed run still hands back its partial text for the caller's
  // comparison.
  EXPECT_EQ(result.failure, MergeResult::Failure::kNone) << result.reason;
  return sink.text;
}

TEST(MergeAllTest, MergesEveryLineInOrder) {
  const std::string append = "xyz\nk1=value\ncabd\nab\n";
  const struct {
    std::string input;
    int32_t position;
    std::string output;
  } cases[] = {
      {"a b k1 c\n", 3, "a b k1 ck1=value\n"},
      {"x\n\ny", 0, "x\n\ny\n"},                      // Last line gets its LF.
      {"ab\0cd ab\n"s, 2, "ab\n"},                    // Text ends at NUL.
      {"k ab\nk ab\r\n", 2, "k abcabd\nk abcabd\n"},  // Same keyword twice.
      {"k AB\nk nowhere\n", 2, "k AB\nk nowhere\n"},
      {" k\n", 1, " kxyz\n"},  // Empty keyword: first line.
      {"", 1, ""},
  };
  // With this append, the keyword "ab" is first found inside "cabd", which comes before "ab", and
  // the CR before an LF is dropped. "AB" matches nothing, because bytes must be equal. In " k" the
  // leading space leaves word 1 empty, and the empty keyword hits the first append line. Cut at
  // the NUL, "ab" has no second word.
  for (const auto& c : cases) {
    EXPECT_EQ(merge(c.input, append, c.position), c.output) << c.input;
  }
}

TEST(MergeAllTest, LongAndShortAnswersInOneBatchStayWhole) {
  // A 300 KiB answer among short ones puts very unequal answers in one batch; EXPECT_TRUE on ==
  // avoids printing such strings on a mismatch.
  const std::string longLine = "K1" + std::string(300 << 10, 'v');
  const std::string append = "K0=a\n" + longLine + "\nK2=short\nK3=\n";
  const std::string input = "a K0\nb K1\nc K2\nd K3\ne K1\n";
  EXPECT_TRUE(merge(input, append, 2) == referenceMerge(input, append, 2));
}

// Random lines over a small alphabet, so that keywords often repeat, overlap
// and hit; with CR, NUL and empty words mixed in.
std::string randomText(std::mt19937& random, int lines) {
  // The s suffix keeps the NUL inside the alphabet; a plain literal would end there.
  const std::string alphabet = "ab \t\r\0xyz"s;
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const int length = std::uniform_int_distribution<int>(0, 12)(random);
    for (int j = 0; j < length; ++j) {
      text += alphabet[random() % alphabet.size()];
    }
    // Every line but the last ends in LF or, one time in four, CR LF; the last ends in one only
    // half the time.
    if (i + 1 < lines || random() % 2) text += random() % 4 ? "\n" : "\r\n";
  }
  return text;
}

TEST(MergeAllTest, AnyBatchCacheAndBlockSizesGiveTheSameResult) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::string input = randomText(random, 1 + random() % 30);
    const std::string append = randomText(random, random() % 20);
    const int32_t position = static_cast<int32_t>(random() % 5);
    MergeLimits limits;
    limits.batchBytes = 1 + random() % 64;
    limits.batchLines = 1 + random() % 8;
    limits.cacheBytes = random() % 2 ? 0 : 1 << 20;
    limits.outputBlock = 1 + random() % 64;
    // Pieces of 1 to 16 bytes and chunks of 1 to 64 split lines and keywords across reads.
    EXPECT_EQ(merge(input, append, position, limits, 1 + random() % 16,
                    1 + random() % 64),
              referenceMerge(input, append, position))
        << "round " << round;
  }
}

// Batches large enough to be split between two threads, with keywords
// that first appear in either half and repeat across halves and batches.
TEST(MergeAllTest, LargeBatchesOnTwoThreadsMatchTheReference) {
  std::mt19937 random(99);
  std::string append;
  for (int i = 0; i < 300; ++i) {
    // Input keywords go up to K499 but the append holds at most K399, so some miss; matching by
    // substring lets K1 be answered by an earlier line such as |K17|.
    append +=
        "|K" + std::to_string(random() % 400) + "|v" + std::to_string(i) + "\n";
  }
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    input += "t K" + std::to_string(random() % 500) + " x\n";
  }
  MergeLimits limits;
  // At about 9 bytes a line, 40000 lines make roughly 350 KiB, more than one batch.
  limits.batchBytes = 256 << 10;
  limits.outputBlock = 4096;
  EXPECT_EQ(merge(input, append, 2, limits), referenceMerge(input, append, 2));
}

TEST(MergeAllTest, WriteFailureStopsTheRun) {
  // With 100-byte blocks, ten blocks fill the 1000-byte sink exactly; the expected text shows
  // those bytes stay and nothing follows them.
  const std::string input(100000, '\n');
  MemorySource source(input);
  LinearSearch search = LinearSearch::fromText("");
  LimitedSink sink(1000);
  MergeLimits limits;
  limits.outputBlock = 100;
  const MergeResult result = mergeAll(&source, 1, &search, &sink, limits);
  EXPECT_EQ(result.failure, MergeResult::Failure::kOutput);
  EXPECT_EQ(result.reason, "No space left on device");
  EXPECT_EQ(sink.text, std::string(1000, '\n'));
}

}  // namespace
