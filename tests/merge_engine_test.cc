#include "merge_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

#include "limited_sink.h"
#include "memory_streams.h"
#include "reference_merge.h"
#include "worker_pool.h"

namespace {

using namespace std::string_literals;

// How the merge sees its files: each as a regular file or a pipe.
struct MergeSetup {
  bool inputPipe = false;
  bool appendPipe = false;
  size_t inputPiece = 1 << 20;
  int inputReadyEvery = 1;  // See PipeInMemory.
  size_t appendPiece = 1 << 20;
  MergeLimits limits;
};

// Merges in memory and returns the output.
std::string merge(const std::string& input, const std::string& append,
                  int32_t position, const MergeSetup& setup = MergeSetup(),
                  MergeReport* report = nullptr) {
  // A regular file is read as a stream too, and again by offset.
  PipeInMemory inputStream(input, setup.inputPiece, setup.inputReadyEvery);
  FileInMemory inputFile(input);
  SpoolInMemory inputSpool;
  MergeInput mergeInput;
  mergeInput.stream = &inputStream;
  mergeInput.file = setup.inputPipe ? nullptr : &inputFile;
  mergeInput.spool = &inputSpool;
  FileInMemory appendFile(append);
  PipeInMemory appendPipe(append, setup.appendPiece);
  SpoolInMemory appendSpool;
  AppendSource source = setup.appendPipe
                            ? AppendSource(&appendPipe, &appendSpool)
                            : AppendSource(&appendFile);
  StringSink sink;
  const MergeResult result =
      mergeAll(mergeInput, position, &source, &sink, setup.limits, report);
  EXPECT_EQ(result.failure, MergeResult::Failure::kNone) << result.reason;
  return sink.text;
}

// `count` input lines, each with its own keyword at position 2, and an
// append line for every third keyword.
void keyedLines(int count, std::string* input, std::string* append) {
  for (int i = 0; i < count; ++i) {
    *input += "line K" + std::to_string(i) + "\n";
    if (i % 3 == 0) *append += "[K" + std::to_string(i) + "]\n";
  }
}

TEST(MergeTest, MergesEveryLineInOrder) {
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
  for (const auto& c : cases) {
    for (bool pipes : {false, true}) {
      MergeSetup setup;
      setup.inputPipe = setup.appendPipe = pipes;
      EXPECT_EQ(merge(c.input, append, c.position, setup), c.output) << c.input;
    }
  }
}

TEST(MergeTest, LongAndShortAnswersStayWhole) {
  const std::string longLine = "K1" + std::string(300 << 10, 'v');
  const std::string append = "K0=a\n" + longLine + "\nK2=short\nK3=\n";
  const std::string input = "a K0\nb K1\nc K2\nd K3\ne K1\n";
  for (bool pipes : {false, true}) {
    MergeSetup setup;
    setup.inputPipe = setup.appendPipe = pipes;
    EXPECT_TRUE(merge(input, append, 2, setup) ==
                referenceMerge(input, append, 2));
  }
}

// Random lines over a small alphabet, so that keywords often repeat, overlap
// and hit; with CR, NUL and empty words mixed in.
std::string randomText(std::mt19937& random, int lines) {
  const std::string alphabet = "ab \t\r\0xyz"s;
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const int length = std::uniform_int_distribution<int>(0, 12)(random);
    for (int j = 0; j < length; ++j) {
      text += alphabet[random() % alphabet.size()];
    }
    if (i + 1 < lines || random() % 2) text += random() % 4 ? "\n" : "\r\n";
  }
  return text;
}

TEST(MergeTest, AnyLimitsAndFilesGiveTheSameResult) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const std::string input = randomText(random, 1 + random() % 30);
    const std::string append = randomText(random, random() % 20);
    const int32_t position = static_cast<int32_t>(random() % 5);
    MergeSetup setup;
    setup.inputPipe = random() % 2 != 0;
    setup.appendPipe = random() % 2 != 0;
    setup.inputPiece = 1 + random() % 16;
    setup.appendPiece = 1 + random() % 16;
    MergeLimits& limits = setup.limits;
    limits.threads = 1 + static_cast<int>(random() % 3);
    limits.blockBytes = 1 + random() % 64;
    limits.blockLines = 1 + random() % 8;
    limits.memoryBytes = random() % 2 ? 1 << 20 : random() % 4000;
    limits.passKeywords = 1 + random() % 6;
    limits.segmentLines = 1 + random() % 8;
    limits.heldInputBytes = random() % 64;
    limits.longAnswer = 1 + random() % 8;
    limits.outputBlock = 1 + random() % 16;
    limits.batchBytes = 1 + random() % 64;
    limits.scan.roundBytesPerThread = 1 + random() % 64;
    limits.scan.smallIndexRoundBytesPerThread = 1 + random() % 64;
    limits.scan.index.maxWindowed = 1 + random() % 8;
    limits.newShareToAddDirectly = static_cast<double>(random() % 3) / 2;
    EXPECT_EQ(merge(input, append, position, setup),
              referenceMerge(input, append, position))
        << "round " << round;
  }
}

// Blocks large enough to be split between threads, with keywords that
// first appear in either part and repeat across parts and blocks.
TEST(MergeTest, LargeBlocksOnSeveralThreadsMatchTheReference) {
  std::mt19937 random(99);
  std::string append;
  for (int i = 0; i < 300; ++i) {
    append +=
        "|K" + std::to_string(random() % 400) + "|v" + std::to_string(i) + "\n";
  }
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    input += "t K" + std::to_string(random() % 500) + " x\n";
  }
  // Keywords are looked up before they are added, or, after a block with
  // any new keyword, added at once by the thread that owns them.
  for (const double newShare : {2.0, 0.0}) {
    MergeSetup setup;
    setup.limits.threads = 3;
    setup.limits.blockBytes = 256 << 10;
    setup.limits.newShareToAddDirectly = newShare;
    MergeReport report;
    EXPECT_EQ(merge(input, append, 2, setup, &report),
              referenceMerge(input, append, 2));
    EXPECT_EQ(report.threads, 3);
    EXPECT_EQ(report.blocksAddedDirectly > 0, newShare == 0.0);
  }
}

// Blocks of many short lines are looked at in pieces of blockLines lines,
// so that the lists of a block's lines stay small: 2 MB of empty lines
// took 84 MB in one piece. Keywords that first appear in a later piece
// and recur across pieces and blocks, and lines without one.
TEST(MergeTest, BlocksOfManyLinesAreLookedAtInPieces) {
  std::mt19937 random(41);
  std::string append;
  for (int k = 0; k < 300; k += 2) {
    append += '<';
    append += std::to_string(k);
    append += ">\n";
  }
  std::string input;
  for (int i = 0; i < 60000; ++i) {
    if (random() % 4 != 0) input += std::to_string(random() % 300);
    input += '\n';
  }
  const struct {
    size_t blockLines;
    bool pieces;
  } cases[] = {{1000, true}, {MergeLimits().blockLines, false}};
  for (const auto& c : cases) {
    for (const int threads : {1, 2}) {
      MergeSetup setup;
      setup.limits.threads = threads;
      setup.limits.blockBytes = 64 << 10;
      setup.limits.blockLines = c.blockLines;
      MergeReport report;
      EXPECT_TRUE(merge(input, append, 1, setup, &report) ==
                  referenceMerge(input, append, 1));
      EXPECT_EQ(report.blocksInPieces > 0, c.pieces) << threads;
    }
  }
}

// Answers much longer than their lines: a block's output is formed and
// written a batch at a time. The first parts, sized before the output per
// line is known, stop short, and the rest of the block is split again by
// what they made. Short answers take one batch per block.
TEST(MergeTest, OutputBeyondABatchIsFormedABatchAtATime) {
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    input += "x K" + std::to_string(i * 7 % 60) + "\n";
  }
  const struct {
    size_t answerBytes;
    bool cut;
  } cases[] = {{2000, true}, {1, false}};
  for (const auto& c : cases) {
    std::string append;
    for (int k = 0; k < 50; ++k) {
      append += 'K';
      append += std::to_string(k);
      append += '=';
      append.append(c.answerBytes, static_cast<char>('a' + k % 26));
      append += '\n';
    }
    for (const int threads : {1, 2}) {
      MergeSetup setup;
      setup.limits.threads = threads;
      setup.limits.blockBytes = 8 << 10;
      setup.limits.batchBytes = 64 << 10;
      MergeReport report;
      EXPECT_TRUE(merge(input, append, 2, setup, &report) ==
                  referenceMerge(input, append, 2));
      EXPECT_EQ(report.batchesEndedInBlock > 0, c.cut) << threads;
      EXPECT_EQ(report.partsStopped > 0, c.cut) << threads;
      // 5 MB of output in batches of 64 KB; a part stops short once per
      // block at most (the input is 3 blocks).
      if (c.cut) {
        EXPECT_GT(report.batchesEndedInBlock, 40u) << threads;
      }
      EXPECT_LE(report.partsStopped, 3u) << threads;
    }
  }
}

// Lines of IDs: 200 that recur, among many found nowhere. A pass after the
// table was emptied must give their answers room again, though the pass
// before found few new ones; else each is read again from the append file
// as its line is written: 125,936 of the million here.
TEST(MergeTest, AnswersAreKeptAgainAfterTheTableIsEmptied) {
  std::mt19937 random(5);
  std::string append;
  std::vector<std::string> ids;
  std::vector<std::string> answers;
  for (int k = 0; k < 200; ++k) {
    ids.push_back(std::to_string(10000000 + k * 449));
    std::string answer = ids.back() + ",lookup data ";
    answer.append(100, static_cast<char>('a' + k % 26));
    append += answer + '\n';
    answers.push_back(std::move(answer));
  }
  // The lines found nowhere start with a byte in no append line.
  std::string input;
  std::string expected;
  for (int i = 0; i < 1000000; ++i) {
    if (random() % 5 != 0) {
      const size_t k = random() % ids.size();
      input += ids[k] + '\n';
      expected += ids[k] + answers[k] + '\n';
    } else {
      std::string absent(1, '#');
      absent += std::to_string(random());
      absent += '\n';
      input += absent;
      expected += absent;
    }
  }
  MergeSetup setup;
  setup.limits.blockBytes = 64 << 10;
  setup.limits.memoryBytes = 12 << 20;
  MergeReport report;
  EXPECT_TRUE(merge(input, append, 1, setup, &report) == expected);
  EXPECT_GE(report.segments, 4u);
  EXPECT_EQ(report.answersReadAgain, 0u);
}

// Short lines, each with a new keyword, bring much memory a block: a
// segment ends before the next block would take it past its memory. The
// short last block of a regular file is expected to bring less, and joins
// the segment before it.
TEST(MergeTest, ASegmentGathersNoMoreThanItsMemory) {
  std::string input;
  for (int i = 0; i < 300000; ++i) input += std::to_string(i) + "\n";
  MergeSetup setup;
  setup.limits.blockBytes = 64 << 10;
  setup.limits.memoryBytes = 8 << 20;
  MergeReport report;
  EXPECT_TRUE(merge(input, "99\n", 1, setup, &report) ==
              referenceMerge(input, "99\n", 1));
  EXPECT_GE(report.segments, 3u);
  // Ended only once past it, the segments reached 9.6 MB. The steps in
  // which the table and the lists of lines grow are not foreseen.
  EXPECT_LE(report.mostGathered,
            setup.limits.memoryBytes + setup.limits.memoryBytes / 50);

  // 20 blocks of 8,192 lines of 8 bytes, and 100 lines more; room for all
  // of them and a quarter of what a block adds.
  std::string sized;
  for (int i = 0; i < 20 * 8192 + 100; ++i) {
    sized += std::to_string(1000000 + i) + "\n";
  }
  setup.limits.memoryBytes = 1 << 30;
  merge(sized, "99\n", 1, setup, &report);
  ASSERT_EQ(report.segments, 1u);
  setup.limits.memoryBytes = report.mostGathered + report.mostGathered / 80;
  EXPECT_TRUE(merge(sized, "99\n", 1, setup, &report) ==
              referenceMerge(sized, "99\n", 1));
  EXPECT_EQ(report.segments, 1u);
}

TEST(MergeTest, PassesAreSizedByNewKeywordsNotByInput) {
  // 100,000 lines in blocks of 4 KB, over 1,000 keywords: one pass finds
  // them all, however many blocks the input takes.
  std::string input;
  std::string append;
  for (int k = 0; k < 1000; k += 2) append += "=K" + std::to_string(k) + "=\n";
  for (int i = 0; i < 100000; ++i) {
    input += "x K" + std::to_string(i * 7 % 1000) + "\n";
  }
  for (bool pipe : {false, true}) {
    MergeSetup setup;
    setup.inputPipe = pipe;
    setup.inputPiece = 1000;
    setup.limits.blockBytes = 4096;
    MergeReport report;
    EXPECT_TRUE(merge(input, append, 2, setup, &report) ==
                referenceMerge(input, append, 2));
    EXPECT_EQ(report.passes, 1u) << "pipe " << pipe;
    // With room for 100 new keywords a pass, and blocks of about 70 lines,
    // a pass holds 100 to 170 keywords.
    setup.limits.passKeywords = 100;
    setup.limits.blockBytes = 512;
    EXPECT_TRUE(merge(input, append, 2, setup, &report) ==
                referenceMerge(input, append, 2));
    EXPECT_LE(report.passes, 10u) << "pipe " << pipe;
    EXPECT_GE(report.passes, 6u) << "pipe " << pipe;
  }
}

TEST(MergeTest, InputBeyondTheMemoryAllowanceIsReadAgainOrSpooled) {
  std::string input;
  std::string append;
  keyedLines(20000, &input, &append);
  // With more than one thread, blocks that will not be held are spooled (a
  // pipe's) or hashed (a file's) while their keywords are looked for.
  for (const int threads : {1, 2}) {
    for (const bool pipe : {false, true}) {
      MergeSetup setup;
      setup.inputPipe = pipe;
      setup.limits.threads = threads;
      setup.limits.blockBytes = 8192;
      setup.limits.heldInputBytes = 32768;
      MergeReport report;
      EXPECT_TRUE(merge(input, append, 2, setup, &report) ==
                  referenceMerge(input, append, 2));
      EXPECT_EQ(report.passes, 1u);
      if (pipe) {
        EXPECT_GT(report.spooledBytes, input.size() / 2);
        EXPECT_EQ(report.blocksSpooledAlongside > 0, threads > 1) << threads;
        EXPECT_EQ(report.blocksHashedAlongside, 0u);
      } else {
        EXPECT_GT(report.reReadBytes, input.size() / 2);
        EXPECT_EQ(report.blocksSpooledAlongside, 0u);
        EXPECT_EQ(report.blocksHashedAlongside > 0, threads > 1) << threads;
      }
    }
  }
}

// Merges `input`, read as a stream, whose blocks not held are read again
// from `again`, as from a regular file.
MergeResult mergeFileReadAgainFrom(const std::string& input,
                                   SeekableSource* again,
                                   const std::string& appendText,
                                   const MergeLimits& limits,
                                   std::string* output, MergeReport* report) {
  PipeInMemory stream(input);
  SpoolInMemory spool;
  FileInMemory appendFile(appendText);
  AppendSource append(&appendFile);
  StringSink sink;
  const MergeResult result =
      mergeAll({&stream, again, &spool}, 2, &append, &sink, limits, report);
  *output = sink.text;
  return result;
}

TEST(MergeTest, EachBlockNotHeldIsReadAgainOnce) {
  // A segment that held no block, as when a long line comes first, read
  // its first block again twice on two threads when no other followed, and
  // the long line was in memory twice.
  std::string lines;
  std::string append;
  keyedLines(5000, &lines, &append);
  const std::string longLine = "x K7 " + std::string(100000, 'y') + "\n";
  const std::string middle = lines.substr(0, lines.find('\n', 30000) + 1) +
                             longLine +
                             lines.substr(lines.find('\n', 30000) + 1);
  const struct {
    const char* where;
    std::string input;
  } cases[] = {
      {"alone", longLine + "y K3\n"},
      {"first", longLine + lines},
      {"in the middle", middle},
      {"none", lines},
  };
  for (const auto& c : cases) {
    for (const int threads : {1, 2}) {
      FileInMemory again(c.input);
      MergeLimits limits;
      limits.threads = threads;
      limits.blockBytes = 8192;
      limits.heldInputBytes = 32768;
      std::string output;
      MergeReport report;
      const MergeResult result = mergeFileReadAgainFrom(
          c.input, &again, append, limits, &output, &report);
      EXPECT_EQ(result.failure, MergeResult::Failure::kNone);
      EXPECT_TRUE(output == referenceMerge(c.input, append, 2)) << c.where;
      EXPECT_GT(report.reReadBytes, 0u) << c.where;
      EXPECT_EQ(again.bytesRead.load(), report.reReadBytes)
          << c.where << ", threads " << threads;
    }
  }
}

TEST(MergeTest, APipedAppendFileIsKeptOnlyWhenAnotherPassMayFollow) {
  const std::string input = "a K1\nb K2\nc K3\n";
  const std::string append = "K3\nK2\nK1\n";
  const struct {
    int threads;
    size_t passKeywords;
    bool kept;
    size_t passes;
  } cases[] = {
      {0, MergeLimits().passKeywords, false, 1},
      {0, 1, true, 3},
      // The pass fills with the last line, whose block's read ahead finds
      // the input's end: no pass follows.
      {2, 3, false, 1},
  };
  for (const auto& c : cases) {
    MergeSetup setup;
    setup.appendPipe = true;
    setup.limits.blockBytes = 1;
    setup.limits.threads = c.threads;
    setup.limits.passKeywords = c.passKeywords;
    MergeReport report;
    EXPECT_EQ(merge(input, append, 2, setup, &report),
              referenceMerge(input, append, 2));
    EXPECT_EQ(report.keptAppend, c.kept) << "pass " << c.passKeywords;
    EXPECT_EQ(report.passes, c.passes) << "pass " << c.passKeywords;
    if (c.threads > 1) {
      EXPECT_GT(report.blocksReadAhead, 0u);
    }
  }
}

TEST(MergeTest, FreeMemoryIsGivenBackOnlyNearTheLimit) {
  // Before and after each pass, when the run holds more than the limit; a
  // test process holds far less than the usual one.
  std::string input;
  std::string append;
  keyedLines(3000, &input, &append);
  for (const bool nearTheLimit : {true, false}) {
    MergeSetup setup;
    setup.limits.blockBytes = 1024;
    setup.limits.passKeywords = 1000;
    if (nearTheLimit) setup.limits.residentToRelease = 0;
    MergeReport report;
    EXPECT_EQ(merge(input, append, 2, setup, &report),
              referenceMerge(input, append, 2));
    EXPECT_EQ(report.passes, 3u);
    EXPECT_EQ(report.heapReleases, nearTheLimit ? 2 * report.passes : 0)
        << nearTheLimit;
  }
}

TEST(MergeTest, TheTableIsSizedAheadForTheKeywordsAFileWillBring) {
  // 20,000 new keywords in about 30 blocks: after the first, the table is
  // sized for about as many as the file holds, unless a pass or the memory
  // cannot take them; a pipe's length is not known.
  std::string input;
  std::string append;
  keyedLines(20000, &input, &append);
  const std::string expected = referenceMerge(input, append, 2);
  const struct {
    bool pipe;
    size_t passKeywords;
    size_t memoryBytes;
    size_t atLeast;
    size_t atMost;
  } cases[] = {
      {false, MergeLimits().passKeywords, MergeLimits().memoryBytes, 18000,
       25000},
      {true, MergeLimits().passKeywords, MergeLimits().memoryBytes, 0, 0},
      {false, 3000, MergeLimits().memoryBytes, 2000, 3000},
      {false, MergeLimits().passKeywords, 6 << 20, 1, 4000},
  };
  for (const auto& c : cases) {
    MergeSetup setup;
    setup.inputPipe = c.pipe;
    setup.limits.blockBytes = 8192;
    setup.limits.passKeywords = c.passKeywords;
    setup.limits.memoryBytes = c.memoryBytes;
    MergeReport report;
    EXPECT_TRUE(merge(input, append, 2, setup, &report) == expected);
    EXPECT_GE(report.keywordsExpectedAhead, c.atLeast)
        << "pipe " << c.pipe << ", pass " << c.passKeywords << ", memory "
        << c.memoryBytes;
    EXPECT_LE(report.keywordsExpectedAhead, c.atMost)
        << "pipe " << c.pipe << ", pass " << c.passKeywords << ", memory "
        << c.memoryBytes;
  }
}

TEST(MergeTest, ASmallRunOfFilesRunsOnTheCallersThreadAlone) {
  std::string input;
  std::string append;
  keyedLines(2000, &input, &append);
  const size_t both = input.size() + append.size();
  const int usable = usableCpuCount();
  const struct {
    bool inputPipe;
    bool appendPipe;
    int threads;
    size_t threadsFrom;
    int threadsUsed;
    bool writerThread;
  } cases[] = {
      {false, false, 0, both + 1, 1, false},
      {false, false, 0, both, usable, true},
      {true, false, 0, both + 1, usable, true},  // A pipe's size is not known.
      {false, true, 0, both + 1, usable, true},
      {false, false, 3, both + 1, 3, true},  // Asked for.
  };
  for (const auto& c : cases) {
    MergeSetup setup;
    setup.inputPipe = c.inputPipe;
    setup.appendPipe = c.appendPipe;
    setup.limits.threads = c.threads;
    setup.limits.threadsFrom = c.threadsFrom;
    MergeReport report;
    EXPECT_EQ(merge(input, append, 2, setup, &report),
              referenceMerge(input, append, 2));
    EXPECT_EQ(report.threads, c.threadsUsed)
        << c.inputPipe << c.appendPipe << " " << c.threadsFrom;
    EXPECT_EQ(report.writerThread, c.writerThread)
        << c.inputPipe << c.appendPipe << " " << c.threadsFrom;
  }
}

// A file that fails every read at or past `failAt`.
class FileFailingAt : public FileInMemory {
 public:
  FileFailingAt(std::string bytes, uint64_t failAt)
      : FileInMemory(std::move(bytes)), failAt_(failAt) {}
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string* error) override {
    if (offset + size > failAt_) {
      *error = "Input/output error";
      return -1;
    }
    return FileInMemory::readAt(buffer, size, offset, error);
  }

 private:
  uint64_t failAt_;
};

// Merges `input` read as a stream, whose lines are read again from `again`,
// which may hold other bytes by then.
MergeResult mergeReadAgainFrom(const std::string& input, SeekableSource* again,
                               int threads, std::string* output,
                               MergeReport* report) {
  MergeLimits limits;
  limits.threads = threads;
  limits.blockBytes = 1024;
  limits.heldInputBytes = 0;
  return mergeFileReadAgainFrom(input, again, "K1\nK1500 found\n", limits,
                                output, report);
}

TEST(MergeTest, InputThatChangesBeforeItIsReadAgainFails) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "x K" + std::to_string(i) + "\n";
  const std::string expected = referenceMerge(input, "K1\nK1500 found\n", 2);
  const size_t at = input.find("x K1000");
  const struct {
    const char* what;
    std::string again;
  } cases[] = {
      {"nothing", input},
      {"a keyword", input.substr(0, at + 3) + "Q" + input.substr(at + 4)},
      {"a byte outside the keywords",
       input.substr(0, at) + "y" + input.substr(at + 1)},
      {"a line dropped", input.substr(0, at) + input.substr(at + 8)},
      {"the end cut off", input.substr(0, at)},
  };
  for (const auto& c : cases) {
    // With two threads each block is read while the one before is formed,
    // and hashed while its keywords are looked for.
    for (int threads : {1, 2}) {
      FileInMemory again(c.again);
      std::string output;
      MergeReport report;
      const MergeResult result =
          mergeReadAgainFrom(input, &again, threads, &output, &report);
      EXPECT_GT(report.blocksReadWhole, 0u) << c.what;
      EXPECT_EQ(report.blocksReadAgainAhead > 0, threads == 2) << c.what;
      EXPECT_EQ(report.blocksHashedAlongside > 0, threads == 2) << c.what;
      if (c.again == input) {
        EXPECT_EQ(result.failure, MergeResult::Failure::kNone);
        EXPECT_EQ(output, expected);
        continue;
      }
      EXPECT_EQ(result.failure, MergeResult::Failure::kInput) << c.what;
      EXPECT_EQ(result.reason, "the file changed while it was read") << c.what;
      // The lines written before are the lines read first, and the block
      // that changed is not written.
      EXPECT_LT(output.size(), expected.find("x K1000\n")) << c.what;
      EXPECT_EQ(output, expected.substr(0, output.size())) << c.what;
    }
  }
}

TEST(MergeTest, AFailedReadOfInputWrittenAgainEndsTheMerge) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "x K" + std::to_string(i) + "\n";
  const std::string expected = referenceMerge(input, "K1\nK1500 found\n", 2);
  const size_t at = input.find("x K1000");
  for (int threads : {1, 2}) {
    FileFailingAt again(input, at);
    std::string output;
    MergeReport report;
    const MergeResult result =
        mergeReadAgainFrom(input, &again, threads, &output, &report);
    EXPECT_EQ(result.failure, MergeResult::Failure::kInput);
    EXPECT_EQ(result.reason, "Input/output error");
    EXPECT_LT(output.size(), expected.find("x K1000\n"));
    EXPECT_GT(output.size(), expected.find("x K800\n"));
    EXPECT_EQ(output, expected.substr(0, output.size()));
  }
}

TEST(MergeTest, BlocksThatDroppedBytesAfterANulAreCheckedLineByLine) {
  // Every tenth line holds a NUL, so most blocks are shorter than the
  // bytes they came from and cannot be compared whole.
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    input += "x K" + std::to_string(i) + (i % 10 == 0 ? "\0tail"s : ""s) + "\n";
  }
  std::string output;
  MergeReport report;
  FileInMemory same(input);
  MergeResult result = mergeReadAgainFrom(input, &same, 0, &output, &report);
  EXPECT_EQ(result.failure, MergeResult::Failure::kNone) << result.reason;
  EXPECT_EQ(output, referenceMerge(input, "K1\nK1500 found\n", 2));
  EXPECT_GT(report.blocksCheckedByLine, 0u);
  // There, a keyword that changed is found by the line's check.
  std::string changed = input;
  changed[input.find("x K1500") + 3] = 'Q';
  FileInMemory other(changed);
  result = mergeReadAgainFrom(input, &other, 0, &output, &report);
  EXPECT_EQ(result.failure, MergeResult::Failure::kInput);
  EXPECT_EQ(result.reason, "the file changed while it was read");
  EXPECT_EQ(report.blocksReadWhole, 0u);
}

// Reads `bytes` as a stream that fails at byte `failAt`.
class FailingStream : public ByteSource {
 public:
  FailingStream(std::string_view bytes, size_t failAt, size_t pieceSize)
      : bytes_(bytes), failAt_(failAt), pieceSize_(pieceSize) {}
  long read(char* buffer, size_t size, std::string* error) override {
    if (offset_ == failAt_) {
      *error = "Input/output error";
      return -1;
    }
    const size_t count = std::min({size, pieceSize_, failAt_ - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string_view bytes_;
  size_t failAt_;
  size_t pieceSize_;
  size_t offset_ = 0;
};

TEST(MergeTest, TheNextBlockIsReadWhileKeywordsAreFound) {
  // The next block is read on one thread while the others find the
  // keywords of the block before: always from a regular input file, from
  // a pipe only when bytes are ready, as its read may wait. All merge
  // alike, and a read that fails ends the run after the lines before it,
  // whichever thread met the failure.
  std::mt19937 random(17);
  std::string append;
  for (int i = 0; i < 500; ++i) {
    append += "a";
    append += std::to_string(random() % 3000) + " line\n";
  }
  std::string input;
  for (int i = 0; i < 20000; ++i) {
    input += "in a";
    input += std::to_string(random() % 3000) + " x\n";
  }
  const struct {
    bool pipe;
    int readyEvery;
    bool readAhead;
  } cases[] = {
      {false, 1, true},
      {true, 1, true},
      {true, 1000000, false},  // Never ready again: every block waits.
  };
  for (const auto& c : cases) {
    MergeSetup setup;
    setup.limits.threads = 2;
    setup.limits.blockBytes = 16 << 10;
    setup.inputPipe = c.pipe;
    setup.inputPiece = 4096;
    setup.inputReadyEvery = c.readyEvery;
    MergeReport report;
    EXPECT_EQ(merge(input, append, 2, setup, &report),
              referenceMerge(input, append, 2))
        << "pipe " << c.pipe << " ready every " << c.readyEvery;
    if (c.readAhead) {
      EXPECT_GT(report.blocksReadAhead, 10u) << "pipe " << c.pipe;
    } else {
      EXPECT_EQ(report.blocksReadAhead, 0u);
    }
  }
  const size_t failAt = input.size() / 2 + 3;
  const std::string before = input.substr(0, input.rfind('\n', failAt) + 1);
  for (const int threads : {1, 2}) {
    FailingStream stream(input, failAt, 4096);
    FileInMemory file(input);
    SpoolInMemory spool;
    FileInMemory appendFile(append);
    AppendSource source(&appendFile);
    StringSink sink;
    MergeLimits limits;
    limits.threads = threads;
    limits.blockBytes = 16 << 10;
    MergeReport report;
    const MergeResult result =
        mergeAll({&stream, &file, &spool}, 2, &source, &sink, limits, &report);
    EXPECT_EQ(result.failure, MergeResult::Failure::kInput) << threads;
    EXPECT_EQ(result.reason, "Input/output error") << threads;
    EXPECT_EQ(sink.text, referenceMerge(before, append, 2)) << threads;
    EXPECT_EQ(report.blocksReadAhead > 0, threads > 1) << threads;
  }
}

TEST(MergeTest, WriteFailureStopsTheRun) {
  const std::string input(100000, '\n');
  PipeInMemory stream(input);
  FileInMemory inputFile(input);
  SpoolInMemory spool;
  FileInMemory appendFile("");
  AppendSource append(&appendFile);
  LimitedSink sink(1000);
  MergeLimits limits;
  limits.blockBytes = 100;
  const MergeResult result =
      mergeAll({&stream, &inputFile, &spool}, 1, &append, &sink, limits);
  EXPECT_EQ(result.failure, MergeResult::Failure::kOutput);
  EXPECT_EQ(result.reason, "No space left on device");
  EXPECT_EQ(sink.text, std::string(1000, '\n'));
}

// Whether the append file has been read: a pass has begun.
struct PassSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool appendRead = false;
};

class AppendThatSignalsItsRead : public FileInMemory {
 public:
  AppendThatSignalsItsRead(std::string bytes, PassSignal* signal)
      : FileInMemory(std::move(bytes)), signal_(signal) {}
  long readAt(char* buffer, size_t size, uint64_t offset,
              std::string* error) override {
    {
      std::lock_guard<std::mutex> lock(signal_->mutex);
      signal_->appendRead = true;
    }
    signal_->changed.notify_all();
    return FileInMemory::readAt(buffer, size, offset, error);
  }

 private:
  PassSignal* signal_;
};

// A sink slow to be readied, as an old output file still being written out
// to disk is slow to empty: ready once a pass has begun, or after a long
// time when the merge waits for it first.
class SinkReadyAfterThePass : public StringSink {
 public:
  SinkReadyAfterThePass(PassSignal* signal, bool fails)
      : signal_(signal), fails_(fails) {}
  bool prepare(std::string* error) override {
    std::unique_lock<std::mutex> lock(signal_->mutex);
    passBegan = signal_->changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return signal_->appendRead; });
    if (fails_) *error = "Operation not permitted";
    return !fails_;
  }
  bool passBegan = false;

 private:
  PassSignal* signal_;
  bool fails_;
};

TEST(MergeTest, ThePassDoesNotWaitForTheOutputToBeEmptied) {
  const std::string input = "a k1\nb k2\nc k1\n";
  const std::string append = "x\nk1 one\n";
  for (bool emptyingFails : {false, true}) {
    PassSignal signal;
    PipeInMemory stream(input);
    FileInMemory inputFile(input);
    SpoolInMemory spool;
    AppendThatSignalsItsRead appendFile(append, &signal);
    AppendSource source(&appendFile);
    SinkReadyAfterThePass sink(&signal, emptyingFails);
    // However small the files, the output gets a thread of its own.
    MergeLimits limits;
    limits.threadsFrom = 0;
    const MergeResult result =
        mergeAll({&stream, &inputFile, &spool}, 2, &source, &sink, limits);
    EXPECT_TRUE(sink.passBegan);
    if (emptyingFails) {
      EXPECT_EQ(result.failure, MergeResult::Failure::kOutput);
      EXPECT_EQ(result.reason, "Operation not permitted");
      EXPECT_EQ(sink.text, "");
    } else {
      EXPECT_EQ(result.failure, MergeResult::Failure::kNone) << result.reason;
      EXPECT_EQ(sink.text, referenceMerge(input, append, 2));
    }
  }
}

}  // namespace
