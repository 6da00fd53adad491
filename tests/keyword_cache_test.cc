/*
 * Tests KeywordCache. Entries are added under a keyword and its hashOf() value, and found again by
 * the same pair, with kNone meaning absent. Answers stored with setAnswer() are read back by
 * answer() as string_views. An early view must still hold its bytes after many later answers,
 * including one of 3 MiB. An entry with no answer reports false, and one with an empty answer
 * reports true. clear() makes every keyword absent again.
 */
#include "keyword_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(KeywordCacheTest, FindsWhatWasAddedAndOnlyThat) {
  KeywordCache cache;
  // Keywords that share their first 16 bytes, differ only in length, are
  // empty, or hold any byte; enough of them to make the table grow.
  std::vector<std::string> keywords = {"",
                                       "a",
                                       "ab",
                                       "0123456789abcdef",
                                       "0123456789abcdefX",
                                       "0123456789abcdefY",
                                       std::string("\0\xff\r", 3)};
  for (int i = 0; i < 5000; ++i) keywords.push_back("key" + std::to_string(i));
  std::vector<uint32_t> entries;
  for (const std::string& keyword : keywords) {
    const uint64_t hash = KeywordCache::hashOf(keyword);
    // Checking absence just before each add also shows that no earlier keyword, however similar,
    // is mistaken for this one.
    ASSERT_EQ(cache.find(keyword, hash), KeywordCache::kNone) << keyword;
    entries.push_back(cache.add(keyword, hash));
  }
  for (size_t i = 0; i < keywords.size(); ++i) {
    EXPECT_EQ(cache.find(keywords[i], KeywordCache::hashOf(keywords[i])),
              entries[i])
        << keywords[i];
  }
  // Near misses: one byte longer than a stored prefix, one byte shorter, the next number past the
  // last key, and a lone letter.
  for (const char* absent :
       {"0123456789abcdefZ", "0123456789abcde", "key5000", "b"}) {
    EXPECT_EQ(cache.find(absent, KeywordCache::hashOf(absent)),
              KeywordCache::kNone)
        << absent;
  }
}

TEST(KeywordCacheTest, AnswersSurviveLaterAnswersAndClearForgets) {
  KeywordCache cache;
  const uint32_t found = cache.add("k1", KeywordCache::hashOf("k1"));
  // This entry never gets an answer, so answer() must report false for it later.
  const uint32_t missing = cache.add("k2", KeywordCache::hashOf("k2"));
  const uint32_t empty = cache.add("k3", KeywordCache::hashOf("k3"));
  cache.setAnswer(found, "k1=value");
  cache.setAnswer(empty, "");
  // Taken before about 1000 more answers and a 3 MiB one are stored, then compared afterwards, so
  // it fails if stored bytes were moved or overwritten.
  std::string_view early;
  ASSERT_TRUE(cache.answer(found, &early));
  for (int i = 0; i < 1000; ++i) {
    const std::string keyword = "more" + std::to_string(i);
    cache.setAnswer(cache.add(keyword, KeywordCache::hashOf(keyword)),
                    std::string(100, 'x'));
  }
  const std::string longLine(3 << 20, 'y');  // Longer than a block.
  cache.setAnswer(cache.add("long", KeywordCache::hashOf("long")), longLine);
  EXPECT_EQ(early, "k1=value");  // Later answers never move an answer.
  std::string_view line;
  ASSERT_TRUE(cache.answer(found, &line));
  EXPECT_EQ(line, "k1=value");
  EXPECT_FALSE(cache.answer(missing, &line));
  ASSERT_TRUE(cache.answer(empty, &line));
  EXPECT_EQ(line, "");
  // The cache's byte count must include at least the 3 MiB answer.
  EXPECT_GT(cache.bytes(), 3u << 20);
  cache.clear();
  EXPECT_EQ(cache.find("k1", KeywordCache::hashOf("k1")), KeywordCache::kNone);
}

TEST(KeywordCacheTest, EveryAnswerReadsBackWhateverItsLengthAndOrder) {
  KeywordCache cache;
  const std::string longLine(300 << 10, 'L');  // Gets a block of its own.
  const std::vector<std::string> answers = {
      "", "first", longLine, "second", std::string(1000, 's'), "third"};
  std::vector<uint32_t> entries;
  // Adding each keyword and setting its answer in turn interleaves empty, short, block-sized and
  // medium answers, so reads must not depend on length or order.
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string keyword = std::string("k").append(std::to_string(i));
    entries.push_back(cache.add(keyword, KeywordCache::hashOf(keyword)));
    cache.setAnswer(entries.back(), answers[i]);
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    std::string_view line;
    ASSERT_TRUE(cache.answer(entries[i], &line));
    EXPECT_TRUE(line == answers[i]) << "answer " << i;
  }
}

}  // namespace
