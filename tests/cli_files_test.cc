// The files of a run as the built tool opens them: what opens and what
// fails, odd and empty paths, an output that would empty an input, pipes,
// standard output named as the output, and standard descriptors that are
// closed when the tool starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_case.h"
#include "reference_merge.h"

namespace {

constexpr char kInput[] = "a b k1 c\r\nx k2\nno keyword\n  k1";
constexpr char kAppend[] = "header\r\nk1=value\r\nk2=other\n";
// kInput merged with kAppend at position 2.
constexpr char kMerged[] = "a b k1 c\nx k2k2=other\nno keyword\n  k1k1=value\n";

class CliFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("in.txt"), kInput);
    writeFile(dir.file("app.txt"), kAppend);
  }
  TempDir dir;
};

TEST_F(CliFilesTest, WhatOpensAndWhatFails) {
  writeFile(dir.file("empty.txt"), "");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  // Each row finds "old" in out.txt. As the manual says, the output is
  // emptied even when an input then cannot be opened.
  const CliCase cases[] = {
      {.name = "an empty input gives an output, empty",
       .args = {"empty.txt", "app.txt", "new.txt", "1"},
       .out = kFinished,
       .outputFile = "new.txt",
       .output = ""},
      {.args = {"missing.txt", "app.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: missing.txt: No such file or directory\n",
       .output = ""},
      {.args = {"in.txt", "missing.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: missing.txt: No such file or directory\n",
       .output = ""},
      {.args = {"folder", "app.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: folder: Is a directory\n",
       .output = ""},
      {.args = {"in.txt", "folder", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: folder: Is a directory\n",
       .output = ""},
      {.args = {"in.txt", "app.txt", "nodir/out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: nodir/out.txt: No such file or directory\n"},
      {.args = {"in.txt", "app.txt", "folder", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: folder: Is a directory\n"},
  };
  for (const CliCase& row : cases) {
    writeFile(dir.file("out.txt"), "old");
    expectRun(row, dir);
  }
}

TEST_F(CliFilesTest, AnOldOutputFileIsEmptiedFirst) {
  // The old file is emptied on the writer's thread while the merge starts,
  // or, in a run too small for threads, by its first write; an old file
  // longer than the new output must leave nothing behind, and an empty
  // input must leave it empty.
  writeFile(dir.file("empty.txt"), "");
  std::string large;
  while (large.size() < (512 << 10)) large += std::string(kInput) + "\n";
  writeFile(dir.file("large.txt"), large);
  const CliCase cases[] = {
      {.args = {"in.txt", "app.txt", "out.txt", "2"},
       .out = kFinished,
       .output = kMerged},
      {.name = "a run large enough for threads",
       .args = {"large.txt", "app.txt", "out.txt", "2"},
       .out = kFinished,
       .output = referenceMerge(large, kAppend, 2)},
      {.args = {"empty.txt", "app.txt", "out.txt", "2"},
       .out = kFinished,
       .output = ""},
  };
  for (const CliCase& row : cases) {
    writeFile(dir.file("out.txt"), std::string(1 << 20, 'x') + "\nold\n");
    expectRun(row, dir);
  }
}

TEST_F(CliFilesTest, EmptyPathsAreNeverOpened) {
  const std::string noFile = "linemerge: '': No such file or directory\n";
  // Input that ends before the position is answered gives none.
  const std::string noPosition =
      "linemerge: position '' is not a number; no line gets an append\n";
  const CliCase cases[] = {
      {.name = "the input ends before the first answer",
       .status = 255,
       .out = kPrompts + kOpenError,
       .err = noPosition + noFile + noFile + noFile},
      {.typed = "in.txt\n",
       .status = 255,
       .out = kPrompts + kOpenError,
       .err = noPosition + noFile + noFile},
      {.typed = "in.txt app.txt",
       .status = 255,
       .out = kPrompts + kOpenError,
       .err = noPosition + noFile},

      // Former bugs: the empty name was shown bare, "linemerge: : No such
      // file or directory", a message that names nothing.
      {.args = {"", "app.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = noFile,
       .output = ""},
      {.args = {"in.txt", "", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = noFile,
       .output = ""},
      {.args = {"in.txt", "app.txt", "", "1"},
       .status = 255,
       .out = kOpenError,
       .err = noFile},
  };
  for (const CliCase& row : cases) {
    writeFile(dir.file("out.txt"), "old");
    expectRun(row, dir);
  }
}

TEST_F(CliFilesTest, OddPathsAreTakenAsGiven) {
  // Spaces, a tab, bytes that are not UTF-8, absolute and relative, on the
  // command line and at the prompts: a path is passed on byte for byte.
  const std::string sub = "d \x80\xff";
  const std::string plainSub = "d\xc3\xa4\xfe";
  ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file(plainSub).c_str(), 0755), 0);
  const std::vector<std::string> inputs = {"in \xe4\xff.txt",
                                           sub + "/in \xe4.txt", "in\xe4.txt",
                                           plainSub + "/in.txt"};
  for (const std::string& input : inputs) {
    writeFile(dir.file(input), "k1 x\nk2\n");
  }
  const std::vector<std::string> appends = {sub + "/app\t\xfe.txt",
                                            "app\xfe.txt", plainSub + "/\xff"};
  for (const std::string& append : appends) {
    writeFile(dir.file(append), kAppend);
  }
  const std::string merged = "k1 xk1=value\nk2k2=other\n";
  const CliCase cases[] = {
      {.args = {"in \xe4\xff.txt", dir.file("app.txt"), "./out put.txt", "1"},
       .out = kFinished,
       .outputFile = "out put.txt",
       .output = merged},
      {.args = {dir.file(sub + "/in \xe4.txt"),
                dir.file(sub + "/app\t\xfe.txt"),
                dir.file(sub + "/out \xff.txt"), "1"},
       .out = kFinished,
       .outputFile = sub + "/out \xff.txt",
       .output = merged},
      {.typed = "in\xe4.txt app\xfe.txt out\x80.txt 1\n",
       .out = kPrompts + kFinished,
       .outputFile = "out\x80.txt",
       .output = merged},
      {.typed = dir.file(plainSub + "/in.txt") + "\n" +
                dir.file(plainSub + "/\xff") + "\n" +
                dir.file(plainSub + "/out\xe4") + "\n1\n",
       .out = kPrompts + kFinished,
       .outputFile = plainSub + "/out\xe4",
       .output = merged},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliFilesTest, AnOutputThatIsAnInputIsRefused) {
  // Opening the output empties it, and with it the input's lines: the
  // refusal comes before anything is opened for writing.
  ASSERT_EQ(link(dir.file("app.txt").c_str(), dir.file("app-link.txt").c_str()),
            0);
  const CliCase cases[] = {
      {.args = {"in.txt", "app.txt", "./in.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: ./in.txt: is the input file\n",
       .outputFile = "in.txt",
       .output = kInput},
      {.name = "a hard link",
       .args = {"in.txt", "app.txt", "app-link.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: app-link.txt: is the append file\n",
       .outputFile = "app.txt",
       .output = kAppend},
      {.args = {"in.txt", "app.txt", dir.file("app.txt"), "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: " + dir.file("app.txt") + ": is the append file\n",
       .outputFile = "app.txt",
       .output = kAppend},
      {.name = "also when the output is standard output",
       .script = "cp in.txt f.txt; \"$LINEMERGE\" f.txt app.txt f.txt 2 "
                 ">>f.txt",
       .status = 255,
       .err = "linemerge: f.txt: is the input file\n" + kOpenError,
       .outputFile = "f.txt",
       .output = kInput},
      {.name = "a pipe can be read only once, so it cannot be both files",
       .script = "cat in.txt | \"$LINEMERGE\" /dev/stdin /dev/stdin out.txt 2",
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: /dev/stdin: is the same pipe as the input file\n"},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliFilesTest, PipesAreReadLikeFiles) {
  // Enough lines that a pipe is read in several pieces, some with CR LF.
  std::string input;
  std::string append;
  for (int i = 0; i < 3000; ++i) {
    input += "line" + std::to_string(i) + " K" + std::to_string(i % 1700) +
             (i % 7 == 0 ? "\r\n" : "\n");
    if (i % 3 == 0) {
      append += "|K" + std::to_string(i) + "|value" + std::to_string(i) + "\n";
    }
  }
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), append);
  const std::string merged = referenceMerge(input, append, 2);
  const CliCase cases[] = {
      {.script = "cat in.txt | \"$LINEMERGE\" /dev/stdin app.txt out.txt 2",
       .out = kFinished,
       .output = merged},
      {.script = "rm -f app.fifo && mkfifo app.fifo && "
                 "(cat app.txt >app.fifo &) && "
                 "\"$LINEMERGE\" in.txt app.fifo out.txt 2",
       .out = kFinished,
       .output = merged},
      {.script = "rm -f app.fifo && mkfifo app.fifo && "
                 "(cat app.txt >app.fifo &) && "
                 "cat in.txt | \"$LINEMERGE\" /dev/stdin app.fifo out.txt 2",
       .out = kFinished,
       .output = merged},
      {.name = "one regular file given as both is read twice, as any file is",
       .script = "\"$LINEMERGE\" /dev/stdin /dev/stdin out.txt 2 <app.txt",
       .out = kFinished,
       .output = referenceMerge(append, append, 2)},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliFilesTest, AnOutputNamingStandardOutputWritesThroughIt) {
  // The lines go through the descriptor the shell opened, so that ">>"
  // appends and a pipe gets them; the closing message goes to standard
  // error, so that it never becomes a line of data. Each row finds no f.txt.
  const std::string openFailed =
      "linemerge: nosuch: No such file or directory\n" + kOpenError;
  const CliCase cases[] = {
      {.name = "other spellings of standard output",
       .script = "\"$LINEMERGE\" in.txt app.txt /dev/fd/1 2 >f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = kMerged},
      {.script = "\"$LINEMERGE\" in.txt app.txt /proc/self/fd/1 2 >f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = kMerged},
      {.script = "\"$LINEMERGE\" nosuch app.txt /dev/stdout 2 >f.txt",
       .status = 255,
       .err = openFailed,
       .outputFile = "f.txt",
       .output = ""},
      {.script = "\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >/dev/full",
       .status = 255,
       .err = "linemerge: /dev/stdout: No space left on device\n" +
              kReadWriteError},

      // Former bugs: the output path was opened again, with truncation,
      // and "Finished." went to standard output. With ">" the message
      // overwrote the first bytes of the data, ">>" lost what the file
      // held before, and in a pipe the message became a line of data.
      {.script = "\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = kMerged},
      {.script = "\"$LINEMERGE\" in.txt app.txt f.txt 2 >f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = kMerged},
      {.script = "echo old >f.txt; "
                 "\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 >>f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = "old\n" + std::string(kMerged)},
      {.script = "echo old >f.txt; "
                 "\"$LINEMERGE\" in.txt app.txt f.txt 2 >>f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = "old\n" + std::string(kMerged)},
      {.script =
           "\"$LINEMERGE\" in.txt app.txt /dev/stdout 2 | LC_ALL=C sort -r "
           ">f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = "x k2k2=other\nno keyword\na b k1 c\n  k1k1=value\n"},
      {.script = "cat in.txt | \"$LINEMERGE\" /dev/stdin app.txt /dev/stdout "
                 "2 | cat >f.txt",
       .err = kFinished,
       .outputFile = "f.txt",
       .output = kMerged},
  };
  for (const CliCase& row : cases) {
    unlink(dir.file("f.txt").c_str());
    expectRun(row, dir);
  }
}

TEST_F(CliFilesTest, ClosedDescriptorsAreNeverTakenByTheOutput) {
  // Each row finds "old" in out.txt.
  const CliCase cases[] = {
      // Former bugs: with standard output closed, the output file took
      // descriptor 1 and received the closing message.
      {.script = "\"$LINEMERGE\" nosuch nosuch2 out.txt 2 >&-",
       .status = 255,
       .err = "linemerge: nosuch: No such file or directory\n"
              "linemerge: nosuch2: No such file or directory\n"
              "linemerge: standard output: Bad file descriptor\n",
       .output = ""},
      {.script = "\"$LINEMERGE\" in.txt nosuch out.txt 2 <&- >&-",
       .status = 255,
       .err = "linemerge: nosuch: No such file or directory\n"
              "linemerge: standard output: Bad file descriptor\n",
       .output = ""},
      {.script = "\"$LINEMERGE\" in.txt app.txt out.txt 2 <&- 2>&-",
       .out = kFinished,
       .output = kMerged},
  };
  for (const CliCase& row : cases) {
    writeFile(dir.file("out.txt"), "old");
    expectRun(row, dir);
  }
}

}  // namespace
