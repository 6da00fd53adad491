#ifndef LINEMERGE_KEYWORD_FILTER_H_
#define LINEMERGE_KEYWORD_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The filters in front of the keyword index: a text position passes when a
// keyword may start there, and is looked up only then.
//
// KeywordFilter holds the anchor windows of keywords of 4 bytes and more,
// AnchorTable maps a window to the keywords anchored on it, and
// ShortKeywords holds keywords of 1 to 3 bytes exactly.
//
// Threads: each is filled alone; then its const calls may run on any number
// of threads at once.

// A blocked Bloom filter of 4-byte and 8-byte windows. A text position loads
// one block of 64 bytes (one cache line): the one its first 4 bytes pick
// when any 4-byte window is held, else the one its 8-byte window picks; each
// window then tests three bits in one word of that block. With 16 bits per
// window, about 1 position in 200 passes falsely. The filter is sized to the
// windows it holds, up to a maximum that keeps it in the caches.
class KeywordFilter {
 public:
  static uint64_t midHash(uint64_t window4) {
    return window4 * 0x9E3779B97F4A7C15ULL;
  }
  static uint64_t longHash(uint64_t window8) {
    return window8 * 0xC2B2AE3D27D4EB4FULL;
  }

  // Empties the filter and sizes it for `windows` windows, in at most
  // `maxBytes`. `byFirstFour` tells how blocks are picked (see above).
  void reset(size_t windows, size_t maxBytes, bool byFirstFour);
  void addMid(uint32_t window4);
  void addLong(uint64_t window8);

  bool byFirstFour() const { return byFirstFour_; }
  // The block of the position whose 8 bytes are `window8`.
  const uint64_t* blockOf(uint64_t window8) const {
    const uint64_t hash =
        byFirstFour_ ? midHash(window8 & 0xFFFFFFFF) : longHash(window8);
    return blocks_.data() + ((hash >> blockShift_) << 3);
  }
  // Whether the window of `hash` (midHash or longHash) may be in `block`.
  static bool mayHold(const uint64_t* block, uint64_t hash) {
    const uint64_t bits = bitsOf(hash);
    return (block[(hash >> 40) & 7] & bits) == bits;
  }
  size_t bytes() const { return blocks_.size() * sizeof(uint64_t); }

 private:
  static uint64_t bitsOf(uint64_t hash) {
    return uint64_t{1} << ((hash >> 34) & 63) |
           uint64_t{1} << ((hash >> 28) & 63) |
           uint64_t{1} << ((hash >> 22) & 63);
  }
  void add(uint64_t blockHash, uint64_t hash);

  std::vector<uint64_t> blocks_;
  int blockShift_ = 63;
  bool byFirstFour_ = false;
};

// Which keywords are anchored on a window: entries sorted by the bucket of
// their window's hash, with a directory of where each bucket starts. An
// entry holds 32 bits of the hash, to skip most others in its bucket, and a
// value of the caller's. Memory: 8 bytes per entry and 2 per bucket... about
// 10 bytes per entry.
class AnchorTable {
 public:
  struct Entry {
    uint64_t hash;
    uint32_t value;
  };

  // Replaces the table's contents; entries with equal hashes keep their
  // order.
  void build(std::span<const Entry> entries);
  bool empty() const { return slots_.empty(); }
  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&starts_[hash >> shift_]);
  }
  // Calls visit(value) for every entry whose hash may be `hash`.
  template <typename Visit>
  void forEach(uint64_t hash, Visit visit) const {
    const size_t bucket = hash >> shift_;
    const auto tag = static_cast<uint32_t>(hash >> 8);
    for (uint32_t i = starts_[bucket]; i < starts_[bucket + 1]; ++i) {
      if (slots_[i].tag == tag) visit(slots_[i].value);
    }
  }
  size_t bytes() const {
    return slots_.size() * sizeof(Slot) + starts_.size() * sizeof(uint32_t);
  }

 private:
  struct Slot {
    uint32_t tag;
    uint32_t value;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> starts_;  // Per bucket, and one past the last.
  int shift_ = 63;
};

// Keywords of 1 to 3 bytes, held exactly: a bit per possible keyword, and
// in front of them a bit per 2-byte prefix that some keyword starts with,
// so a text position costs one probe of an 8 KB map. The 3-byte map (2 MB)
// is made only when a 3-byte keyword is held.
class ShortKeywords {
 public:
  // Empties the maps, keeping their memory.
  void clear();
  // Adds a keyword of 1 to 3 bytes under the caller's number for it.
  void add(const char* bytes, size_t length, uint32_t number);
  bool empty() const { return count_ == 0; }

  // Whether a keyword may start at a position whose next two bytes are
  // `twoBytes` (little-endian).
  bool mayStartWith(uint32_t twoBytes) const {
    return (prefixes_[twoBytes >> 6] >> (twoBytes & 63) & 1) != 0;
  }
  // Calls visit(number, length) for each keyword that the bytes at a
  // position, `window` (little-endian, at least 3 bytes), begin with.
  template <typename Visit>
  void forEachAt(uint32_t window, Visit visit) const {
    const uint32_t one = window & 0xFF;
    const uint32_t two = window & 0xFFFF;
    const uint32_t three = window & 0xFFFFFF;
    if (testBit(ones_, one)) visit(numberOf(one, 1), 1);
    if (testBit(twos_, two)) visit(numberOf(two, 2), 2);
    if (!threes_.empty() && testBit(threes_, three)) {
      visit(numberOf(three, 3), 3);
    }
  }
  size_t bytes() const;

 private:
  static bool testBit(const std::vector<uint64_t>& bits, uint32_t i) {
    return (bits[i >> 6] >> (i & 63) & 1) != 0;
  }
  static void setBit(std::vector<uint64_t>* bits, uint32_t i) {
    (*bits)[i >> 6] |= uint64_t{1} << (i & 63);
  }
  uint32_t numberOf(uint32_t value, uint32_t length) const;

  size_t count_ = 0;
  std::vector<uint64_t> prefixes_ = std::vector<uint64_t>(1024);
  std::vector<uint64_t> ones_ = std::vector<uint64_t>(4);
  std::vector<uint64_t> twos_ = std::vector<uint64_t>(1024);
  std::vector<uint64_t> threes_;  // 2^24 bits once needed.
  // Open addressing from length << 24 | value to number + 1; 0 is empty.
  std::vector<uint64_t> numbers_;
};

#endif  // LINEMERGE_KEYWORD_FILTER_H_
