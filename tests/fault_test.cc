// End-to-end runs of the built tool under faults and at its limits: writes
// that fail mid-run, an append file changed by another process, input that
// arrives slowly, odd paths and positions, and large inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "reference_merge.h"
#include "tool_runner.h"

namespace {

constexpr char kPrompts[] =
    "Enter the inputfile:Enter the appendfile:Enter the outputfile:"
    "Enter the keyword pos:";
constexpr char kOpenError[] = "At least one file open error.\n";
// The closing line for a failure while reading or writing, as distinct from kOpenError.
constexpr char kReadWriteError[] = "At least one file read or write error.\n";

// Whether `condition` holds within a few seconds.
bool soon(const std::function<bool()>& condition) {
  // Polls every 5 ms and gives up only when a failed check comes after the 5-second deadline; a
  // condition that already holds returns true at once.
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
  // Each LF ends a line and text after the last LF counts as one more, so "a\nb" and "a\nb\n" both
  // give {"a", "b"} and empty text gives none.
  for (size_t lf = text.find('\n'); lf != std::string::npos;
       lf = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, lf - begin));
    begin = lf + 1;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

class FaultTest : public ::testing::Test {
 protected:
  std::string output() { return readFile(dir.file("out.txt")); }
  TempDir dir;
};

TEST_F(FaultTest, WriteFailingMidRunKeepsWhatWasWritten) {
  std::string append;
  for (int k = 0; k < 20; ++k) append += "|K" + std::to_string(k) + "|v\n";
  std::string input;
  // Keys cycle through K0 to K24 but the append file holds K0 to K19 only, so some lines get no
  // append; referenceMerge gives the expected text for position 2.
  for (int i = 0; i < 100000; ++i) {
    input +=
        "line" + std::to_string(i) + " K" + std::to_string(i % 25) + " tail\n";
  }
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), append);
  const std::string expected = referenceMerge(input, append, 2);
  // Past the first output block, and in the middle of a line.
  const long limit = (3 << 19) + 7;
  // 3 << 19 is 1,572,864, so the limit is 1,572,871 bytes; the merge must be longer, or the run
  // would never reach the write failure under test.
  ASSERT_GT(expected.size(), static_cast<size_t>(limit));

  ToolSetup setup;
  setup.fileSizeLimit = limit;
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path(), "", setup);
  // The limit must end the run with a status and a message, not a signal. The output must equal
  // the merge's first limit bytes exactly, and EXPECT_TRUE keeps a failure from printing
  // megabytes.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kReadWriteError);
  EXPECT_EQ(run.err, "linemerge: out.txt: File too large\n");
  EXPECT_TRUE(output() == expected.substr(0, limit))
      << "output of " << output().size() << " bytes is not the merge's first "
      << limit;
}

// The end of a run whose append file another process changed: an exit
// status with its message, never a signal; on success every input line is
// written, in order.
void expectCleanEnd(const ToolRun& run, const std::vector<std::string>& input,
                    const std::string& output) {
  // Only the start of each output line is compared, because what a line gets appended depends on
  // when the append file changed. A failed run must end with 255, the read or write line and a
  // message starting "linemerge: ".
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  if (run.status == 0) {
    EXPECT_EQ(run.out, "Finished.");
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

// An append file of `lines` lines, "|K<number>|" and a value.
std::string bigAppendFile(int lines) {
  std::string append;
  for (int k = 0; k < lines; ++k) {
    append += "|K" + std::to_string(k) + "|some value to search past\n";
  }
  return append;
}

TEST_F(FaultTest, AppendFileTruncatedOrReplacedMidRun) {
  const std::string append = bigAppendFile(50000);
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
         // rename puts a new file holding only K7 under the same name; a descriptor already open
         // on the old file keeps reading the old contents.
         writeFile(path + ".new", "|K7|new\n");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("app.txt"), append);
    // Input comes through /dev/stdin, so the tool waits for the next line while the append file is
    // changed; the first merged line appearing shows it has already used that file.
    RunningTool tool({"/dev/stdin", "app.txt", "out.txt", "2"}, dir.path());
    // Once the first line is out, the run is well under way.
    ASSERT_TRUE(tool.writeInput("a K1\n"));
    ASSERT_TRUE(soon(
        [&] { return output() == "a K1|K1|some value to search past\n"; }));
    c.change(dir.file("app.txt"));
    // The first entry was written above and stays listed so that all four lines are checked in
    // order; K49999, the last original key, is gone after either change.
    const std::vector<std::string> input = {"a K1", "b K7", "c K49999",
                                            "d none"};
    for (size_t i = 1; i < input.size(); ++i) {
      ASSERT_TRUE(tool.writeInput(input[i] + "\n"));
    }
    const ToolRun run = tool.wait();
    expectCleanEnd(run, input, output());
  }
}

TEST_F(FaultTest, AppendFileShrinkingWhileItIsRead) {
  // Big enough (13 MB) that reading it takes a while.
  const std::string append = bigAppendFile(400000);
  writeFile(dir.file("app.txt"), append);
  std::string input;
  std::vector<std::string> inputLines;
  for (int i = 0; i < 20; ++i) {
    // Keys step by 19997 up to K379943, all within the full file's 400,000 keys, each further into
    // the file than the one before.
    inputLines.push_back("x K" + std::to_string(i * 19997));
    input += inputLines.back() + "\n";
  }
  writeFile(dir.file("in.txt"), input);
  RunningTool tool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  // The file loses 1 MiB at least a millisecond apart while the tool runs; the loop stops before
  // size 0, so the file keeps its last positive size, at most 1 MiB.
  for (off_t size = static_cast<off_t>(append.size()); size > 0;
       size -= 1 << 20) {
    ASSERT_EQ(truncate(dir.file("app.txt").c_str(), size), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ToolRun run = tool.wait();
  expectCleanEnd(run, inputLines, output());
}

// Each merged line must appear within five seconds while the tool still waits for the next, so
// output held back until end of input or a full buffer fails; key kN picks the append line "|kN|".
TEST_F(FaultTest, SlowPipeInputIsWrittenAsItArrives) {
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
  EXPECT_EQ(run.out, "Finished.");
  EXPECT_EQ(output(), expected);
}

TEST_F(FaultTest, AbsoluteAndHighBytePathsOnCommandLineAndAtPrompt) {
  const std::string sub = dir.file("d \x80\xff");
  const std::string plainSub = dir.file("d\xc3\xa4\xfe");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(plainSub.c_str(), 0755), 0);
  // Directory names mix a space with bytes above 0x7f. The cases use absolute paths with a space
  // and a tab on the command line, relative names answered on one line, and absolute paths
  // answered one per line.
  const struct {
    std::vector<std::string> args;
    std::string typed;
    std::string inPath, appPath, outPath;  // Relative to the directory.
  } cases[] = {
      {{sub + "/in \xe4.txt", sub + "/app\t\xfe.txt", sub + "/out \xff.txt",
        "1"},
       "",
       "d \x80\xff/in \xe4.txt",
       "d \x80\xff/app\t\xfe.txt",
       "d \x80\xff/out \xff.txt"},
      {{},
       "in\xe4.txt app\xfe.txt out\x80.txt 1\n",
       "in\xe4.txt",
       "app\xfe.txt",
       "out\x80.txt"},
      {{},
       plainSub + "/in.txt\n" + plainSub + "/\xff\n" + plainSub +
           "/out\xe4\n1\n",
       "d\xc3\xa4\xfe/in.txt",
       "d\xc3\xa4\xfe/\xff",
       "d\xc3\xa4\xfe/out\xe4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outPath);
    writeFile(dir.file(c.inPath), "k1 x\nk2\n");
    writeFile(dir.file(c.appPath), "k1=value\n");
    const ToolRun run = runTool(c.args, dir.path(), c.typed);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              (c.args.empty() ? kPrompts : "") + std::string("Finished."));
    EXPECT_EQ(readFile(dir.file(c.outPath)), "k1 xk1=value\nk2\n");
  }
}

TEST_F(FaultTest, EmptyPathsFailToOpen) {
  writeFile(dir.file("in.txt"), "k1\n");
  writeFile(dir.file("app.txt"), "k1\n");
  const std::string noFile = "linemerge: '': No such file or directory\n";
  // Input that ends before the position is answered gives none.
  const std::string noPosition =
      "linemerge: position '' is not a number; no line gets an append\n";
  // With no input at all the position hint comes first, then one open message for each empty path,
  // so every failure is reported, not only the first.
  const struct {
    std::vector<std::string> args;
    std::string typed;
    std::string err;
  } cases[] = {
      {{"", "app.txt", "out.txt", "1"}, "", noFile},
      {{"in.txt", "", "out.txt", "1"}, "", noFile},
      {{"in.txt", "app.txt", "", "1"}, "", noFile},
      {{}, "", noPosition + noFile + noFile + noFile},
      {{}, "in.txt\n", noPosition + noFile + noFile},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.args, dir.path(), c.typed);
    EXPECT_EQ(run.status, 255) << c.typed;
    EXPECT_EQ(run.out,
              (c.args.empty() ? kPrompts : "") + std::string(kOpenError));
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(FaultTest, OddNamesAreQuotedInMessages) {
  writeFile(dir.file("in put.txt"), "k1\n");
  writeFile(dir.file("app.txt"), "k1\n");
  // The expected messages show the quoting: a name with a space in single quotes, control bytes as
  // $'\033', $'\n' or $'\t' segments, and a name holding a single quote in double quotes.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // An escape sequence that would clear the screen, a line end, a tab.
      {{"in\x1b[2J.txt", "app.txt", "out.txt", "1"},
       "linemerge: 'in'$'\\033''[2J.txt': No such file or directory\n"},
      {{"in put.txt", "a\npp", "out.txt", "1"},
       "linemerge: 'a'$'\\n''pp': No such file or directory\n"},
      {{"in put.txt", "app.txt", "./in put.txt", "1"},
       "linemerge: './in put.txt': is the input file\n"},
      {{"in put.txt", "app.txt", "no\tdir/out", "1"},
       "linemerge: 'no'$'\\t''dir/out': No such file or directory\n"},
      {{"it's", "app.txt", "out.txt", "1"},
       "linemerge: \"it's\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.args, dir.path());
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, kOpenError);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(FaultTest, PositionsOutsideTheIntegerRangeSelectNoWord) {
  // Every word is in the append file, so any selected word would match.
  const std::string input = "k1 k2\nk2\n\tk1\n";
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), "k1 k2\n");
  // 4294967297 and -4294967295 would select word 1 if the value wrapped.
  for (const char* position :
       {"2147483648", "-2147483649", "4294967297", "-4294967295"}) {
    SCOPED_TRACE(position);
    const ToolRun onCommandLine =
        runTool({"in.txt", "app.txt", "out.txt", position}, dir.path());
    EXPECT_EQ(onCommandLine.status, 0);
    EXPECT_EQ(output(), input);
    const ToolRun atPrompt = runTool(
        {}, dir.path(), "in.txt app.txt out.txt " + std::string(position));
    EXPECT_EQ(atPrompt.status, 0);
    EXPECT_EQ(atPrompt.out, kPrompts + std::string("Finished."));
    EXPECT_EQ(output(), input);
  }
}

TEST_F(FaultTest, LargeRunIsMergedWhole) {
  // 200,000 short lines over 1,000 keys, of which the last 10 are in no
  // append line; one input line and one append line of several MB.
  const std::string bigTail(5 << 20, 'y');
  std::string append;
  for (int k = 0; k < 990; ++k) {
    append += "|K" + std::to_string(k) + "|value" + std::to_string(k) + "\n";
  }
  const std::string bigAppendLine = "|KBIG|" + std::string(6 << 20, 'x');
  append += bigAppendLine + "\r\n";
  std::string input;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const int k = i % 1000;
    const std::string line =
        std::to_string(i) + " K" + std::to_string(k) + " rest";
    input += line + (i % 3 == 0 ? "\r\n" : "\n");
    expected += line;
    if (k < 990)
      expected += "|K" + std::to_string(k) + "|value" + std::to_string(k);
    expected += "\n";
    if (i == 100000) {
      input += "big KBIG " + bigTail + "\n";
      expected += "big KBIG " + bigTail + bigAppendLine + "\n";
    }
  }
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), append);
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Finished.");
  EXPECT_EQ(run.err, "");
  const std::string out = output();
  // Sizes are compared first and the bytes with EXPECT_TRUE, so a failure does not print two
  // multi-megabyte strings.
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "same size, different bytes";
}

}  // namespace
