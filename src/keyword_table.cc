#include "keyword_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "byte_hash.h"

namespace {

// A reference: shard (4 bits), block (12 bits), then the record's offset in
// the block in 4-byte words (16 bits). Blocks are 256 KB; a record that
// does not fit one gets a block of its own.
constexpr int kBlockBits = 12;
constexpr int kWordBits = 16;
constexpr size_t kBlockBytes = size_t{4} << kWordBits;
constexpr size_t kMaxBlocks = size_t{1} << kBlockBits;
constexpr size_t kFirstSlots = 64;
constexpr size_t kHeaderWords = 2;  // State, length.

uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

// On cache lines of its own: the threads that add keywords at once each add
// to their own shards, and shards side by side shared lines.
struct alignas(64) KeywordTable::Shard {
  std::vector<uint64_t> slots;  // tag << 32 | (ref + 1); 0 is empty.
  int slotBits = 0;
  bool slotsReleased = false;  // By releaseSlots(); lookups may not come.
  size_t count = 0;
  std::vector<std::unique_ptr<uint32_t[]>> blocks;
  size_t blockWordsUsed = 0;  // In the last block, when it is a shared one.
  size_t blockWordsTotal = 0;
  size_t recordBytes = 0;

  size_t homeOf(uint32_t tag) const {
    return slotBits == 0 ? 0 : tag >> (32 - slotBits);
  }
  size_t mask() const { return slots.size() - 1; }
  void place(uint64_t slot) {
    size_t i = homeOf(static_cast<uint32_t>(slot >> 32));
    while (slots[i] != 0) i = (i + 1) & mask();
    slots[i] = slot;
  }
  // Whether `keywords` keywords fit the slots as they are: at most 70% of
  // them taken, or the walks grow long.
  bool fits(size_t keywords) const { return keywords * 10 <= slots.size() * 7; }
  void growTo(size_t slotCount) {
    std::vector<uint64_t> old;
    old.swap(slots);
    slots.assign(slotCount, 0);
    slotBits = __builtin_ctzll(slots.size());
    for (uint64_t slot : old) {
      if (slot != 0) place(slot);
    }
  }
};

KeywordTable::KeywordTable() : shards_(new Shard[kShards]) {}

KeywordTable::~KeywordTable() = default;

uint64_t KeywordTable::hashOf(std::string_view keyword) {
  return hashBytes(keyword);
}

uint32_t* KeywordTable::record(Ref ref) const {
  const Shard& shard = shards_[ref >> (kBlockBits + kWordBits)];
  const size_t block = (ref >> kWordBits) & (kMaxBlocks - 1);
  return shard.blocks[block].get() + (ref & ((1U << kWordBits) - 1));
}

std::string_view KeywordTable::keyword(Ref ref) const {
  const uint32_t* header = record(ref);
  return {reinterpret_cast<const char*>(header + kHeaderWords), header[1]};
}

void KeywordTable::prefetch(uint64_t hash) const {
  const Shard& shard = shards_[shardOf(hash)];
  if (!shard.slots.empty()) {
    __builtin_prefetch(&shard.slots[shard.homeOf(tagOf(hash))]);
  }
}

void KeywordTable::prefetchFound(uint64_t hash) const {
  const Shard& shard = shards_[shardOf(hash)];
  if (shard.slots.empty()) return;
  const uint64_t slot = shard.slots[shard.homeOf(tagOf(hash))];
  if (slot != 0 && static_cast<uint32_t>(slot >> 32) == tagOf(hash)) {
    __builtin_prefetch(record(static_cast<uint32_t>(slot) - 1));
  }
}

KeywordTable::Ref KeywordTable::find(std::string_view keyword,
                                     uint64_t hash) const {
  const Shard& shard = shards_[shardOf(hash)];
  assert(!shard.slotsReleased);
  if (shard.slots.empty()) return kNoRef;
  const uint32_t tag = tagOf(hash);
  for (size_t i = shard.homeOf(tag);; i = (i + 1) & shard.mask()) {
    const uint64_t slot = shard.slots[i];
    if (slot == 0) return kNoRef;
    if (static_cast<uint32_t>(slot >> 32) != tag) continue;
    const Ref ref = static_cast<uint32_t>(slot) - 1;
    if (this->keyword(ref) == keyword) return ref;
  }
}

KeywordTable::Ref KeywordTable::findOrAdd(std::string_view keyword,
                                          uint64_t hash, bool* added) {
  const int shardNumber = shardOf(hash);
  Shard& shard = shards_[shardNumber];
  assert(!shard.slotsReleased);
  if (!shard.fits(shard.count + 1)) {
    shard.growTo(shard.slots.empty() ? kFirstSlots : shard.slots.size() * 2);
  }
  // One walk from the home slot: the keyword's slot, or the empty one it
  // takes.
  const uint32_t tag = tagOf(hash);
  size_t slot = shard.homeOf(tag);
  for (; shard.slots[slot] != 0; slot = (slot + 1) & shard.mask()) {
    if (static_cast<uint32_t>(shard.slots[slot] >> 32) != tag) continue;
    const Ref ref = static_cast<uint32_t>(shard.slots[slot]) - 1;
    if (this->keyword(ref) == keyword) {
      *added = false;
      return ref;
    }
  }
  const size_t words = kHeaderWords + (keyword.size() + 3) / 4;
  // A record goes into the last block when it fits; else into a new block,
  // shared when the record is small, its own when it is not.
  if (shard.blocks.empty() ||
      shard.blockWordsUsed + words > shard.blockWordsTotal) {
    if (shard.blocks.size() == kMaxBlocks) throw std::bad_alloc();
    const size_t blockWords = std::max(words, kBlockBytes / 4);
    shard.blocks.emplace_back(new uint32_t[blockWords]);
    shard.blockWordsUsed = 0;
    shard.blockWordsTotal = blockWords;
    shard.recordBytes += blockWords * 4;
  }
  const size_t block = shard.blocks.size() - 1;
  uint32_t* header = shard.blocks[block].get() + shard.blockWordsUsed;
  header[0] = kUnresolved;
  header[1] = static_cast<uint32_t>(keyword.size());
  if (!keyword.empty()) {
    std::memcpy(header + kHeaderWords, keyword.data(), keyword.size());
  }
  const Ref ref = static_cast<Ref>(shardNumber) << (kBlockBits + kWordBits) |
                  static_cast<Ref>(block) << kWordBits |
                  static_cast<Ref>(shard.blockWordsUsed);
  shard.blockWordsUsed += words;
  // A block of its own is full at once; the next record starts a new one.
  if (shard.blockWordsTotal > kBlockBytes / 4) {
    shard.blockWordsUsed = shard.blockWordsTotal;
  }
  shard.slots[slot] = uint64_t{tag} << 32 | (uint64_t{ref} + 1);
  ++shard.count;
  *added = true;
  return ref;
}

void KeywordTable::reserve(int shard, size_t keywords) {
  assert(shard >= 0 && shard < kShards && keywords <= SIZE_MAX / 10);
  Shard& own = shards_[shard];
  assert(!own.slotsReleased);
  if (own.fits(keywords)) return;
  size_t slotCount = std::max(kFirstSlots, own.slots.size());
  while (slotCount * 7 < keywords * 10) slotCount *= 2;
  own.growTo(slotCount);
}

void KeywordTable::releaseSlots() {
  for (int s = 0; s < kShards; ++s) {
    std::vector<uint64_t>().swap(shards_[s].slots);
    shards_[s].slotBits = 0;
    shards_[s].slotsReleased = true;
  }
}

size_t KeywordTable::count() const {
  size_t total = 0;
  for (int s = 0; s < kShards; ++s) total += shards_[s].count;
  return total;
}

size_t KeywordTable::bytes() const {
  size_t total = 0;
  for (int s = 0; s < kShards; ++s) {
    total +=
        shards_[s].slots.size() * sizeof(uint64_t) + shards_[s].recordBytes;
  }
  return total;
}

void KeywordTable::clear() {
  for (int s = 0; s < kShards; ++s) shards_[s] = Shard();
}
