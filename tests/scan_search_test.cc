/*
 * Checks ScanSearch, run over the append text in MemoryBytes, against hand-made answers and
 * against LinearSearch on the same text. Each test asks findFirstLines for the first line holding
 * each keyword and gathers the results into a map from keyword to line, so a keyword never found
 * is simply absent. Chunk sizes from one byte up and both thread settings are varied, because
 * keywords and lines can straddle chunk boundaries.
 */
#include "scan_search.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using namespace std::string_literals;
using Answers = std::map<std::string, std::string>;

Answers answers(AppendSearch& search,
                const std::vector<std::string>& keywords) {
  // The views point into `keywords`, which outlives the call, and the callback's index k is a
  // position in that vector.
  const std::vector<std::string_view> views(keywords.begin(), keywords.end());
  Answers found;
  std::string error;
  EXPECT_TRUE(search.findFirstLines(
      views,
      [&](size_t k, std::string_view line) {
        // A second report for the same keyword fails here; otherwise the map would hide it by
        // keeping only the last line.
        EXPECT_EQ(found.count(keywords[k]), 0u) << "reported twice";
        found[keywords[k]] = line;
      },
      &error))
      << error;
  return found;
}

Answers scanAnswers(const std::string& append,
                    const std::vector<std::string>& keywords, size_t chunkBytes,
                    bool twoThreads) {
  MemoryBytes bytes(append);
  ScanSearch search(&bytes, chunkBytes, twoThreads);
  return answers(search, keywords);
}

TEST(ScanSearchTest, FindsFirstContainingLine) {
  // The `s` suffix keeps the NUL in the text. By the expected answers, the reported line drops a
  // CR before LF ("last\r" gives "last", so "t\r" is missed, while "c\r\r" gives "c\r"), stops at
  // the NUL ("k1"), matches case-sensitively, and "ab" hits "cabd" before the line "ab".
  const std::string append =
      "xyz\ncabd\nab\nAB2\nk1\0xyz\nlast\r\nc\r\r\nlong-keyword-here\nq"s;
  const Answers expected = {
      {"ab", "cabd"},
      {"AB", "AB2"},
      {"", "xyz"},
      {"k1", "k1"},
      {"last", "last"},
      {"c\r", "c\r"},
      {"keyword-h", "long-keyword-here"},
      {"q", "q"},  // Last line without LF.
      {"y", "xyz"},
  };
  // A 1-byte chunk splits every keyword and line, while 1 << 20 holds the whole text at once.
  for (size_t chunk : {1, 5, 64, 1 << 20}) {
    EXPECT_EQ(
        scanAnswers(append,
                    {"ab", "AB", "", "k1", "last", "c\r", "missing", "t\r",
                     "Ab", "keyword-h", "q", "y", "long-keyword-heree"},
                    chunk, true),
        expected)
        << "chunk " << chunk;
  }
}

TEST(ScanSearchTest, EmptyAppendFileFindsNothing) {
  // Empty text has no line at all, so even the empty keyword is missed; a lone LF is one empty
  // line, found only by the empty keyword.
  EXPECT_TRUE(scanAnswers("", {"", "a"}, 64, true).empty());
  EXPECT_EQ(scanAnswers("\n", {"", "a"}, 64, true), (Answers{{"", ""}}));
}

// Keywords drawn from the append text itself (so many hit, overlap and
// repeat) and from nowhere; lines with CR and NUL; every length from 1 up.
TEST(ScanSearchTest, AgreesWithLinearSearchOnRandomFiles) {
  std::mt19937 random(12345);
  // 'a' appears twice to make it likelier, and the `s` suffix keeps the NUL as a character.
  const std::string alphabet = "aab\r\0xyzK|"s;
  for (int round = 0; round < 400; ++round) {
    std::string append;
    const int lines = static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      const int length =
          static_cast<int>(random() % (random() % 8 == 0 ? 200 : 20));
      for (int j = 0; j < length; ++j)
        append += alphabet[random() % alphabet.size()];
      // The last line ends with a line end only half the time; one line end in three is CR LF.
      if (i + 1 < lines || random() % 2) append += random() % 3 ? "\n" : "\r\n";
    }
    std::set<std::string> keywordSet;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      std::string keyword;
      // Three keywords in four are 1 to 14 byte slices of the text itself; the rest are random
      // strings of up to 11 characters, possibly empty.
      if (!append.empty() && random() % 4 != 0) {
        const size_t start = random() % append.size();
        keyword = append.substr(start, 1 + random() % 14);
      } else {
        for (size_t j = random() % 12; j > 0; --j)
          keyword += alphabet[random() % alphabet.size()];
      }
      // Keywords as the program makes them: no LF, NUL, space or tab.
      keyword = keyword.substr(0, keyword.find_first_of("\n\0 \t"s));
      // The set drops duplicates, which would otherwise fail the "reported twice" check.
      keywordSet.insert(keyword);
    }
    const std::vector<std::string> keywords(keywordSet.begin(),
                                            keywordSet.end());
    LinearSearch reference = LinearSearch::fromText(append);
    const Answers expected = answers(reference, keywords);
    const size_t chunk = 1 + random() % 300;
    EXPECT_EQ(scanAnswers(append, keywords, chunk, random() % 2), expected)
        << "round " << round << " chunk " << chunk;
  }
}

TEST(ScanSearchTest, ManyKeywordsOfOneWidthAcrossThreads) {
  // Enough bytes that chunks are split between two threads; the same
  // keyword in both halves must resolve to the first half.
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 12000; ++i) {
    const std::string key =
        std::string("K").append(std::to_string(1000000 + i * 7));
    append.append("|").append(key).append("|city");
    append.append(std::to_string(i % 50)).append("|status=ok\n");
    if (i % 3 == 0) keywords.push_back(key);
  }
  append.append("|").append(keywords[5]).append("|duplicate\n");
  keywords.push_back("K-missing");
  const Answers found = scanAnswers(append, keywords, 1 << 20, true);
  LinearSearch reference = LinearSearch::fromText(append);
  EXPECT_EQ(found, answers(reference, keywords));
  EXPECT_EQ(found.size(), keywords.size() - 1);
}

TEST(ScanSearchTest, RequestsTooLargeForOnePassAreSplitCorrectly) {
  // 80,000 keywords of 15 bytes are entered under 8 windows each: more than
  // one pass holds. Keyword i is only in line i.
  std::string append;
  std::vector<std::string> keywords;
  for (int i = 0; i < 80000; ++i) {
    keywords.push_back(
        std::string("K").append(std::to_string(10000000000000 + i * 7919LL)));
    append.append("|").append(keywords.back()).append("|");
    append.append(std::to_string(i)).append("\n");
  }
  const Answers found = scanAnswers(append, keywords, 1 << 20, true);
  ASSERT_EQ(found.size(), keywords.size());
  for (int i = 0; i < 80000; i += 997) {
    EXPECT_EQ(found.at(keywords[i]),
              "|" + keywords[i] + "|" + std::to_string(i));
  }
}

}  // namespace
