#ifndef LINEMERGE_KEYWORD_TABLE_H_
#define LINEMERGE_KEYWORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Every keyword met so far, each once, with what is known of it: not looked
// up yet, in no append line, or the answer found for it (a number the
// answer store gave).
//
// The table is split into kShards shards by the keyword's hash, so that
// keywords can be added on several threads at once, one per shard. A shard
// is an open-addressing table of 8-byte slots (32 bits of the hash and the
// keyword's reference) over records kept in blocks that never move: a
// record is the keyword's state and length, then its bytes. A lookup thus
// touches a slot and a record; prefetch() lets a caller with many lookups
// ahead start fetching the slot early. Memory: about 20 bytes per keyword
// plus its bytes.
//
// Threads: find(), keyword(), state() and the prefetch calls may run on any
// number of threads at once while nothing else runs. findOrAdd() may run
// and reserve() may run on several threads at once, each on its own shards
// only, while nothing else runs. setState() on different keywords may run
// at once, with find(), keyword() and state() on other keywords. clear()
// runs alone.
class KeywordTable {
 public:
  // A keyword's place in the table; stays valid until clear().
  using Ref = uint32_t;
  static constexpr Ref kNoRef = UINT32_MAX;

  // States besides answer numbers, which are below them.
  static constexpr uint32_t kUnresolved = UINT32_MAX;  // Not looked up yet.
  static constexpr uint32_t kAbsent = UINT32_MAX - 1;  // In no append line.

  static constexpr int kShards = 16;

  KeywordTable();
  ~KeywordTable();
  KeywordTable(const KeywordTable&) = delete;
  KeywordTable& operator=(const KeywordTable&) = delete;

  static uint64_t hashOf(std::string_view keyword);
  static int shardOf(uint64_t hash) {
    return static_cast<int>(hash & (kShards - 1));
  }

  // Hints that find(…, hash) comes soon: fetches the slot where the search
  // starts, or, once that slot is at hand, the record it points to.
  void prefetch(uint64_t hash) const;
  void prefetchFound(uint64_t hash) const;
  // The reference of `keyword`, whose hash is `hash`, or kNoRef.
  Ref find(std::string_view keyword, uint64_t hash) const;
  // The reference of `keyword`, whose hash is `hash`; when it is not in the
  // table, it is added, as not looked up yet. *added tells whether it was.
  // One walk of the slots. Throws std::bad_alloc when memory runs out.
  Ref findOrAdd(std::string_view keyword, uint64_t hash, bool* added);

  // Sizes shard `shard` to hold `keywords` keywords without growing, so
  // that a caller that expects many does not pay for the growing, which
  // places each keyword again. Never shrinks it; refs stay valid. Runs as
  // findOrAdd() does: on the one thread that adds the shard's keywords.
  // Cost: a walk of the shard's slots when it grows. Throws std::bad_alloc
  // when memory runs out.
  void reserve(int shard, size_t keywords);

  // The keyword's bytes; they stay where they are until clear().
  std::string_view keyword(Ref ref) const;
  uint32_t state(Ref ref) const { return record(ref)[0]; }
  void setState(Ref ref, uint32_t state) { record(ref)[0] = state; }
  // Hints that keyword(ref) or state(ref) comes soon.
  void prefetchRecord(Ref ref) const { __builtin_prefetch(record(ref)); }

  // Frees the slots, for a caller that will look up no more keywords:
  // every Ref stays valid, and keyword(), state() and setState() work on,
  // but find(), findOrAdd() and reserve() may not run until clear().
  void releaseSlots();

  size_t count() const;
  // Memory held, roughly.
  size_t bytes() const;
  // Forgets every keyword; every Ref becomes invalid.
  void clear();

 private:
  struct Shard;
  uint32_t* record(Ref ref) const;

  std::unique_ptr<Shard[]> shards_;
};

#endif  // LINEMERGE_KEYWORD_TABLE_H_
