#include "line_keyword.h"

#include <gtest/gtest.h>

#include <random>

#include "reference_merge.h"

namespace {

TEST(LocateKeywordTest, AgreesWithThePlainWordCountOnRandomLines) {
  // Words of any length around the eight bytes taken at a time, with runs
  // of spaces and tabs anywhere, at the ends too.
  std::mt19937 random(17);
  const std::string alphabet = "ab \t\t  xyz\r";
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (int i = static_cast<int>(random() % 70); i > 0; --i) {
      line += alphabet[random() % alphabet.size()];
    }
    const auto position = static_cast<int32_t>(random() % 8) - 1;
    std::string_view expected;
    std::string_view got;
    const bool expectedFound = referenceKeyword(line, position, &expected);
    ASSERT_EQ(locateKeyword(line, position, &got), expectedFound)
        << "[" << line << "] " << position;
    if (expectedFound) {
      EXPECT_EQ(got, expected) << "[" << line << "]";
    }
  }
}

TEST(LocateKeywordTest, FindsWordAtPosition) {
  const struct {
    const char* line;
    int32_t position;
    bool found;
    const char* keyword;
  } cases[] = {
      {"alpha beta gamma", 2, true, "beta"},
      {"alpha beta gamma", 1, true, "alpha"},
      {"alpha beta gamma", 3, true, "gamma"},
      {"alpha \t beta", 2, true, "beta"},  // One boundary per run.
      {"  alpha beta", 2, true, "alpha"},  // Leading run: word 1 is empty.
      {"  alpha beta", 1, true, ""},
      {"\talpha", 1, true, ""},
      {"alpha beta  ", 3, false, ""},  // A trailing run starts no word.
      {"alpha beta", 3, false, ""},
      {"alpha beta", 0, false, ""},
      {"alpha beta", -1, false, ""},
      {"alpha beta", -2147483647 - 1, false, ""},
      {"alpha beta", 2147483647, false, ""},
      {"", 1, false, ""},
      {"a\rb c", 1, true, "a\rb"},  // CR belongs to the word.
      {"x\vy z", 2, true, "z"},     // Only space and tab separate.
      {"k1 rest", 1, true, "k1"},
  };
  for (const auto& c : cases) {
    std::string_view keyword = "unset";
    EXPECT_EQ(locateKeyword(c.line, c.position, &keyword), c.found)
        << '"' << c.line << "\" at " << c.position;
    if (c.found) {
      EXPECT_EQ(keyword, c.keyword) << '"' << c.line << '"';
    }
  }
}

TEST(MergeLineTest, AppendsWithNothingBetween) {
  std::string out;
  const std::string_view append = "k1=v";
  appendOutputLine("k1 rest", &append, &out);
  appendOutputLine("", nullptr, &out);
  appendOutputLine("plain", nullptr, &out);
  EXPECT_EQ(out, "k1 restk1=v\n\nplain\n");
}

}  // namespace
