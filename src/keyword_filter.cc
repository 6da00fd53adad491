#include "keyword_filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>

#include "vector_probe.h"

namespace {

// Bits the filter spends per window, blocked or flat, and its smallest size
// in blocks.
constexpr size_t kBitsPerWindow = 16;
constexpr size_t kFlatBitsPerWindow = 32;
constexpr size_t kMinBlocks = 2;
// The map that follows the filter: bits per key, and its largest size.
constexpr size_t kMapBitsPerKey = 16;
constexpr size_t kMaxMapBytes = 1 << 20;

// The bits of a flat map for `keys` keys of `bitsPerKey` bits, a power of
// two from 4096 to `maxBytes` bytes.
size_t flatMapBits(size_t keys, size_t bitsPerKey, size_t maxBytes) {
  size_t bits = size_t{1} << 12;
  while (bits < keys * bitsPerKey && bits * 2 <= maxBytes * 8) bits *= 2;
  return bits;
}

}  // namespace

void KeywordFilter::reset(size_t windows, size_t maxBytes, bool byFirstFour,
                          size_t mapKeys) {
  byFirstFour_ = byFirstFour;
  if (!byFirstFour) {
    // A flat map of bits; blockShift_ picks a bit.
    const size_t bits = flatMapBits(windows, kFlatBitsPerWindow, maxBytes);
    blockShift_ = 64 - __builtin_ctzll(bits);
    mapStart_ = bits / 64;
  } else {
    const size_t wanted = windows * kBitsPerWindow / 512;
    size_t blocks = kMinBlocks;
    while (blocks < wanted && blocks * 2 * 64 <= maxBytes) blocks *= 2;
    blockShift_ = 64 - __builtin_ctzll(blocks);
    mapStart_ = blocks * 8;
  }
  size_t mapBits = 0;
  if (mapKeys > 0) {
    mapBits = flatMapBits(mapKeys, kMapBitsPerKey, kMaxMapBytes);
    mapShift_ = 64 - __builtin_ctzll(mapBits);
  }
  blocks_.assign(mapStart_ + mapBits / 64, 0);
}

namespace {

// Three distinct bits of 64, from a number below 1024.
constexpr uint64_t threeBits(uint64_t number) {
  uint64_t mixed = (number + 1) * 0x9E3779B97F4A7C15ULL;
  uint64_t bits = 0;
  while (__builtin_popcountll(bits) < 3) {
    bits |= uint64_t{1} << (mixed >> 58);
    mixed = mixed * 0xC2B2AE3D27D4EB4FULL + 1;
  }
  return bits;
}

constexpr std::array<uint64_t, 1024> makeBitTable() {
  std::array<uint64_t, 1024> table = {};
  for (uint64_t i = 0; i < table.size(); ++i) table[i] = threeBits(i);
  return table;
}

}  // namespace

const std::array<uint64_t, 1024> KeywordFilter::kBits = makeBitTable();

void KeywordFilter::add(uint64_t wordHash, uint64_t hash) {
  uint64_t* block = blocks_.data() + ((wordHash >> blockShift_) << 3);
  // Threads that fill the filter at once may set bits of one word.
  std::atomic_ref<uint64_t>(block[(wordHash >> 40) & 7])
      .fetch_or(bitsOf(hash), std::memory_order_relaxed);
}

void KeywordFilter::addMid(uint32_t window4) {
  assert(byFirstFour_);
  add(midHash(window4), midHash(window4));
}

void KeywordFilter::addToMap(uint64_t hash) {
  assert(blocks_.size() > mapStart_);
  std::atomic_ref<uint64_t>(blocks_[mapStart_ + (hash >> mapShift_ >> 6)])
      .fetch_or(flatBitsOf(hash, mapShift_), std::memory_order_relaxed);
}

void KeywordFilter::addLong(uint64_t window8) {
  const uint64_t hash = longHash(window8);
  if (!byFirstFour_) {
    std::atomic_ref<uint64_t>(blocks_[hash >> blockShift_ >> 6])
        .fetch_or(flatBitsOf(hash, blockShift_), std::memory_order_relaxed);
    return;
  }
  add(midHash(window8 & 0xFFFFFFFF), hash);
}

namespace {

size_t probeFlatPlain(const uint64_t* map, int shift, const char* begin,
                      const char* end, size_t stride, uint64_t windowMask,
                      const char** passed) {
  size_t count = 0;
  for (const char* p = begin; p < end; p += stride) {
    const uint64_t window = KeywordFilter::windowAt(p) & windowMask;
    if (KeywordFilter::flatMayHold(map, shift,
                                   KeywordFilter::longHash(window))) {
      passed[count++] = p;
    }
  }
  return count;
}

}  // namespace

bool KeywordFilter::vectorProbeAvailable() { return vectorProbeRuns(); }

KeywordFilter::Probe KeywordFilter::fastestProbe(bool timeFetches) {
  if (!vectorProbeAvailable()) return Probe::kPlain;
  if (!timeFetches) return Probe::kVector;
  return fasterWordFetch() == WordFetch::kGather ? Probe::kGather
                                                 : Probe::kVector;
}

size_t KeywordFilter::probeFlat(Probe probe, const char* begin, const char* end,
                                size_t stride, uint64_t windowMask,
                                const char** passed) const {
  assert(!byFirstFour_ && stride >= 1 && stride <= 8);
  assert(windowMask == narrowMask(5) || windowMask == narrowMask(6) ||
         windowMask == narrowMask(7) || windowMask == narrowMask(8));
  assert(probe != Probe::kFastest);
  assert(probe == Probe::kPlain || vectorProbeAvailable());
  size_t count = 0;
  if (probe != Probe::kPlain) {
    begin = probeFlatVector(
        blocks_.data(), blockShift_, begin, end, stride, windowMask,
        probe == Probe::kGather ? WordFetch::kGather : WordFetch::kLoads,
        passed, &count);
  }
  return count + probeFlatPlain(blocks_.data(), blockShift_, begin, end, stride,
                                windowMask, passed + count);
}

void AnchorTable::reset(size_t entries) {
  // At most three quarters of the slots are used, so that a lookup, which
  // reads from its bucket's first slot to the next empty one, seldom reads
  // past its bucket, and there is always an empty slot to stop at.
  buckets_ = entries * 4 / 3 / kSlots + 1;
  slots_.assign(buckets_ * kSlots, kEmpty);
}

void AnchorTable::insert(const Entry& entry) {
  assert(entry.value != UINT32_MAX || entry.tag != UINT32_MAX);
  const uint64_t filled = uint64_t{entry.tag} << 32 | entry.value;
  // Threads that insert at once claim empty slots. A slot once filled stays
  // so, so one thread's entries of a window keep their order.
  for (size_t i = bucketOf(entry.hash) * kSlots;; i = next(i)) {
    std::atomic_ref<uint64_t> slot(slots_[i]);
    uint64_t empty = kEmpty;
    if (slot.load(std::memory_order_relaxed) == kEmpty &&
        slot.compare_exchange_strong(empty, filled,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
}

void ShortKeywords::clear() {
  count_ = 0;
  std::fill(starts_.begin(), starts_.end(), 0);
  std::fill(numbers_.begin(), numbers_.end(), 0);
}

void ShortKeywords::setBits(uint32_t first, uint32_t count) {
  for (uint32_t bit = first; bit < first + count;) {
    if ((bit & 63) == 0 && first + count - bit >= 64) {
      starts_[bit >> 6] = ~uint64_t{0};
      bit += 64;
    } else {
      starts_[bit >> 6] |= uint64_t{1} << (bit & 63);
      ++bit;
    }
  }
}

uint32_t ShortKeywords::numberOf(uint64_t window, uint32_t length) const {
  if (numbers_.empty()) return kNone;
  const uint64_t key =
      uint64_t{length} << 24 | (window & ((uint64_t{1} << (8 * length)) - 1));
  const size_t mask = numbers_.size() - 1;
  for (size_t i = (key * 0x9E3779B97F4A7C15ULL) >> 32 & mask;;
       i = (i + 1) & mask) {
    if (numbers_[i] == 0) return kNone;
    if (numbers_[i] >> 32 == key) {
      return static_cast<uint32_t>(numbers_[i]) - 1;
    }
  }
}

void ShortKeywords::add(const char* bytes, size_t length, uint32_t number) {
  assert(length >= 1 && length <= 3);
  if (starts_.empty()) starts_.assign((size_t{1} << 24) / 64, 0);
  uint64_t window = 0;
  std::memcpy(&window, bytes, length);
  // The values of three bytes that begin with the keyword's bytes.
  const uint32_t first = indexOf(window);
  setBits(first, uint32_t{1} << (8 * (3 - length)));
  // The number map stays at most half full.
  if ((count_ + 1) * 2 > numbers_.size()) {
    std::vector<uint64_t> old;
    old.swap(numbers_);
    numbers_.assign(std::max<size_t>(64, old.size() * 2), 0);
    const size_t mask = numbers_.size() - 1;
    for (const uint64_t entry : old) {
      if (entry == 0) continue;
      size_t i = ((entry >> 32) * 0x9E3779B97F4A7C15ULL) >> 32 & mask;
      while (numbers_[i] != 0) i = (i + 1) & mask;
      numbers_[i] = entry;
    }
  }
  const uint64_t key = uint64_t{length} << 24 | window;
  const size_t mask = numbers_.size() - 1;
  size_t i = (key * 0x9E3779B97F4A7C15ULL) >> 32 & mask;
  while (numbers_[i] != 0) i = (i + 1) & mask;
  numbers_[i] = key << 32 | (uint64_t{number} + 1);
  ++count_;
}

uint64_t ByteSet::heldAt(KeywordFilter::Probe probe, const char* p,
                         size_t readable) const {
  assert(probe != KeywordFilter::Probe::kFastest);
  assert(probe == KeywordFilter::Probe::kPlain ||
         KeywordFilter::vectorProbeAvailable());
  if (probe != KeywordFilter::Probe::kPlain) {
    return heldBytesVector(bits_, p, readable);
  }
  const size_t count = std::min<size_t>(readable, 64);
  uint64_t held = 0;
  for (size_t i = 0; i < count; ++i) {
    if (has(static_cast<unsigned char>(p[i]))) held |= uint64_t{1} << i;
  }
  return held;
}
