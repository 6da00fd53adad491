#include "append_search.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::string_literals;

// The answers of `search` for `keywords`, by keyword; absent when not found.
std::map<std::string, std::string> answers(
    AppendSearch& search, std::vector<std::string_view> keywords) {
  std::map<std::string, std::string> found;
  std::string error;
  EXPECT_TRUE(search.findFirstLines(
      keywords,
      [&](size_t k, std::string_view line) {
        EXPECT_FALSE(found.count(std::string(keywords[k])));
        found[std::string(keywords[k])] = line;
      },
      &error));
  return found;
}

TEST(LinearSearchTest, FirstLineContainingKeyword) {
  LinearSearch search =
      LinearSearch::fromText("xyz\ncabd\nab\nAB2\nk1\0xyz\nlast\r\nc\r\r\n"s);
  const std::map<std::string, std::string> expected = {
      {"ab", "cabd"},    // Anywhere in the line; the first hit wins.
      {"AB", "AB2"},     // Case-sensitive.
      {"", "xyz"},       // The empty keyword is in every line.
      {"k1", "k1"},      // The text ends at NUL...
      {"last", "last"},  // ...and a CR before LF is no part of it.
      {"c\r", "c\r"},
  };
  EXPECT_EQ(answers(search, {"ab", "AB", "", "k1", "last", "c\r", "missing",
                             "t\r", "Ab"}),
            expected);
}

TEST(LinearSearchTest, EmptyFileFindsNothing) {
  LinearSearch search = LinearSearch::fromText("");
  EXPECT_TRUE(answers(search, {"", "a"}).empty());
}

}  // namespace
