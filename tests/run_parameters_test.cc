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

TEST(ReadRunParametersTest, FourArgumentsUseCommandLineOnly) {
  std::string shown;
  RunParameters p = read({"in file.txt", "app.txt", "out.txt", " +3", "extra"},
                         "x y z 9", &shown);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(p.inputPath, "in file.txt");
  EXPECT_EQ(p.appendPath, "app.txt");
  EXPECT_EQ(p.outputPath, "out.txt");
  EXPECT_EQ(p.keywordPosition, 3);
}

TEST(ReadRunParametersTest, ThreeArgumentsAreIgnoredForPrompts) {
  std::string shown;
  RunParameters p =
      read({"a", "b", "c"}, "in.txt app.txt\tout.txt 2\n", &shown);
  EXPECT_EQ(shown, kAllPrompts);
  EXPECT_EQ(p.inputPath, "in.txt");
  EXPECT_EQ(p.appendPath, "app.txt");
  EXPECT_EQ(p.outputPath, "out.txt");
  EXPECT_EQ(p.keywordPosition, 2);
}

TEST(ReadRunParametersTest, PromptTokensKeepHighBytes) {
  std::string shown;
  RunParameters p = read({}, "\r\n\xe4in \xff\v o\f 1", &shown);
  EXPECT_EQ(p.inputPath, "\xe4in");
  EXPECT_EQ(p.appendPath, "\xff");
  EXPECT_EQ(p.outputPath, "o");
  EXPECT_EQ(p.keywordPosition, 1);
}

TEST(ReadRunParametersTest, EndOfInputLeavesPathsEmptyAndPositionZero) {
  std::string shown;
  RunParameters p = read({}, "in.txt", &shown);
  EXPECT_EQ(shown, kAllPrompts);
  EXPECT_EQ(p.inputPath, "in.txt");
  EXPECT_EQ(p.appendPath, "");
  EXPECT_EQ(p.outputPath, "");
  EXPECT_EQ(p.keywordPosition, 0);
}

}  // namespace
