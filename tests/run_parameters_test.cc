#include "run_parameters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct PositionCase {
  const char* text;
  int32_t position;
  const char* unread;  // What the prompt read leaves in the stream.
};

TEST(ParseArgumentPositionTest, TakesLeadingNumber) {
  const struct {
    const char* text;
    int32_t position;
  } cases[] = {
      {"3", 3},
      {" 3", 3},
      {"+3", 3},
      {"3x", 3},
      {" +3", 3},
      {"12abc", 12},
      {"-2", -2},
      {"\t\n 5", 5},
      {"010", 10},
      {"0x3", 0},
      {"- 7", 0},  // No white space after the sign on the command line.
      {"", 0},
      {"abc", 0},
      {"+", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"4294967298", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseArgumentPosition(c.text), c.position)
        << '"' << c.text << '"';
  }
}

TEST(ReadPromptPositionTest, ExtractsIntegerAndLeavesRest) {
  const PositionCase cases[] = {
      {"3abc", 3, "abc"},
      {"010", 10, ""},
      {"-0", 0, ""},
      {"- 7", -7, ""},
      {"+\n\n 4 rest", 4, " rest"},
      {"  \t2\n", 2, "\n"},
      {"0x3", 0, "x3"},
      {"abc", 0, "abc"},
      {"", 0, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483648", 0, ""},
      {"4294967298", 0, ""},  // Out of range selects nothing; never wraps.
      {"-2147483649x", 0, "x"},
  };
  for (const PositionCase& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(readPromptPosition(in), c.position) << '"' << c.text << '"';
    in.clear();
    std::string rest((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.unread) << '"' << c.text << '"';
  }
}

RunParameters read(std::vector<const char*> args, const std::string& typed,
                   std::string* shown) {
  args.insert(args.begin(), "linemerge");
  std::istringstream in(typed);
  std::ostringstream out;
  RunParameters parameters =
      readRunParameters(static_cast<int>(args.size()), args.data(), in, out);
  *shown = out.str();
  return parameters;
}

constexpr char kAllPrompts[] =
    "Enter the inputfile:Enter the appendfile:Enter the outputfile:"
    "Enter the keyword pos:";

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
       kAllPrompts,
       {"in.txt", "app.txt", "out.txt", 2}},
      {"any white space separates answers; high bytes are kept",
       {},
       "\r\n\xe4in \xff\v o\f 1",
       kAllPrompts,
       {"\xe4in", "\xff", "o", 1}},
      {"input ends: paths empty, position 0",
       {},
       "in.txt",
       kAllPrompts,
       {"in.txt", "", "", 0}},
  };
  for (const auto& c : cases) {
    std::string shown;
    const RunParameters p = read(c.args, c.typed, &shown);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(p.inputPath, c.expected.inputPath) << c.name;
    EXPECT_EQ(p.appendPath, c.expected.appendPath) << c.name;
    EXPECT_EQ(p.outputPath, c.expected.outputPath) << c.name;
    EXPECT_EQ(p.keywordPosition, c.expected.keywordPosition) << c.name;
  }
}

}  // namespace
