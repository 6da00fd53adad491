#include "keyword_filter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// Bits the filter spends per window, and its smallest size in blocks.
constexpr size_t kBitsPerWindow = 16;
constexpr size_t kMinBlocks = 2;

// The bits of an index into a power of two of at least `count` items, and
// at least 1.
int bitsFor(size_t count) {
  int bits = 1;
  while ((size_t{1} << bits) < count) ++bits;
  return bits;
}

}  // namespace

void KeywordFilter::reset(size_t windows, size_t maxBytes, bool byFirstFour) {
  const size_t wanted = windows * kBitsPerWindow / 512;
  size_t blocks = kMinBlocks;
  while (blocks < wanted && blocks * 2 * 64 <= maxBytes) blocks *= 2;
  blockShift_ = 64 - __builtin_ctzll(blocks);
  byFirstFour_ = byFirstFour;
  blocks_.assign(blocks * 8, 0);
}

void KeywordFilter::add(uint64_t blockHash, uint64_t hash) {
  uint64_t* block = blocks_.data() + ((blockHash >> blockShift_) << 3);
  block[(hash >> 40) & 7] |= bitsOf(hash);
}

void KeywordFilter::addMid(uint32_t window4) {
  assert(byFirstFour_);
  add(midHash(window4), midHash(window4));
}

void KeywordFilter::addLong(uint64_t window8) {
  const uint64_t hash = longHash(window8);
  add(byFirstFour_ ? midHash(window8 & 0xFFFFFFFF) : hash, hash);
}

void AnchorTable::build(std::span<const Entry> entries) {
  const int bits = bitsFor(std::max<size_t>(entries.size() / 2, 1));
  shift_ = 64 - bits;
  const size_t buckets = size_t{1} << bits;
  starts_.assign(buckets + 1, 0);
  for (const Entry& entry : entries) ++starts_[(entry.hash >> shift_) + 1];
  for (size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
  slots_.resize(entries.size());
  std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (const Entry& entry : entries) {
    slots_[next[entry.hash >> shift_]++] = {
        static_cast<uint32_t>(entry.hash >> 8), entry.value};
  }
}

void ShortKeywords::clear() {
  count_ = 0;
  std::fill(prefixes_.begin(), prefixes_.end(), 0);
  std::fill(ones_.begin(), ones_.end(), 0);
  std::fill(twos_.begin(), twos_.end(), 0);
  std::fill(threes_.begin(), threes_.end(), 0);
  numbers_.clear();
}

uint32_t ShortKeywords::numberOf(uint32_t value, uint32_t length) const {
  const uint64_t key = uint64_t{length} << 24 | value;
  const size_t mask = numbers_.size() - 1;
  for (size_t i = (key * 0x9E3779B97F4A7C15ULL) >> 32 & mask;;
       i = (i + 1) & mask) {
    assert(numbers_[i] != 0);
    if (numbers_[i] >> 32 == key) return static_cast<uint32_t>(numbers_[i]) - 1;
  }
}

void ShortKeywords::add(const char* bytes, size_t length, uint32_t number) {
  assert(length >= 1 && length <= 3);
  uint32_t value = 0;
  std::memcpy(&value, bytes, length);
  if (length == 1) {
    setBit(&ones_, value);
    for (uint32_t next = 0; next < 256; ++next) {
      setBit(&prefixes_, value | next << 8);
    }
  } else {
    setBit(&prefixes_, value & 0xFFFF);
    if (length == 2) {
      setBit(&twos_, value);
    } else {
      if (threes_.empty()) threes_.assign((size_t{1} << 24) / 64, 0);
      setBit(&threes_, value);
    }
  }
  // The number map stays at most half full.
  if ((count_ + 1) * 2 > numbers_.size()) {
    std::vector<uint64_t> old;
    old.swap(numbers_);
    numbers_.assign(std::max<size_t>(64, old.size() * 2), 0);
    const size_t mask = numbers_.size() - 1;
    for (uint64_t entry : old) {
      if (entry == 0) continue;
      size_t i = ((entry >> 32) * 0x9E3779B97F4A7C15ULL) >> 32 & mask;
      while (numbers_[i] != 0) i = (i + 1) & mask;
      numbers_[i] = entry;
    }
  }
  const uint64_t key = uint64_t{length} << 24 | value;
  const size_t mask = numbers_.size() - 1;
  size_t i = (key * 0x9E3779B97F4A7C15ULL) >> 32 & mask;
  while (numbers_[i] != 0) i = (i + 1) & mask;
  numbers_[i] = key << 32 | (uint64_t{number} + 1);
  ++count_;
}

size_t ShortKeywords::bytes() const {
  return (prefixes_.size() + ones_.size() + twos_.size() + threes_.size() +
          numbers_.size()) *
         sizeof(uint64_t);
}
