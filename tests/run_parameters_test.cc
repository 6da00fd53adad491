/*
 * Tests how the run's paths and keyword position are read, from the command line or from prompts.
 * parseArgumentPosition takes the leading integer of an argument, and readPromptPosition extracts
 * one from a stream; each sets a PositionFault. readRunParameters takes at least four arguments as
 * given and otherwise prompts, and positionHint turns the recorded note into a message. A position
 * counts only from 1 to INT32_MAX. Values beyond int32 come back as 0 and out of range, and text
 * with no leading digits is not a number.
 */
#include "run_parameters.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tool_messages.h"

namespace {

// Short names keep the case tables readable.
constexpr PositionFault kNone = PositionFault::kNone;
constexpr PositionFault kNotANumber = PositionFault::kNotANumber;
constexpr PositionFault kOutOfRange = PositionFault::kOutOfRange;

TEST(ParseArgumentPositionTest, TakesLeadingNumber) {
  const struct {
    const char* text;
    int32_t position;
    PositionFault fault;
  } cases[] = {
      {"3", 3, kNone},
      {" 3", 3, kNone},
      {"+3", 3, kNone},
      {"3x", 3, kNone},
      {" +3", 3, kNone},
      {"12abc", 12, kNone},
      {"-2", -2, kOutOfRange},
      {"\t\n 5", 5, kNone},
      {"010", 10, kNone},
      {"0", 0, kOutOfRange},
      {"0x3", 0, kOutOfRange},
      {"- 7", 0, kNotANumber},  // No white space after the sign here.
      {"", 0, kNotANumber},
      {"abc", 0, kNotANumber},
      {"abc5", 0, kNotANumber},
      {"+", 0, kNotANumber},
      {"2147483647", 2147483647, kNone},
      {"-2147483648", -2147483647 - 1, kOutOfRange},
      {"2147483648", 0, kOutOfRange},
      {"-2147483649", 0, kOutOfRange},
      {"4294967298", 0, kOutOfRange},
      {"99999999999999999999999", 0, kOutOfRange},
  };
  for (const auto& c : cases) {
    PositionFault fault = kNone;
    // "010" reads as decimal ten, not octal, and "0x3" stops at the x, leaving 0 and so out of
    // range. A negative within int32, such as "-2", keeps its value while still being out of
    // range.
    EXPECT_EQ(parseArgumentPosition(c.text, &fault), c.position)
        << '"' << c.text << '"';
    EXPECT_EQ(fault, c.fault) << '"' << c.text << '"';
  }
}

TEST(ReadPromptPositionTest, ExtractsIntegerAndLeavesRest) {
  const struct {
    const char* text;
    int32_t position;
    PositionFault fault;
    const char* unread;  // What the read leaves in the stream.
  } cases[] = {
      {"3abc", 3, kNone, "abc"},
      {"010", 10, kNone, ""},
      {"-0", 0, kOutOfRange, ""},
      {"- 7", -7, kOutOfRange, ""},
      {"+\n\n 4 rest", 4, kNone, " rest"},
      {"  \t2\n", 2, kNone, "\n"},
      {"0x3", 0, kOutOfRange, "x3"},
      {"abc", 0, kNotANumber, "abc"},
      {"", 0, kNotANumber, ""},
      {"-2147483648", -2147483647 - 1, kOutOfRange, ""},
      {"2147483648", 0, kOutOfRange, ""},
      {"4294967298", 0, kOutOfRange, ""},  // Never wraps.
      {"-2147483649x", 0, kOutOfRange, "x"},
  };
  for (const auto& c : cases) {
    // Unlike the argument parser, the prompt reader lets white space, even line breaks, follow the
    // sign: "- 7" reads as -7 and "+\n\n 4 rest" as 4.
    std::istringstream in(c.text);
    PositionFault fault = kNone;
    std::string consumed;
    EXPECT_EQ(readPromptPosition(in, &fault, &consumed), c.position)
        << '"' << c.text << '"';
    EXPECT_EQ(fault, c.fault) << '"' << c.text << '"';
    // Clearing resets the failed or ended state so the leftover bytes can be read; digits are
    // consumed even when out of range, so "-2147483649x" leaves only "x".
    in.clear();
    std::string rest((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.unread) << '"' << c.text << '"';
  }
}

// Puts the program name in front as argv[0], feeds `typed` as keyboard input, and returns what was
// printed through `shown`.
RunParameters read(std::vector<const char*> args, const std::string& typed,
                   std::string* shown, PositionNote* note) {
  args.insert(args.begin(), "linemerge");
  std::istringstream in(typed);
  std::ostringstream out;
  RunParameters parameters = readRunParameters(static_cast<int>(args.size()),
                                               args.data(), in, out, note);
  *shown = out.str();
  return parameters;
}

TEST(ReadRunParametersTest, CommandLineOrPrompts) {
  const struct {
    const char* name;
    std::vector<const char*> args;
    std::string typed;
    std::string shown;
    RunParameters expected;
  } cases[] = {
      {"four arguments: command line only, extras ignored",
       {"in file.txt", "app.txt", "out.txt", " +3", "extra"},
       "x y z 9",
       "",
       {"in file.txt", "app.txt", "out.txt", 3}},
      {"three arguments are ignored; answers on one line",
       {"a", "b", "c"},
       "in.txt app.txt\tout.txt 2\n",
       kPrompts,
       {"in.txt", "app.txt", "out.txt", 2}},
      {"any white space separates answers; high bytes are kept",
       {},
       "\r\n\xe4in \xff\v o\f 1",
       kPrompts,
       {"\xe4in", "\xff", "o", 1}},
      {"input ends: paths empty, position 0",
       {},
       "in.txt",
       kPrompts,
       {"in.txt", "", "", 0}},
  };
  // Answers are split at any white space, so a path with a space in it can be given only as an
  // argument, as "in file.txt" is. With four or more arguments nothing is printed; otherwise the
  // output is exactly kPrompts. If input ends early, missing paths are empty and the position is
  // 0.
  for (const auto& c : cases) {
    std::string shown;
    PositionNote note;
    const RunParameters p = read(c.args, c.typed, &shown, &note);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(p.inputPath, c.expected.inputPath) << c.name;
    EXPECT_EQ(p.appendPath, c.expected.appendPath) << c.name;
    EXPECT_EQ(p.outputPath, c.expected.outputPath) << c.name;
    EXPECT_EQ(p.keywordPosition, c.expected.keywordPosition) << c.name;
  }
}

TEST(PositionHintTest, SaysWhyNoLineGetsAnAppend) {
  const struct {
    std::vector<const char*> args;
    std::string typed;
    std::string hint;
  } cases[] = {
      {{"i", "a", "o", "2"}, "", ""},
      {{"i", "a", "o", "abc"},
       "",
       "position 'abc' is not a number; no line gets an append"},
      {{"i", "a", "o", ""},
       "",
       "position '' is not a number; no line gets an append"},
      {{"i", "a", "o", "0"},
       "",
       "position '0' is out of range; no line gets an append"},
      {{"i", "a", "o", "-3x"},
       "",
       "position '-3x' is out of range; no line gets an append"},
      {{"i", "a", "o", "4294967298"},
       "",
       "position '4294967298' is out of range; no line gets an append"},
      {{}, "i a o 7\n", ""},
      {{},
       "i a o\n  abc def\n",
       "position 'abc' is not a number; no line gets an append"},
      {{},
       "i a o - \n x\n",
       "position '- '$'\\n'' x' is not a number; no line gets an append"},
      {{}, "i a o -0", "position '-0' is out of range; no line gets an append"},
      {{}, "i a o", "position '' is not a number; no line gets an append"},
  };
  // An empty hint means the position was usable. From prompts the hint quotes the text taken as
  // the position, such as only "abc" from "abc def". For "- \n x" it takes the sign, line break
  // and next word, and writes the line break as $'\n'.
  for (const auto& c : cases) {
    std::string shown;
    PositionNote note;
    read(c.args, c.typed, &shown, &note);
    EXPECT_EQ(positionHint(note), c.hint) << c.typed;
  }
}

}  // namespace
