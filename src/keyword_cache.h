#ifndef LINEMERGE_KEYWORD_CACHE_H_
#define LINEMERGE_KEYWORD_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Keywords already looked up, each with its answer: the first append line
// that holds it, or none.
//
// An open-addressing table of 8-byte slots (32 bits of the hash as a tag,
// and an entry number) over an array of entries that keep a keyword's first
// 16 bytes inline. A lookup thus touches one slot and one entry in the
// common case; the prefetch calls let a caller with many lookups ahead start
// fetching both early, which matters once the table outgrows the caches.
// Memory: about 72 bytes per keyword plus the keyword bytes past 16 and the
// answers.
class KeywordCache {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  KeywordCache();

  static uint64_t hashOf(std::string_view keyword);

  // Hints that find(…, hash) comes soon: fetch its slot, or, once the slot
  // is at hand, its entry.
  void prefetchSlot(uint64_t hash) const;
  void prefetchEntry(uint64_t hash) const;

  // The entry of `keyword` (whose hash is `hash`), or kNone.
  uint32_t find(std::string_view keyword, uint64_t hash) const;
  // A new entry for `keyword`, which must not be in the cache yet, without
  // an answer until setAnswer.
  uint32_t add(std::string_view keyword, uint64_t hash);

  void setAnswer(uint32_t entry, std::string_view line);
  // Whether `entry` has an answer; *line then views it until clear (later
  // answers do not move it).
  bool answer(uint32_t entry, std::string_view* line) const;
  // Hints that answer(entry) comes soon: fetch the entry, or, once it is
  // at hand, the answer's first bytes.
  void prefetchEntryOf(uint32_t entry) const;
  void prefetchAnswer(uint32_t entry) const;

  // Memory held, roughly.
  size_t bytes() const;
  void clear();

 private:
  static constexpr size_t kInline = 16;
  // Answers are kept in blocks of this size, a longer one in its own.
  static constexpr size_t kAnswerBlock = 1 << 20;
  struct Entry {
    char head[kInline];   // The keyword's first bytes.
    uint64_t tailOffset;  // The rest of it, in tails_.
    const char* answer;   // Null until there is one.
    uint64_t keyLength;
    uint64_t answerLength;
    uint64_t hash;
  };

  bool matches(const Entry& entry, std::string_view keyword) const;
  void grow();
  void place(uint64_t hash, uint32_t entry);

  std::vector<uint64_t> slots_;  // tag << 32 | (entry + 1); 0 is empty.
  size_t mask_;
  std::vector<Entry> entries_;
  std::string tails_;
  // The blocks that hold the answers. Short answers fill the block at
  // blockCursor_; a long one gets a block of its own.
  std::vector<std::unique_ptr<char[]>> answerBlocks_;
  char* blockCursor_ = nullptr;
  size_t blockLeft_ = 0;  // Bytes free at blockCursor_.
  size_t answerBytes_ = 0;
};

#endif  // LINEMERGE_KEYWORD_CACHE_H_
