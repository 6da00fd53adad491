#ifndef LINEMERGE_ANSWER_STORE_H_
#define LINEMERGE_ANSWER_STORE_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arena.h"

// The answers found so far. An answer is a line of the append file, named
// by its place there. The scan adds each line once however many keywords
// it answers, and the keywords share its number.
//
// A short answer's text is kept in memory while the allowance lasts; a long
// one, and any once the allowance is spent, keeps only its place, and its
// text is read from the append file when it is written. So memory stays
// within the allowance plus 24 bytes per answer, whatever the lines hold.
//
// Threads: get() and prefetch() may run on any number of threads at once
// while nothing else runs; every other call runs alone.
class AnswerStore {
 public:
  using Id = uint32_t;

  struct Answer {
    uint64_t offset;   // Of the line's first byte in the append file.
    uint64_t length;   // Of its text.
    const char* text;  // The text, or null when it is to be read.
  };

  // Keeps texts of at most `longText` bytes in memory, up to `memoryBytes`
  // in all.
  AnswerStore(size_t memoryBytes, size_t longText);
  // Changes how much text may be kept in all, for the answers added next.
  void setAllowance(size_t memoryBytes) { memoryBytes_ = memoryBytes; }

  // Stores the line at `offset` with a text of `length` bytes. `text` views
  // the text, or is null when it is not at hand (then it is never kept).
  // Throws std::bad_alloc when memory runs out.
  Id add(uint64_t offset, uint64_t length, const char* text);
  // Sets the text length of an answer added before its line's end was read.
  void setLength(Id id, uint64_t length) { at(id).length = length; }

  // An answer; its text stays valid until clear().
  const Answer& get(Id id) const { return at(id); }
  void prefetch(Id id) const { __builtin_prefetch(&at(id)); }

  size_t count() const { return count_; }
  size_t bytes() const;
  void clear();

 private:
  static constexpr int kChunkBits = 14;
  Answer& at(Id id) const {
    assert(id < count_);
    return chunks_[id >> kChunkBits][id & ((1U << kChunkBits) - 1)];
  }
  const char* keep(const char* text, uint64_t length);

  size_t memoryBytes_;
  size_t longText_;
  // Answers in chunks that never move, so growing never copies them.
  std::vector<std::unique_ptr<Answer[]>> chunks_;
  size_t count_ = 0;
  Arena texts_;
  size_t textBytes_ = 0;
};

#endif  // LINEMERGE_ANSWER_STORE_H_
