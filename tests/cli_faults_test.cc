// The built tool when things go wrong around it: a full disk, a limit on
// file size, memory or processes, a spool that cannot be made, an append
// file changed by another process, input that arrives slowly or never
// ends, and files far larger than any buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "cli_case.h"
#include "reference_merge.h"

namespace {

// Whether `condition` holds within a few seconds.
bool soon(const std::function<bool()>& condition) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The lines of `text`, each without its LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos;
       lf = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, lf - begin));
    begin = lf + 1;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// An append file of `lines` lines, "|K<number>|" and a value.
std::string bigAppendFile(int lines) {
  std::string append;
  for (int k = 0; k < lines; ++k) {
    append += "|K" + std::to_string(k) + "|some value to search past\n";
  }
  return append;
}

// The peak memory in KB that `/usr/bin/time -f %M -o FILE` wrote to FILE:
// its last line, after any note of how the command ended.
long peakKilobytes(const std::string& timeOutput) {
  return std::stol(
      timeOutput.substr(timeOutput.rfind('\n', timeOutput.size() - 2) + 1));
}

// The end of a run whose append file another process changed, which may
// succeed or fail: either way an exit status with its message, never a
// signal; on success every input line is written, in order, whatever was
// appended to it.
void expectSuccessOrCleanFailure(const ToolRun& run,
                                 const std::vector<std::string>& input,
                                 const std::string& output) {
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  if (run.status == 0) {
    EXPECT_EQ(run.out, kFinished);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(output);
    ASSERT_EQ(lines.size(), input.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].compare(0, input[i].size(), input[i]), 0) << i;
    }
  } else {
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, kReadWriteError);
    EXPECT_EQ(run.err.rfind("linemerge: ", 0), 0u) << run.err;
  }
}

class CliFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3000; ++i) {
      input += "line" + std::to_string(i) + " K" + std::to_string(i % 1700) +
               (i % 7 == 0 ? "\r\n" : "\n");
      if (i % 3 == 0) {
        append +=
            "|K" + std::to_string(i) + "|value" + std::to_string(i) + "\n";
      }
    }
    writeFile(dir.file("in.txt"), input);
    writeFile(dir.file("app.txt"), append);
  }
  std::string output() { return readFile(dir.file("out.txt")); }
  // Runs the tool on in.txt and app.txt into out.txt, the keyword at
  // `position`, under /usr/bin/time; expects it to succeed, and returns its
  // peak memory in KB.
  long peakOfRun(int position) {
    std::string script =
        "/usr/bin/time -f %M -o rss.txt \"$LINEMERGE\" in.txt app.txt out.txt ";
    script += std::to_string(position);
    script += "; echo $? >status.txt";
    runScript(script, dir.path());
    EXPECT_EQ(readFile(dir.file("status.txt")), "0\n");
    return peakKilobytes(readFile(dir.file("rss.txt")));
  }

  TempDir dir;
  std::string input;
  std::string append;
};

TEST_F(CliFaultsTest, DiskProcessesAndSpoolAtTheirLimits) {
  // Root may start threads whatever its limit, so the one-process run is
  // made as nobody, who may then start none. LeakSanitizer, in the
  // sanitizer build, would need a thread of its own at the end.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  // A keyword longer than a scan buffer is matched by reading the append
  // file again behind it, so a piped append file must be spooled.
  writeFile(dir.file("huge.txt"), "x " + std::string(300 << 10, 'K') + "\n");
  // The fixture's files are small enough to run on one thread anyway; this
  // input is large enough for the tool to ask for more.
  std::string large;
  while (large.size() < (512 << 10)) large += input;
  writeFile(dir.file("large.txt"), large);
  // More piped input than is held in memory goes to a spool, on a helper
  // thread while its keywords are looked for.
  std::string spooled;
  while (spooled.size() < (6 << 20)) spooled += large;
  writeFile(dir.file("spooled.txt"), spooled);
  const CliCase cases[] = {
      {.name = "a full disk",
       .args = {"in.txt", "app.txt", "/dev/full", "2"},
       .status = 255,
       .out = kReadWriteError,
       .err = "linemerge: /dev/full: No space left on device\n"},
      {.name = "a single process allowed merges on one thread",
       .script =
           "ASAN_OPTIONS=detect_leaks=0 "
           "setpriv --reuid=nobody --regid=nogroup --clear-groups "
           "prlimit --nproc=1:1 \"$LINEMERGE\" large.txt app.txt out.txt 2",
       .out = kFinished,
       .output = referenceMerge(large, append, 2)},
      {.name = "a spool that cannot be made",
       .script = "cat app.txt | TMPDIR=/nonexistent \"$LINEMERGE\" huge.txt "
                 "/dev/stdin out.txt 2",
       .status = 255,
       .out = kReadWriteError,
       .err = "linemerge: /dev/stdin: spooling to /nonexistent: No such file "
              "or directory\n"},
      {.name = "an input spool that cannot be made",
       .script = "cat spooled.txt | TMPDIR=/nonexistent \"$LINEMERGE\" "
                 "/dev/stdin app.txt out.txt 2",
       .status = 255,
       .out = kReadWriteError,
       .err = "linemerge: /dev/stdin: spooling to /nonexistent: No such file "
              "or directory\n"},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliFaultsTest, MemoryThatRunsOutIsReportedNotAborted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more than 64 MB of "
                  "address space";
#endif
  // A 200 MB line cannot be read within 64 MB of address space; the
  // fixture's files can.
  writeFile(dir.file("long.txt"), "x " + std::string(200 << 20, 'K') + "\n");
  const CliCase cases[] = {
      {.script = "ulimit -v 65536 && "
                 "\"$LINEMERGE\" long.txt app.txt out.txt 2",
       .status = 255,
       .out = kReadWriteError,
       .err = "linemerge: Cannot allocate memory\n"},
      {.script = "ulimit -v 65536 && \"$LINEMERGE\" in.txt app.txt out.txt 2",
       .out = kFinished,
       .output = referenceMerge(input, append, 2)},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliFaultsTest, WriteFailingMidRunKeepsWhatWasWritten) {
  std::string bigAppend;
  for (int k = 0; k < 20; ++k) {
    bigAppend += "|K" + std::to_string(k) + "|v\n";
  }
  std::string bigInput;
  for (int i = 0; i < 100000; ++i) {
    bigInput +=
        "line" + std::to_string(i) + " K" + std::to_string(i % 25) + " tail\n";
  }
  writeFile(dir.file("in.txt"), bigInput);
  writeFile(dir.file("app.txt"), bigAppend);
  const std::string expected = referenceMerge(bigInput, bigAppend, 2);
  // Past the first output block, and in the middle of a line.
  const long limit = (3 << 19) + 7;
  ASSERT_GT(expected.size(), static_cast<size_t>(limit));

  ToolSetup setup;
  setup.fileSizeLimit = limit;
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path(), "", setup);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kReadWriteError);
  EXPECT_EQ(run.err, "linemerge: out.txt: File too large\n");
  expectSameBytes(output(), expected.substr(0, limit));
}

TEST_F(CliFaultsTest, AppendFileTruncatedOrReplacedMidRun) {
  const std::string bigAppend = bigAppendFile(50000);
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } changes[] = {
      {"truncated",
       [](const std::string& path) {
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
       }},
      {"replaced",
       [](const std::string& path) {
         writeFile(path + ".new", "|K7|new\n");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("app.txt"), bigAppend);
    RunningTool tool({"/dev/stdin", "app.txt", "out.txt", "2"}, dir.path());
    // Once the first line is out, the run is well under way.
    ASSERT_TRUE(tool.writeInput("a K1\n"));
    ASSERT_TRUE(soon(
        [&] { return output() == "a K1|K1|some value to search past\n"; }));
    c.change(dir.file("app.txt"));
    const std::vector<std::string> lines = {"a K1", "b K7", "c K49999",
                                            "d none"};
    for (size_t i = 1; i < lines.size(); ++i) {
      ASSERT_TRUE(tool.writeInput(lines[i] + "\n"));
    }
    const ToolRun run = tool.wait();
    expectSuccessOrCleanFailure(run, lines, output());
  }
}

TEST_F(CliFaultsTest, AppendFileShrinkingWhileItIsRead) {
  // Big enough (13 MB) that reading it takes a while.
  const std::string bigAppend = bigAppendFile(400000);
  writeFile(dir.file("app.txt"), bigAppend);
  std::string keyLines;
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    lines.push_back("x K" + std::to_string(i * 19997));
    keyLines += lines.back() + "\n";
  }
  writeFile(dir.file("in.txt"), keyLines);
  RunningTool tool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  for (off_t size = static_cast<off_t>(bigAppend.size()); size > 0;
       size -= 1 << 20) {
    ASSERT_EQ(truncate(dir.file("app.txt").c_str(), size), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ToolRun run = tool.wait();
  expectSuccessOrCleanFailure(run, lines, output());
}

TEST_F(CliFaultsTest, SlowPipeInputIsWrittenAsItArrives) {
  // A filter between pipes must not hold lines back until its input ends.
  writeFile(dir.file("app.txt"), "|k0|\n|k1|\n|k2|\n|k3|\n");
  RunningTool tool({"/dev/stdin", "app.txt", "out.txt", "2"}, dir.path());
  std::string expected;
  for (int i = 0; i < 4; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(tool.writeInput("line " + key + "\n"));
    expected += "line " + key + "|" + key + "|\n";
    ASSERT_TRUE(soon([&] { return output() == expected; }))
        << "line " << i << " not written while the input waits; output:\n"
        << output();
  }
  const ToolRun run = tool.wait();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kFinished);
  EXPECT_EQ(output(), expected);
}

TEST_F(CliFaultsTest, EndlessNulsRunInFlatMemory) {
  // Two seconds of /dev/zero is gigabytes: held, they would end the run.
  writeFile(dir.file("one.txt"), "x K1\n");
  const char* scripts[] = {
      "/usr/bin/time -f %M -o rss.txt timeout 2 \"$LINEMERGE\" /dev/zero "
      "app.txt out.txt 2; echo $? >status.txt",
      "/usr/bin/time -f %M -o rss.txt timeout 2 \"$LINEMERGE\" one.txt "
      "/dev/zero out.txt 2; echo $? >status.txt",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    runScript(script, dir.path());
    EXPECT_EQ(readFile(dir.file("status.txt")), "124\n") << "not still running";
    EXPECT_LT(peakKilobytes(readFile(dir.file("rss.txt"))), 40 << 10);
  }
}

TEST_F(CliFaultsTest, AVeryLongInputLineIsInMemoryOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator copies what grows, and keeps "
                  "what is freed";
#endif
  // Read twice to be written, or grown by copies left in the heap, an
  // input line of 80 MB took 190 MB and more. It comes first, so that its
  // segment holds no block in memory and reads it again.
  constexpr size_t kLineBytes = 80 << 20;
  std::string input = "b K2 ";
  input.append(kLineBytes, 'x');
  input += "\nc K1\n";
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), "[K1]\n[K2]\n");
  const char* scripts[] = {
      "/usr/bin/time -f %M -o rss.txt \"$LINEMERGE\" in.txt app.txt "
      "out.txt 2; echo $? >status.txt",
      "cat in.txt | /usr/bin/time -f %M -o rss.txt \"$LINEMERGE\" "
      "/dev/stdin app.txt out.txt 2; echo $? >status.txt",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    runScript(script, dir.path());
    EXPECT_EQ(readFile(dir.file("status.txt")), "0\n");
    EXPECT_TRUE(readFile(dir.file("out.txt")) ==
                "b K2 " + std::string(kLineBytes, 'x') + "[K2]\nc K1[K1]\n");
    EXPECT_LT(peakKilobytes(readFile(dir.file("rss.txt"))),
              static_cast<long>((kLineBytes + (24 << 20)) >> 10));
  }
}

TEST_F(CliFaultsTest, LongAnswersOfManyShortLinesAreWrittenAsTheyAreFormed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
  // 4 KB of lines that each take an answer of 60 KB: their 120 MB of
  // output was formed whole before it was written.
  const std::string answer = "k " + std::string(60000, 'x');
  std::string input;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    input += "k\n";
    expected += "k" + answer + "\n";
  }
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), answer + "\n");
  EXPECT_LT(peakOfRun(1), 40 << 10);
  EXPECT_TRUE(output() == expected);
}

TEST_F(CliFaultsTest, ManyEmptyLinesTakeLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
  // 2 MB of empty lines kept a record of 32 bytes for each while their
  // block was looked at: 120 MB at the peak. It is about 50 MB now, most
  // of it the 4 bytes each of the segment's 6M lines keep.
  std::string input;
  std::string expected;
  for (int i = 0; i < 6000000; ++i) {
    if (i % 1000 == 0) {
      input += "x K1\n";
      expected += "x K1[K1]\n";
    } else {
      input += '\n';
      expected += '\n';
    }
  }
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), "[K1]\n");
  EXPECT_LT(peakOfRun(2), 70 << 10);
  EXPECT_TRUE(output() == expected);
}

TEST_F(CliFaultsTest, LongLinesAreMergedWhole) {
  // A keyword and an append line longer than any scan buffer.
  const std::string longKey = "K" + std::string(300000, 'k');
  const std::string longAppend = std::string(200000, 'a') + longKey + "\n";
  writeFile(dir.file("in.txt"), "x " + longKey + "\nx k1\n");
  writeFile(dir.file("app.txt"), longAppend + "k1\n");
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kFinished);
  EXPECT_EQ(run.err, "");
  expectSameBytes(output(), "x " + longKey + longAppend + "x k1k1\n");
}

TEST_F(CliFaultsTest, LargeRunIsMergedWhole) {
  // 200,000 short lines over 1,000 keys, of which the last 10 are in no
  // append line; one input line and one append line of several MB.
  const std::string bigTail(5 << 20, 'y');
  std::string bigAppend;
  for (int k = 0; k < 990; ++k) {
    bigAppend += "|K" + std::to_string(k) + "|value" + std::to_string(k) + "\n";
  }
  const std::string bigAppendLine = "|KBIG|" + std::string(6 << 20, 'x');
  bigAppend += bigAppendLine + "\r\n";
  std::string bigInput;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const int k = i % 1000;
    const std::string line =
        std::to_string(i) + " K" + std::to_string(k) + " rest";
    bigInput += line + (i % 3 == 0 ? "\r\n" : "\n");
    expected += line;
    if (k < 990) {
      expected += "|K" + std::to_string(k) + "|value" + std::to_string(k);
    }
    expected += "\n";
    if (i == 100000) {
      bigInput += "big KBIG " + bigTail + "\n";
      expected += "big KBIG " + bigTail + bigAppendLine + "\n";
    }
  }
  writeFile(dir.file("in.txt"), bigInput);
  writeFile(dir.file("app.txt"), bigAppend);
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kFinished);
  EXPECT_EQ(run.err, "");
  expectSameBytes(output(), expected);
}

}  // namespace
