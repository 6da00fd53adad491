// End-to-end runs of the built tool with its standard descriptors set up by
// the shell: closed, and pointing at a full device.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// This is what the tool writes for in.txt and app.txt with keyword position 2. Each input line
// gains the app.txt line for its second word. "c k3" has no such line and stays as it is.
constexpr char kMerged[] = "a k1k1=one\nb k2k2=two\nc k3\n";

class StandardStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("in.txt"), "a k1\nb k2\nc k3\n");
    writeFile(dir.file("app.txt"), "k2=two\nk1=one\n");
  }
  TempDir dir;
};

TEST_F(StandardStreamsTest, ClosedDescriptorsAreNeverTakenByTheOutput) {
  const struct {
    const char* script;
    int status;
    const char* output;
  } cases[] = {
      // The output file would be descriptor 1 and receive the message.
      {"\"$LINEMERGE\" nosuch nosuch2 out.txt 2 >&-", 255, ""},
      {"\"$LINEMERGE\" in.txt nosuch out.txt 2 <&- >&-", 255, ""},
      {"\"$LINEMERGE\" in.txt app.txt out.txt 2 <&- 2>&-", 0, kMerged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The file is reset to "old" each time. An empty result then shows the tool emptied it, and
    // kMerged shows the tool wrote it.
    writeFile(dir.file("out.txt"), "old");
    const ToolRun run = runScript(c.script, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.output);
  }
}

TEST_F(StandardStreamsTest, OutputNamingStandardOutputWritesThroughIt) {
  const std::string merged = kMerged;
  const std::string openFailed =
      "linemerge: nosuch: No such file or directory\n"
      "At least one file open error.\n";
  const struct {
    const char* script;
    int status;
    // In the open-failure and /dev/full cases, f.txt is empty only because the shell's redirection
    // created it after the rm.
    std::string output;  // What f.txt holds after the script.
    std::string err;
  } cases[] = {
      {"\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >f.txt", 0, merged,
       "Finished."},
      {"\"$LINEMERGE\" in.txt app.txt /dev/fd/1 2 >f.txt", 0, merged,
       "Finished."},
      {"\"$LINEMERGE\" in.txt app.txt /proc/self/fd/1 2 >f.txt", 0, merged,
       "Finished."},
      {"\"$LINEMERGE\" in.txt app.txt f.txt 2 >f.txt", 0, merged, "Finished."},
      // Appends where the shell appends: nothing is emptied again.
      {"echo old >f.txt; \"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >>f.txt",
       0, "old\n" + merged, "Finished."},
      {"echo old >f.txt; \"$LINEMERGE\" in.txt app.txt f.txt 2 >>f.txt", 0,
       "old\n" + merged, "Finished."},
      // A filter: the message never becomes a line of data.
      {"\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 | sort -r >f.txt", 0,
       "c k3\nb k2k2=two\na k1k1=one\n", "Finished."},
      {"cat in.txt | \"$LINEMERGE\" /dev/stdin app.txt /dev/stdout 2 | cat "
       ">f.txt",
       0, merged, "Finished."},
      {"\"$LINEMERGE\" nosuch app.txt /dev/stdout 2 >f.txt", 255, "",
       openFailed},
      {"\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >/dev/full", 255, "",
       "linemerge: /dev/stdout: No space left on device\n"
       "At least one file read or write error.\n"},
      // The output still may not be an input.
      {"cp in.txt f.txt; \"$LINEMERGE\" f.txt app.txt f.txt 2 >>f.txt", 255,
       "a k1\nb k2\nc k3\n",
       "linemerge: f.txt: is the input file\n"
       "At least one file open error.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Removing f.txt first means it holds only what the script leaves. A missing file reads as
    // empty.
    const ToolRun run =
        runScript("rm -f f.txt; " + std::string(c.script), dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(readFile(dir.file("f.txt")), c.output);
    // Every script sends the tool's standard output away from the shell's own, so nothing reaches
    // run.out. The closing message appears in run.err instead.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(StandardStreamsTest, AClosingMessageThatCannotBeShownFailsTheRun) {
  const std::string noSpace =
      "linemerge: standard output: No space left on device\n";
  const struct {
    const char* script;
    std::string err;
    std::string output;
  } cases[] = {
      {"\"$LINEMERGE\" in.txt app.txt out.txt 2 >/dev/full", noSpace, kMerged},
      {"\"$LINEMERGE\" in.txt app.txt out.txt 2 >&-",
       "linemerge: standard output: Bad file descriptor\n", kMerged},
      // The prompts fail to show as well; the message is still tried.
      {"echo in.txt app.txt out.txt 2 | \"$LINEMERGE\" >/dev/full", noSpace,
       kMerged},
      {"\"$LINEMERGE\" in.txt nosuch out.txt 2 >/dev/full",
       "linemerge: nosuch: No such file or directory\n" + noSpace, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    writeFile(dir.file("out.txt"), "old");
    const ToolRun run = runScript(c.script, dir.path());
    // A closing message that cannot be written gives status 255 even when the merge succeeded, as
    // out.txt holding kMerged shows.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, c.err);
    // The failed-open case leaves out.txt empty: it was emptied although nothing was merged.
    EXPECT_EQ(readFile(dir.file("out.txt")), c.output);
  }
}

}  // namespace
