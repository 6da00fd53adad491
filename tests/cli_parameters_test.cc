// The four parameters as the built tool takes them: from the command line
// or from the prompts, and the keyword position however it is written.
#include <gtest/gtest.h>

#include "cli_case.h"

namespace {

class CliParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CR LF and a last line without a line end, in both files, so that a
    // parameter read wrongly shows in the lines as well as in the message.
    writeFile(dir.file("in.txt"), "a b k1 c\r\nx k2\nno keyword\n  k1");
    writeFile(dir.file("app.txt"), "header\r\nk1=value\r\nk2=other\n");
  }
  TempDir dir;
};

TEST_F(CliParametersTest, FromTheCommandLineOrThePrompts) {
  const CliCase cases[] = {
      {.name = "four arguments; \" +3x\" reads as 3; a fifth is ignored",
       .args = {"in.txt", "app.txt", "out.txt", " +3x", "extra"},
       .out = kFinished,
       .output = "a b k1 ck1=value\nx k2\nno keyword\n  k1\n"},
      {.name = "fewer than four arguments are ignored; answers on one line",
       .args = {"ignored", "args"},
       .typed = "in.txt app.txt out.txt 2\n",
       .out = kPrompts + kFinished,
       .output = "a b k1 c\nx k2k2=other\nno keyword\n  k1k1=value\n"},
      {.name = "answers on lines of their own",
       .typed = "in.txt\napp.txt\nout.txt\n2\n",
       .out = kPrompts + kFinished,
       .output = "a b k1 c\nx k2k2=other\nno keyword\n  k1k1=value\n"},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

TEST_F(CliParametersTest, PositionsBeyondTheIntegerRangeSelectNoWord) {
  // Every word is in the append file, so any word selected would match.
  const std::string input = "k1 k2\nk2\n\tk1\n";
  writeFile(dir.file("in.txt"), input);
  writeFile(dir.file("app.txt"), "k1 k2\n");
  const auto outOfRange = [](const std::string& position) {
    return "linemerge: position '" + position +
           "' is out of range; no line gets an append\n";
  };
  // 4294967297 and -4294967295 would select word 1 if the value wrapped.
  const CliCase cases[] = {
      {.args = {"in.txt", "app.txt", "out.txt", "2147483648"},
       .out = kFinished,
       .err = outOfRange("2147483648"),
       .output = input},
      {.args = {"in.txt", "app.txt", "out.txt", "-2147483649"},
       .out = kFinished,
       .err = outOfRange("-2147483649"),
       .output = input},
      {.args = {"in.txt", "app.txt", "out.txt", "4294967297"},
       .out = kFinished,
       .err = outOfRange("4294967297"),
       .output = input},
      {.args = {"in.txt", "app.txt", "out.txt", "-4294967295"},
       .out = kFinished,
       .err = outOfRange("-4294967295"),
       .output = input},
      {.typed = "in.txt app.txt out.txt 2147483648",
       .out = kPrompts + kFinished,
       .err = outOfRange("2147483648"),
       .output = input},
      {.typed = "in.txt app.txt out.txt -2147483649",
       .out = kPrompts + kFinished,
       .err = outOfRange("-2147483649"),
       .output = input},
      {.typed = "in.txt app.txt out.txt 4294967297",
       .out = kPrompts + kFinished,
       .err = outOfRange("4294967297"),
       .output = input},
      {.typed = "in.txt app.txt out.txt -4294967295",
       .out = kPrompts + kFinished,
       .err = outOfRange("-4294967295"),
       .output = input},
  };
  for (const CliCase& row : cases) expectRun(row, dir);
}

}  // namespace
