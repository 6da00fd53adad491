/*
 * Maps each keyword to a line kept for it, with a table of 64-bit slots probed linearly and a
 * vector of entries. A slot packs the upper half of the keyword's hash with its entry number, so
 * most probes end without reading an entry. Each entry holds up to kInline leading bytes of its
 * keyword inline and the rest in tails_, while answer lines are copied into blocks the cache owns.
 * A caller typically calls hashOf(), then find(), then add() on a miss and setAnswer() once the
 * line is known; the prefetch calls let it start those loads early.
 */
#include "keyword_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// A power of two, so that hash & mask_ picks a slot; grow() keeps it one by doubling.
constexpr size_t kFirstSlots = 1024;

// Stored beside the entry number in a slot, so that a probe rejects most other keywords without
// touching entries_.
uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

KeywordCache::KeywordCache() : slots_(kFirstSlots, 0), mask_(kFirstSlots - 1) {}

uint64_t KeywordCache::hashOf(std::string_view keyword) {
  return std::hash<std::string_view>{}(keyword);
}

void KeywordCache::prefetchSlot(uint64_t hash) const {
  __builtin_prefetch(&slots_[hash & mask_]);
}

void KeywordCache::prefetchEntry(uint64_t hash) const {
  const uint64_t slot = slots_[hash & mask_];
  if (slot != 0) {
    __builtin_prefetch(&entries_[static_cast<uint32_t>(slot) - 1]);
  }
}

bool KeywordCache::matches(const Entry& entry, std::string_view keyword) const {
  if (entry.keyLength != keyword.size()) return false;
  const size_t head = std::min(keyword.size(), kInline);
  if (std::memcmp(entry.head, keyword.data(), head) != 0) return false;
  return keyword.size() <= kInline ||
         std::memcmp(tails_.data() + entry.tailOffset, keyword.data() + kInline,
                     keyword.size() - kInline) == 0;
}

uint32_t KeywordCache::find(std::string_view keyword, uint64_t hash) const {
  const uint32_t tag = tagOf(hash);
  // Probing stops at the first empty slot; add() keeps the table at most half full, so one is
  // always reached.
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return kNone;
    const uint32_t entry = static_cast<uint32_t>(slot) - 1;
    if (tagOf(slot) == tag && matches(entries_[entry], keyword)) return entry;
  }
}

void KeywordCache::place(uint64_t hash, uint32_t entry) {
  size_t i = hash & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  // The entry number is stored plus one, so that a zero slot means empty: entry 0 with tag 5
  // becomes 5 << 32 | 1.
  slots_[i] = uint64_t{tagOf(hash)} << 32 | (entry + 1);
}

void KeywordCache::grow() {
  slots_.assign(slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  // Slots keep only the tag, so each entry's full hash is kept to place it again in the doubled
  // table.
  for (uint32_t e = 0; e < entries_.size(); ++e) place(entries_[e].hash, e);
}

uint32_t KeywordCache::add(std::string_view keyword, uint64_t hash) {
  // With 1024 slots the 512th entry fits, as (511 + 1) * 2 = 1024, and the 513th doubles the table
  // to 2048.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  Entry entry = {};
  std::memcpy(entry.head, keyword.data(), std::min(keyword.size(), kInline));
  entry.tailOffset = tails_.size();
  if (keyword.size() > kInline) tails_.append(keyword.substr(kInline));
  entry.answer = nullptr;
  entry.keyLength = keyword.size();
  entry.hash = hash;
  const auto number = static_cast<uint32_t>(entries_.size());
  entries_.push_back(entry);
  place(hash, number);
  return number;
}

void KeywordCache::setAnswer(uint32_t entry, std::string_view line) {
  char* at;
  // A line over a quarter block gets a block of its own; shorter lines are packed into the current
  // block, and a new one is begun when the rest is too small.
  if (line.size() > kAnswerBlock / 4) {
    answerBlocks_.push_back(std::make_unique<char[]>(line.size()));
    at = answerBlocks_.back().get();
    answerBytes_ += line.size();
  } else {
    if (blockCursor_ == nullptr || blockLeft_ < line.size()) {
      answerBlocks_.push_back(std::make_unique<char[]>(kAnswerBlock));
      blockCursor_ = answerBlocks_.back().get();
      blockLeft_ = kAnswerBlock;
      answerBytes_ += kAnswerBlock;
    }
    at = blockCursor_;
    blockCursor_ += line.size();
    blockLeft_ -= line.size();
  }
  std::memcpy(at, line.data(), line.size());
  entries_[entry].answer = at;
  entries_[entry].answerLength = line.size();
}

bool KeywordCache::answer(uint32_t entry, std::string_view* line) const {
  const Entry& e = entries_[entry];
  if (e.answer == nullptr) return false;
  *line = std::string_view(e.answer, e.answerLength);
  return true;
}

void KeywordCache::prefetchEntryOf(uint32_t entry) const {
  __builtin_prefetch(&entries_[entry]);
}

void KeywordCache::prefetchAnswer(uint32_t entry) const {
  const Entry& e = entries_[entry];
  if (e.answer != nullptr) __builtin_prefetch(e.answer);
}

// Counts whole answer blocks, their unused room included.
size_t KeywordCache::bytes() const {
  return slots_.size() * sizeof(uint64_t) + entries_.size() * sizeof(Entry) +
         tails_.size() + answerBytes_;
}

// Frees every answer block, so lines that answer() returned before no longer point to valid bytes.
void KeywordCache::clear() {
  slots_.assign(kFirstSlots, 0);
  mask_ = kFirstSlots - 1;
  entries_.clear();
  tails_.clear();
  answerBlocks_.clear();
  blockCursor_ = nullptr;
  blockLeft_ = 0;
  answerBytes_ = 0;
}
