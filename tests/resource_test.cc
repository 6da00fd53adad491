// End-to-end runs of the built tool at the limits of its resources: pipes
// that can be read only once, endless lines, too little memory, a single
// process allowed, a spool directory that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "reference_merge.h"
#include "tool_runner.h"

namespace {

// The sanitizers' runtimes reserve terabytes of address space and start
// threads of their own, so limits on either cannot be tested under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

constexpr char kOpenError[] = "At least one file open error.\n";
constexpr char kReadWriteError[] = "At least one file read or write error.\n";

class ResourceTest : public ::testing::Test {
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

  TempDir dir;
  std::string input;
  std::string append;
};

TEST_F(ResourceTest, PipesAreMergedLikeFiles) {
  const std::string expected = referenceMerge(input, append, 2);
  const char* scripts[] = {
      "cat in.txt | \"$LINEMERGE\" /dev/stdin app.txt out.txt 2",
      "mkfifo app.fifo && (cat app.txt >app.fifo &) && "
      "\"$LINEMERGE\" in.txt app.fifo out.txt 2",
      "mkfifo app.fifo && (cat app.txt >app.fifo &) && "
      "cat in.txt | \"$LINEMERGE\" /dev/stdin app.fifo out.txt 2",
      // One regular file given as both is read twice, as any file is.
      "\"$LINEMERGE\" /dev/stdin /dev/stdin out.txt 2 <app.txt",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ::unlink(dir.file("app.fifo").c_str());
    const ToolRun run = runScript(script, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Finished.");
    if (std::string(script).find("<app.txt") != std::string::npos) {
      EXPECT_EQ(output(), referenceMerge(append, append, 2));
    } else {
      EXPECT_TRUE(output() == expected);
    }
  }
}

TEST_F(ResourceTest, OnePipeIsNotTakenForBothFiles) {
  const ToolRun run =
      runScript("cat in.txt | \"$LINEMERGE\" /dev/stdin /dev/stdin out.txt 2",
                dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kOpenError);
  EXPECT_EQ(run.err,
            "linemerge: /dev/stdin: is the same pipe as the input file\n");
}

TEST_F(ResourceTest, EndlessNulsRunInFlatMemory) {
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
    const std::string rss = readFile(dir.file("rss.txt"));
    // The last line holds the peak in KB.
    const long peakKb =
        std::stol(rss.substr(rss.rfind('\n', rss.size() - 2) + 1));
    EXPECT_LT(peakKb, 40 << 10);
  }
}

TEST_F(ResourceTest, MemoryThatRunsOutIsReportedNotAborted) {
  if (kUnderSanitizer) GTEST_SKIP() << "address space limits under a sanitizer";
  // A 200 MB line cannot be read within 64 MB of address space; the
  // example can.
  writeFile(dir.file("long.txt"), "x " + std::string(200 << 20, 'K') + "\n");
  const ToolRun failed =
      runScript("ulimit -v 65536 && \"$LINEMERGE\" long.txt app.txt out.txt 2",
                dir.path());
  EXPECT_EQ(failed.signal, 0);
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(failed.out, kReadWriteError);
  EXPECT_EQ(failed.err, "linemerge: Cannot allocate memory\n");
  const ToolRun fits = runScript(
      "ulimit -v 65536 && \"$LINEMERGE\" in.txt app.txt out.txt 2", dir.path());
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(output() == referenceMerge(input, append, 2));
}

TEST_F(ResourceTest, ASingleProcessAllowedMergesOnOneThread) {
  if (kUnderSanitizer) GTEST_SKIP() << "process limits under a sanitizer";
  // Root may start threads whatever its limit, so the run is made as
  // nobody, who may then start none.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const ToolRun run = runScript(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups "
      "prlimit --nproc=1:1 \"$LINEMERGE\" in.txt app.txt out.txt 2",
      dir.path());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Finished.");
  EXPECT_TRUE(output() == referenceMerge(input, append, 2));
}

TEST_F(ResourceTest, ASpoolThatCannotBeMadeIsReported) {
  // A keyword longer than a scan buffer is matched by reading the append
  // file again behind it, so a piped append file must be spooled.
  writeFile(dir.file("huge.txt"), "x " + std::string(300 << 10, 'K') + "\n");
  const ToolRun run = runScript(
      "cat app.txt | TMPDIR=/nonexistent \"$LINEMERGE\" huge.txt /dev/stdin "
      "out.txt 2",
      dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, kReadWriteError);
  EXPECT_EQ(run.err,
            "linemerge: /dev/stdin: spooling to /nonexistent: No such file or "
            "directory\n");
}

}  // namespace
