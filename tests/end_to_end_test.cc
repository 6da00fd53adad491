/*
 * Runs the built tool in a temporary directory and checks its exit status, standard output,
 * standard error and the file it writes. Every test starts from the same input and append files.
 * The four parameters are given as four command-line arguments or, when fewer are passed, as
 * answers to prompts, and then standard output starts with kPrompts. A successful run ends with
 * status 0 and "Finished." with no line end. Each failure case expects status 255, a fixed closing
 * line on standard output and a "linemerge: " line on standard error naming what failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_runner.h"

namespace {

// The four prompts follow one another with no line end, so a prompted run's standard output is
// this text followed directly by its closing message.
constexpr char kPrompts[] =
    "Enter the inputfile:Enter the appendfile:Enter the outputfile:"
    "Enter the keyword pos:";
constexpr char kOpenError[] = "At least one file open error.\n";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected outputs show the CR LF turned into LF and an LF added after the unterminated
    // last line. A selected line gets the whole matching append line, such as "k1=value", joined
    // directly to its end.
    writeFile(dir.file("in.txt"), "a b k1 c\r\nx k2\nno keyword\n  k1");
    writeFile(dir.file("app.txt"), "header\r\nk1=value\r\nk2=other\n");
  }
  std::string output() { return readFile(dir.file("out.txt")); }
  TempDir dir;
};

TEST_F(EndToEndTest, CommandLineRun) {
  // Position " +3x" reads as 3; the fifth argument is ignored.
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", " +3x", "extra"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Finished.");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(output(), "a b k1 ck1=value\nx k2\nno keyword\n  k1\n");
}

TEST_F(EndToEndTest, PromptsAnsweredOnOneLine) {
  const ToolRun run =
      runTool({"ignored", "args"}, dir.path(), "in.txt app.txt out.txt 2\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kPrompts) + "Finished.");
  EXPECT_EQ(output(), "a b k1 c\nx k2k2=other\nno keyword\n  k1k1=value\n");
}

TEST_F(EndToEndTest, PathsWithSpacesAndHighBytesAbsoluteOrRelative) {
  // A name with a space and bytes above 0x7f, an absolute append path and a relative output path
  // with a space must all reach the file system unchanged.
  const std::string odd = "in \xe4\xff.txt";
  writeFile(dir.file(odd), "k1 x\n");
  const ToolRun run =
      runTool({odd, dir.file("app.txt"), "./out put.txt", "1"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("out put.txt")), "k1 xk1=value\n");
}

TEST_F(EndToEndTest, APositionThatSelectsNoWordIsPointedOutOnce) {
  const std::string unchanged = "a b k1 c\nx k2\nno keyword\n  k1\n";
  const struct {
    std::vector<std::string> args;
    std::string typed;
    std::string hint;
  } cases[] = {
      {{"in.txt", "app.txt", "out.txt", "abc"},
       "",
       "linemerge: position 'abc' is not a number; no line gets an append\n"},
      {{"in.txt", "app.txt", "out.txt", "-1"},
       "",
       "linemerge: position '-1' is out of range; no line gets an append\n"},
      {{},
       "in.txt app.txt out.txt\nthird\n",
       "linemerge: position 'third' is not a number; no line gets an "
       "append\n"},
  };
  // Every case exits 0, copies each line with only its line end changed, and writes the hint as
  // the only text on standard error; with no arguments the tool prompts, and "third" answers the
  // position on its own line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    const ToolRun run = runTool(c.args, dir.path(), c.typed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              (c.args.empty() ? std::string(kPrompts) : "") + "Finished.");
    EXPECT_EQ(run.err, c.hint);
    EXPECT_EQ(output(), unchanged);
  }
}

TEST_F(EndToEndTest, OpenFailuresMergeNothing) {
  mkdir(dir.file("folder").c_str(), 0755);
  const struct {
    std::vector<std::string> args;
    std::string typed;
    std::string failedPath;
  } cases[] = {
      {{"missing.txt", "app.txt", "out.txt", "1"}, "", "missing.txt"},
      {{"in.txt", "missing.txt", "out.txt", "1"}, "", "missing.txt"},
      {{"folder", "app.txt", "out.txt", "1"}, "", "folder"},
      {{"in.txt", "folder", "out.txt", "1"}, "", "folder"},
      {{"in.txt", "app.txt", "nodir/out.txt", "1"}, "", "nodir/out.txt"},
      {{}, "in.txt app.txt", "''"},  // Input ends: empty output path.
  };
  for (const auto& c : cases) {
    // Resetting the output to "old" before each case lets the check below tell that the file was
    // emptied.
    writeFile(dir.file("out.txt"), "old");
    const ToolRun run = runTool(c.args, dir.path(), c.typed);
    EXPECT_EQ(run.status, 255) << c.failedPath;
    EXPECT_EQ(run.out,
              (c.args.empty() ? std::string(kPrompts) : "") + kOpenError);
    EXPECT_NE(run.err.find("linemerge: " + c.failedPath + ": "),
              std::string::npos)
        << run.err;
    if (c.failedPath == "missing.txt" || c.failedPath == "folder") {
      // The output is created or emptied all the same.
      EXPECT_EQ(output(), "");
    }
  }
}

TEST_F(EndToEndTest, RefusesToOverwriteItsOwnInput) {
  // A hard link gives app.txt a second name for the same file, so a check that compares names
  // alone would not refuse it.
  ASSERT_EQ(link(dir.file("app.txt").c_str(), dir.file("app-link.txt").c_str()),
            0);
  const std::vector<std::string> cases[] = {
      {"in.txt", "app.txt", "./in.txt", "1"},
      {"in.txt", "app.txt", "app-link.txt", "1"},
      {"in.txt", "app.txt", dir.file("app.txt"), "1"},
  };
  for (const auto& args : cases) {
    const ToolRun run = runTool(args, dir.path());
    EXPECT_EQ(run.status, 255) << args[2];
    EXPECT_EQ(run.out, kOpenError);
    EXPECT_NE(run.err.find("linemerge: " + args[2] + ": is the"),
              std::string::npos);
  }
  EXPECT_EQ(readFile(dir.file("in.txt")), "a b k1 c\r\nx k2\nno keyword\n  k1");
  EXPECT_EQ(readFile(dir.file("app.txt")), "header\r\nk1=value\r\nk2=other\n");
}

TEST_F(EndToEndTest, WriteFailureIsReported) {
  // Every write to /dev/full fails with ENOSPC, which is reported under the read or write closing
  // line, not the open one.
  const ToolRun run =
      runTool({"in.txt", "app.txt", "/dev/full", "1"}, dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "At least one file read or write error.\n");
  EXPECT_EQ(run.err, "linemerge: /dev/full: No space left on device\n");
}

TEST_F(EndToEndTest, EmptyInputGivesEmptyOutput) {
  writeFile(dir.file("in.txt"), "");
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "1"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Finished.");
  EXPECT_TRUE(fileExists(dir.file("out.txt")));
  EXPECT_EQ(output(), "");
}

TEST_F(EndToEndTest, LongLinesAreMergedWhole) {
  const std::string longKey = "K" + std::string(300000, 'k');
  const std::string longAppend = std::string(200000, 'a') + longKey + "\n";
  writeFile(dir.file("in.txt"), "x " + longKey + "\nx k1\n");
  writeFile(dir.file("app.txt"), longAppend + "k1\n");
  const ToolRun run =
      runTool({"in.txt", "app.txt", "out.txt", "2"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(output(), "x " + longKey + longAppend + "x k1k1\n");
}

}  // namespace
