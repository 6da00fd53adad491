// What the built tool says: the closing message on standard output, one
// line on standard error for each failure and for a position that selects
// no word, and names quoted so that a message can be read back.
#include <gtest/gtest.h>

#include "cli_case.h"

namespace {

class CliMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("in.txt"), "a b k1 c\r\nx k2\nno keyword\n  k1");
    writeFile(dir.file("app.txt"), "header\r\nk1=value\r\nk2=other\n");
  }
  TempDir dir;
};

TEST_F(CliMessagesTest, APositionThatSelectsNoWordIsPointedOutOnce) {
  // The lines pass unchanged, which is what the position asks for; the
  // hint says why, so that a typing error is not taken for missing data.
  const std::string unchanged = "a b k1 c\nx k2\nno keyword\n  k1\n";
  const CliCase cases[] = {
      {.args = {"in.txt", "app.txt", "out.txt", "abc"},
       .out = kFinished,
       .err = "linemerge: position 'abc' is not a number; no line gets an "
              "append\n",
       .output = unchanged},
      {.args = {"in.txt", "app.txt", "out.txt", "-1"},
       .out = kFinished,
       .err = "linemerge: position '-1' is out of range; no line gets an "
              "append\n",
       .output = unchanged},
      {.name = "at the prompt, the position's answer is the next word",
       .typed = "in.txt app.txt out.txt\nthird\n",
       .out = kPrompts + kFinished,
       .err = "linemerge: position 'third' is not a number; no line gets an "
              "append\n",
       .output = unchanged},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliMessagesTest, OddNamesAreQuotedInMessages) {
  writeFile(dir.file("in put.txt"), "k1\n");
  const CliCase cases[] = {
      {.args = {"in put.txt", "app.txt", "./in put.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: './in put.txt': is the input file\n"},
      {.args = {"in put.txt", "app.txt", "no\tdir/out", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: 'no'$'\\t''dir/out': No such file or directory\n"},
      {.args = {"it's", "app.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: \"it's\": No such file or directory\n"},

      // Former bugs: names were printed raw, so that a line end split the
      // message and an escape sequence acted on the terminal.
      {.name = "an escape sequence that would clear the screen",
       .args = {"in\x1b[2J.txt", "app.txt", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: 'in'$'\\033''[2J.txt': No such file or directory\n"},
      {.name = "a line end",
       .args = {"in put.txt", "a\npp", "out.txt", "1"},
       .status = 255,
       .out = kOpenError,
       .err = "linemerge: 'a'$'\\n''pp': No such file or directory\n"},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliMessagesTest, AClosingMessageThatCannotBeShownFailsTheRun) {
  // Whoever ran the tool would otherwise take a run whose outcome no one
  // saw for a success. The merge itself is kept.
  const std::string merged =
      "a b k1 c\nx k2k2=other\nno keyword\n  k1k1=value\n";
  const std::string noSpace =
      "linemerge: standard output: No space left on device\n";
  const CliCase cases[] = {
      // Former bugs: each ended with status 0 (the last with the open
      // error's status but without the line on standard output's failure).
      {.script = "\"$LINEMERGE\" in.txt app.txt out.txt 2 >/dev/full",
       .status = 255,
       .err = noSpace,
       .output = merged},
      {.script = "\"$LINEMERGE\" in.txt app.txt out.txt 2 >&-",
       .status = 255,
       .err = "linemerge: standard output: Bad file descriptor\n",
       .output = merged},
      {.name = "the prompts fail to show as well; the message is still tried",
       .script = "echo in.txt app.txt out.txt 2 | \"$LINEMERGE\" >/dev/full",
       .status = 255,
       .err = noSpace,
       .output = merged},
      {.name = "a line on standard error for each failure, in order",
       .script = "\"$LINEMERGE\" in.txt nosuch out.txt 2 >/dev/full",
       .status = 255,
       .err = "linemerge: nosuch: No such file or directory\n" + noSpace,
       .output = ""},
  };
  for (const CliCase& row : cases) {
    writeFile(dir.file("out.txt"), "old");
    expectRun(row, dir);
  }
}

}  // namespace
