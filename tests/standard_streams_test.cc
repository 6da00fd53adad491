// End-to-end runs of the built tool with its standard descriptors set up by
// the shell: closed, and pointing at a full device.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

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
    writeFile(dir.file("out.txt"), "old");
    const ToolRun run = runScript(c.script, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.output);
  }
}

}  // namespace
