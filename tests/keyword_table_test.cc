/*
 * Tests KeywordTable. findOrAdd() returns a Ref and reports whether it added the keyword, while
 * find() returns kNoRef for keywords never added. keyword() and state() read back through a Ref,
 * and new entries start as kUnresolved. reserve() sizes a shard ahead of adds without moving
 * earlier refs. releaseSlots() frees lookup space while keeping keywords and states. clear()
 * empties the table. Threads may add at the same time when each keeps to its own shards.
 */
#include "keyword_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Adds `keyword`, which must be new to the table.
KeywordTable::Ref addNew(KeywordTable* table, std::string_view keyword) {
  // Starts false, so the check passes only if findOrAdd() sets it to true.
  bool added = false;
  const KeywordTable::Ref ref =
      table->findOrAdd(keyword, KeywordTable::hashOf(keyword), &added);
  EXPECT_TRUE(added) << keyword;
  return ref;
}

TEST(KeywordTableTest, FindsWhatWasAddedAndOnlyThat) {
  KeywordTable table;
  // Keywords that share their first bytes, differ only in length, are
  // empty, or hold any byte; enough of them to make the shards grow, and
  // one longer than a block of records.
  std::vector<std::string> keywords = {"",
                                       "a",
                                       "ab",
                                       "0123456789abcdef",
                                       "0123456789abcdefX",
                                       "0123456789abcdefY",
                                       std::string("\0\xff\r", 3),
                                       std::string(300 << 10, 'L')};
  for (int i = 0; i < 50000; ++i)
    keywords.push_back(std::string("key").append(std::to_string(i)));
  std::vector<KeywordTable::Ref> refs;
  for (const std::string& keyword : keywords) {
    const uint64_t hash = KeywordTable::hashOf(keyword);
    // Proves absence before each add, so no earlier keyword is matched by a shared prefix or
    // length.
    ASSERT_EQ(table.find(keyword, hash), KeywordTable::kNoRef);
    refs.push_back(addNew(&table, keyword));
  }
  EXPECT_EQ(table.count(), keywords.size());
  for (size_t i = 0; i < keywords.size(); ++i) {
    const KeywordTable::Ref ref =
        table.find(keywords[i], KeywordTable::hashOf(keywords[i]));
    EXPECT_EQ(ref, refs[i]) << i;
    // The keyword is compared with ==, so a mismatch on the 300 KB keyword is not printed in full.
    EXPECT_TRUE(table.keyword(ref) == keywords[i]) << i;
    // Every entry added and never given a state reads as kUnresolved.
    EXPECT_EQ(table.state(ref), KeywordTable::kUnresolved);
  }
  for (const char* absent :
       {"0123456789abcdefZ", "0123456789abcde", "key50000", "b"}) {
    EXPECT_EQ(table.find(absent, KeywordTable::hashOf(absent)),
              KeywordTable::kNoRef)
        << absent;
  }
  // findOrAdd() gives the keywords there, and adds the others once.
  for (size_t i = 0; i < keywords.size(); i += 97) {
    // Starts true, the opposite of addNew(), so the check proves that findOrAdd() cleared it.
    bool added = true;
    EXPECT_EQ(
        table.findOrAdd(keywords[i], KeywordTable::hashOf(keywords[i]), &added),
        refs[i])
        << i;
    EXPECT_FALSE(added) << i;
  }
  // These were shown absent above, so each is added once, and a second findOrAdd() gives the same
  // ref with added false.
  for (const std::string keyword : {"b", "key50000", "0123456789abcde"}) {
    const uint64_t hash = KeywordTable::hashOf(keyword);
    bool added = false;
    const KeywordTable::Ref ref = table.findOrAdd(keyword, hash, &added);
    EXPECT_TRUE(added) << keyword;
    EXPECT_TRUE(table.keyword(ref) == keyword) << keyword;
    EXPECT_EQ(table.findOrAdd(keyword, hash, &added), ref) << keyword;
    EXPECT_FALSE(added) << keyword;
  }
  // The three new keywords are the only growth; repeated findOrAdd() calls on existing keywords
  // added nothing.
  EXPECT_EQ(table.count(), keywords.size() + 3);
}

TEST(KeywordTableTest, StatesStayWithTheirKeywordsAndClearForgets) {
  KeywordTable table;
  const KeywordTable::Ref found = addNew(&table, "k1");
  const KeywordTable::Ref absent = addNew(&table, "k2");
  table.setState(found, 7);
  table.setState(absent, KeywordTable::kAbsent);
  for (int i = 0; i < 10000; ++i) {
    const std::string keyword = std::string("more").append(std::to_string(i));
    table.setState(addNew(&table, keyword), 1);
  }
  EXPECT_EQ(table.state(found), 7u);
  EXPECT_EQ(table.state(absent), KeywordTable::kAbsent);
  // A lower bound of 8 bytes for each of the 10,000 extra keywords.
  EXPECT_GT(table.bytes(), 10000u * 8);
  table.clear();
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(table.find("k1", KeywordTable::hashOf("k1")), KeywordTable::kNoRef);
}

TEST(KeywordTableTest, AReservedShardTakesThatManyKeywordsWithoutGrowing) {
  KeywordTable table;
  std::vector<std::string> keywords;
  for (int i = 0; i < 16000; ++i)
    keywords.push_back(std::string("r").append(std::to_string(i)));
  // Added before the reserve, and so placed again by it.
  std::vector<KeywordTable::Ref> refs;
  for (size_t i = 0; i < 500; ++i) refs.push_back(addNew(&table, keywords[i]));
  // 1200 leaves room above the roughly 1000 keywords expected per shard.
  const size_t perShard = 1200;  // About 1,000 fall to each shard.
  for (int shard = 0; shard < KeywordTable::kShards; ++shard) {
    table.reserve(shard, perShard);
  }
  const size_t reserved = table.bytes();
  for (int shard = 0; shard < KeywordTable::kShards; ++shard) {
    // Asking for less than a shard already holds must leave its size alone.
    table.reserve(shard, perShard / 2);
  }
  EXPECT_EQ(table.bytes(), reserved) << "a smaller reserve shrank the table";
  // The 500 refs handed out before reserve() still find their keywords after being placed again.
  for (size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(table.find(keywords[i], KeywordTable::hashOf(keywords[i])),
              refs[i])
        << i;
  }
  // Adds the other 15,500 keywords into the reserved shards.
  for (size_t i = 500; i < keywords.size(); ++i) addNew(&table, keywords[i]);
  // The records fit the block each shard already has: only slots could
  // have grown.
  EXPECT_EQ(table.bytes(), reserved);
  for (size_t i = 0; i < keywords.size(); ++i) {
    const KeywordTable::Ref ref =
        table.find(keywords[i], KeywordTable::hashOf(keywords[i]));
    ASSERT_NE(ref, KeywordTable::kNoRef) << i;
    EXPECT_EQ(table.keyword(ref), keywords[i]);
  }
}

TEST(KeywordTableTest, ReleasedSlotsLeaveEveryKeywordAndStateInPlace) {
  KeywordTable table;
  std::vector<KeywordTable::Ref> refs;
  for (int i = 0; i < 20000; ++i) {
    refs.push_back(addNew(&table, std::string("s").append(std::to_string(i))));
    table.setState(refs.back(), static_cast<uint32_t>(i));
  }
  const size_t before = table.bytes();
  table.releaseSlots();
  // releaseSlots() must free more than 8 bytes for each of the 20,000 keywords.
  EXPECT_LT(table.bytes() + 20000 * 8, before);
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(table.keyword(refs[i]),
              std::string("s").append(std::to_string(i)));
    EXPECT_EQ(table.state(refs[i]), static_cast<uint32_t>(i));
    // States can still be written after the slots are gone, since they are reached through the ref
    // and not through a lookup.
    table.setState(refs[i], KeywordTable::kAbsent);
    EXPECT_EQ(table.state(refs[i]), KeywordTable::kAbsent);
  }
  // Cleared, the table looks keywords up again.
  table.clear();
  const KeywordTable::Ref ref = addNew(&table, "s1");
  EXPECT_EQ(table.find("s1", KeywordTable::hashOf("s1")), ref);
}

TEST(KeywordTableTest, ShardsTakeKeywordsOnSeveralThreadsAtOnce) {
  // Each thread adds the keywords of its own shards, as the merge does.
  KeywordTable table;
  std::vector<std::string> keywords;
  for (int i = 0; i < 40000; ++i)
    keywords.push_back(std::string("w").append(std::to_string(i)));
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const std::string& keyword : keywords) {
        const uint64_t hash = KeywordTable::hashOf(keyword);
        // shardOf(hash) % kThreads gives each shard to one thread, so no two threads write the
        // same shard, and each keyword is added exactly once.
        if (KeywordTable::shardOf(hash) % kThreads != t) continue;
        addNew(&table, keyword);
      }
    });
  }
  // Joining first means every lookup below sees all adds finished.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& keyword : keywords) {
    const KeywordTable::Ref ref =
        table.find(keyword, KeywordTable::hashOf(keyword));
    ASSERT_NE(ref, KeywordTable::kNoRef) << keyword;
    EXPECT_EQ(table.keyword(ref), keyword);
  }
}

}  // namespace
