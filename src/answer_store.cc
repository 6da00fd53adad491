/*
 * Holds answers in fixed chunks of 16384 entries and copies short texts into an arena until the
 * byte allowance runs out.
 */
#include "answer_store.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kTextBlock = 256 << 10;

}  // namespace

// The longest kept text is capped at a quarter of an arena block, 64 KiB.
AnswerStore::AnswerStore(size_t memoryBytes, size_t longText)
    : memoryBytes_(memoryBytes),
      longText_(std::min(longText, kTextBlock / 4)),
      texts_(kTextBlock) {}

const char* AnswerStore::keep(const char* text, uint64_t length) {
  // A null return leaves the answer to be read from the append file later.
  if (text == nullptr || length > longText_ ||
      textBytes_ + length > memoryBytes_) {
    return nullptr;
  }
  char* at = texts_.allocate(length);
  if (length > 0) std::memcpy(at, text, length);
  textBytes_ += length;
  return at;
}

AnswerStore::Id AnswerStore::add(uint64_t offset, uint64_t length,
                                 const char* text) {
  // A new chunk is added when count_ fills the last one; at count_ 16384 a second chunk is made.
  if ((count_ >> kChunkBits) == chunks_.size()) {
    chunks_.emplace_back(new Answer[size_t{1} << kChunkBits]);
  }
  const auto id = static_cast<Id>(count_++);
  at(id) = {offset, length, keep(text, length)};
  return id;
}

size_t AnswerStore::bytes() const {
  // Counts whole chunks, including entries not yet used.
  return chunks_.size() * (sizeof(Answer) << kChunkBits) + texts_.bytes();
}

void AnswerStore::clear() {
  chunks_.clear();
  count_ = 0;
  texts_.clear();
  textBytes_ = 0;
}
