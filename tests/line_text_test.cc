#include "line_text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(LineTextTest, TextEndsAtFirstNulAndLosesTheCrOfCrLf) {
  const struct {
    std::string line;
    bool endedByLf;
    std::string text;
  } cases[] = {
      {"abc", true, "abc"},
      {"ab\r", true, "ab"},     // The CR of CR LF.
      {"ab\r", false, "ab\r"},  // A last line's CR is text.
      {"ab\r\r", true, "ab\r"},
      {"a\rb", true, "a\rb"},
      {"ab\0cd"s, true, "ab"},
      {"ab\r\0\r"s, true, "ab\r"},  // The NUL ends the text first.
      {"\0"s, true, ""},
      {"", true, ""},
      {"a\x1a"
       "b",
       true,
       "a\x1a"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineText(c.line, c.endedByLf), c.text) << c.line;
  }
}

// The masked form of `bytes` the plainest way: line by line, every byte
// outside a line's text becomes NUL.
std::string maskedPlainly(const std::string& bytes) {
  std::string masked = bytes;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t lf = bytes.find('\n', begin);
    const bool endedByLf = lf != std::string::npos;
    if (!endedByLf) lf = bytes.size();
    const size_t text =
        lineText(std::string_view(bytes).substr(begin, lf - begin), endedByLf)
            .size();
    for (size_t i = begin + text; i < lf; ++i) masked[i] = '\0';
    begin = lf + 1;
  }
  return masked;
}

TEST(SplitAtLinesTest, PartsStartAfterLineEndsAndNoneIsEmpty) {
  const struct {
    const char* bytes;
    size_t parts;
    std::vector<size_t> bounds;
  } cases[] = {
      {"aa\nbb\ncc\ndd\n", 2, {0, 9, 12}},  // After the LF at or past 6.
      {"aa\nbb\ncc\ndd\n", 4, {0, 6, 9, 12}},
      {"aa\nbb\ncc\ndd", 4, {0, 3, 6, 9, 11}},  // The last line has no LF.
      {"one long line\nx\n", 3, {0, 14, 16}},   // Never inside a line.
      {"aa\nbb\n", 8, {0, 3, 6}},               // More parts than lines.
      {"no line end", 4, {0, 11}},
      {"aaaaaaaaaa\n", 2, {0, 11}},  // An empty last part is left out.
      {"", 3, {0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> bounds;
    splitAtLines(c.bytes, c.parts, &bounds);
    EXPECT_EQ(bounds, c.bounds) << '"' << c.bytes << "\" in " << c.parts;
  }
}

TEST(TextMaskerTest, MasksLikeTheRuleWhereverPiecesEnd) {
  std::mt19937 random(5);
  const std::string alphabet = "ab\r\r\n\0"s;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int i = random() % 60; i > 0; --i) {
      bytes += alphabet[random() % alphabet.size()];
    }
    std::string masked = bytes;
    TextMasker masker;
    size_t at = 0;
    while (at < masked.size()) {
      const size_t piece = 1 + random() % 9;
      const size_t end = std::min(masked.size(), at + piece);
      masker.mask(masked.data() + at, masked.data() + end);
      at = end;
    }
    EXPECT_EQ(masked, maskedPlainly(bytes)) << "round " << round;
  }
}

}  // namespace
