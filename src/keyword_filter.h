#ifndef LINEMERGE_KEYWORD_FILTER_H_
#define LINEMERGE_KEYWORD_FILTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The filters in front of the keyword index: a text position passes when a
// keyword may start there, and is looked up only then.
//
// KeywordFilter holds the anchor windows of keywords of 4 bytes and more,
// AnchorTable maps a window to the keywords anchored on it, ShortKeywords
// holds keywords of 1 to 3 bytes exactly, and ByteSet the bytes that their
// windows start with, so that a scan can pass over text of other bytes.
//
// Threads: KeywordFilter and AnchorTable are filled on any number of threads
// at once, ShortKeywords and ByteSet alone; then the const calls of each
// may run on any number of threads at once.

// A filter of 4-byte and 8-byte windows. When it holds 4-byte windows, it
// is a blocked Bloom filter: a text position loads the block of 64 bytes
// (one cache line) that its first 4 bytes pick, and each of its windows
// tests three bits in one word of it; with 16 bits per window, about 1
// position in 200 passes falsely. With 8-byte windows only (or their first
// 5 to 7 bytes, the rest masked off), a window tests two bits of one word
// of a flat map, which costs fewer instructions; with 32 bits per window,
// about 1 in 150 passes falsely (one bit let 1 in 25 pass, and their
// lookups took a quarter of the scan of fixed-width IDs).
// Either is sized to the windows it holds, up to a maximum that keeps it in
// the caches. A flat map of other keys may follow it in its memory: the
// index keeps the whole bytes of keywords of 4 to 7 bytes there.
class KeywordFilter {
 public:
  static uint64_t midHash(uint64_t window4) {
    return window4 * 0x9E3779B97F4A7C15ULL;
  }
  // The 8 bytes from `p`, little-endian: the window of a position.
  static uint64_t windowAt(const char* p) {
    uint64_t window;
    std::memcpy(&window, p, sizeof window);
    return window;
  }
  // A product's bit k depends only on the window's bits up to k, so the
  // high half is folded into the low one: the bits a window sets, and its
  // tag in the anchor table, then depend on all 8 bytes, not on the first
  // four only. Without it, every position that began like an anchor window
  // passed the blocked filter: a third of the positions that passed.
  static constexpr uint64_t kLongMultiplier = 0xC2B2AE3D27D4EB4FULL;
  static uint64_t longHash(uint64_t window8) {
    const uint64_t product = window8 * kLongMultiplier;
    return product ^ (product >> 32);
  }
  // The hash of a whole keyword of 4 to 7 bytes, or of as many text bytes:
  // `window8` holds them first, and bytes after them that do not count.
  static uint64_t midKeywordHash(uint64_t window8, size_t length) {
    return longHash((window8 & narrowMask(length)) |
                    static_cast<uint64_t>(length) << 56);
  }

  // Empties the filter and sizes it for `windows` windows, in at most
  // `maxBytes`. `byFirstFour`: 4-byte windows come too (see above). With
  // `mapKeys`, a flat map for that many keys (16 bits each, at most 1 MB)
  // follows the filter in the same block (map()), so that a pass makes no
  // more large blocks in the heap than it did without it.
  void reset(size_t windows, size_t maxBytes, bool byFirstFour,
             size_t mapKeys = 0);
  // Adds a window; may run on several threads at once, with each other and
  // with the prefetch calls.
  void addMid(uint32_t window4);
  void addLong(uint64_t window8);
  // Adds a key of hash `hash` to the map that follows the filter, for
  // flatMayHold(map(), mapShift(), hash); as addLong() on threads.
  void addToMap(uint64_t hash);
  // Starts fetching the word that addMid() or addLong() would set.
  void prefetchMid(uint32_t window4) const {
    __builtin_prefetch(&blocks_[(midHash(window4) >> blockShift_) << 3], 1);
  }
  void prefetchLong(uint64_t window8) const {
    if (byFirstFour_) {
      prefetchMid(static_cast<uint32_t>(window8));
    } else {
      __builtin_prefetch(&blocks_[longHash(window8) >> blockShift_ >> 6], 1);
    }
  }
  bool byFirstFour() const { return byFirstFour_; }
  // The filter's words, and the shift that picks a block or a bit by a
  // hash; a scan keeps both in locals.
  const uint64_t* words() const { return blocks_.data(); }
  int shift() const { return blockShift_; }
  const uint64_t* map() const { return blocks_.data() + mapStart_; }
  int mapShift() const { return mapShift_; }
  // With 4-byte windows: the word that a position tests, for its 4-byte and
  // its 8-byte window alike, picked by `midHash` of its first 4 bytes.
  static uint64_t wordOf(const uint64_t* words, int shift, uint64_t midHash) {
    return words[((midHash >> shift) << 3) + ((midHash >> 40) & 7)];
  }
  // Whether the window of `hash` (midHash or longHash) may be in `word`.
  static bool mayHold(uint64_t word, uint64_t hash) {
    const uint64_t bits = bitsOf(hash);
    return (word & bits) == bits;
  }
  // Without 4-byte windows, the words are a flat map: an 8-byte window of
  // hash h may be held when flatMayHold(words(), shift(), h).
  static bool flatMayHold(const uint64_t* map, int shift, uint64_t hash) {
    const uint64_t bits = flatBitsOf(hash, shift);
    return (map[hash >> shift >> 6] & bits) == bits;
  }

  // How probeFlat() and ByteSet::heldAt() test positions: one at a time, or
  // many at once with AVX-512 (F, DQ, BW and VBMI), which is about twice as
  // fast. Eight at once, probeFlat() fetches their map words by eight loads
  // (kVector) or one gather instruction (kGather); heldAt() takes either as
  // kVector. kFastest is for the keyword index to choose (fastestProbe()),
  // and never reaches these calls.
  enum class Probe { kPlain, kVector, kGather, kFastest };
  // Whether this CPU can run Probe::kVector and Probe::kGather.
  static bool vectorProbeAvailable();
  // The fastest probe this CPU runs: kPlain without AVX-512; else, with
  // `timeFetches`, kVector or kGather, whichever probeFlat() ran faster here
  // (timed once in a process, about 0.3 ms); else kVector.
  static Probe fastestProbe(bool timeFetches);
  // Without 4-byte windows: writes to passed[] every position p = begin +
  // i * stride (i >= 0, p < end) whose window may be held, in text order,
  // and returns how many there are. A window is the 8 bytes at p and
  // `windowMask`, which keeps its first 5 to 8 bytes (narrowMask()).
  // passed[] must hold one per position; 8 bytes after `end` must be
  // readable. kVector and kGather need vectorProbeAvailable().
  size_t probeFlat(Probe probe, const char* begin, const char* end,
                   size_t stride, uint64_t windowMask,
                   const char** passed) const;
  // The mask that keeps the first `width` bytes of a window.
  static uint64_t narrowMask(size_t width) {
    return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  }

  size_t bytes() const { return blocks_.size() * sizeof(uint64_t); }

 private:
  // The three bits a window sets in its word, looked up rather than made
  // from three shifts, which cost the scan more.
  static uint64_t bitsOf(uint64_t hash) { return kBits[(hash >> 24) & 1023]; }
  // The two bits a window sets in its word of the flat map: one from the
  // hash's top bits, which also pick the word, one from its middle bits.
  static uint64_t flatBitsOf(uint64_t hash, int shift) {
    const uint64_t top = uint64_t{1} << ((hash >> shift) & 63);
    const uint64_t middle = uint64_t{1} << ((hash >> 26) & 63);
    return top | middle;
  }
  static const std::array<uint64_t, 1024> kBits;
  void add(uint64_t wordHash, uint64_t hash);

  std::vector<uint64_t> blocks_;  // The filter's words, then the map's.
  int blockShift_ = 63;
  size_t mapStart_ = 0;
  int mapShift_ = 63;
  bool byFirstFour_ = false;
};

// Which keywords are anchored on a window: buckets of one cache line, each
// of 8 slots of a 32-bit tag and a value of the caller's, chosen by the
// window's hash. The tag lets a lookup pass over other windows' slots
// without looking any further; the caller may make it a hash of more than
// the window (the whole of a short keyword), so that a window shared by
// many keywords costs one probe. A full bucket overflows into the next.
// Memory: 8 to 16 bytes per entry.
class AnchorTable {
 public:
  struct Entry {
    uint64_t hash;  // Of the window: picks the bucket.
    uint32_t tag;
    uint32_t value;
  };

  // Empties the table and sizes it for `entries` entries.
  void reset(size_t entries);
  // Inserts `entry`; may run on several threads at once. Entries of one
  // window inserted by one thread keep the order they come in.
  void insert(const Entry& entry);

  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots_[bucketOf(hash) * kSlots]);
  }
  // Calls visit(tag, value) for every entry whose window may have `hash`.
  template <typename Visit>
  void forEach(uint64_t hash, Visit visit) const {
    for (size_t i = bucketOf(hash) * kSlots;; i = next(i)) {
      const uint64_t slot = slots_[i];
      if (slot == kEmpty) return;
      visit(static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot));
    }
  }
  size_t bytes() const { return slots_.size() * sizeof(uint64_t); }

 private:
  static constexpr size_t kSlots = 8;
  static constexpr uint64_t kEmpty = UINT64_MAX;
  // Any number of buckets: the top 32 bits of the hash, scaled.
  size_t bucketOf(uint64_t hash) const {
    return static_cast<size_t>(((hash >> 32) * buckets_) >> 32);
  }
  size_t next(size_t slot) const {
    return slot + 1 == slots_.size() ? 0 : slot + 1;
  }
  std::vector<uint64_t> slots_ = std::vector<uint64_t>(kSlots, kEmpty);
  uint64_t buckets_ = 1;
};

// Keywords of 1 to 3 bytes, held exactly: a map of a bit for every value of
// three bytes, set where those bytes begin with a keyword, so that a text
// position costs one probe and passes only where a keyword starts. The map
// (2 MB) is made when the first such keyword comes.
class ShortKeywords {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Empties the map, keeping its memory.
  void clear();
  // Adds a keyword of 1 to 3 bytes under the caller's number for it.
  void add(const char* bytes, size_t length, uint32_t number);
  bool empty() const { return count_ == 0; }

  // Whether a keyword starts at a position whose bytes are `window`
  // (little-endian, at least 3 bytes).
  bool startAt(uint64_t window) const {
    const uint32_t index = indexOf(window);
    return (starts_[index >> 6] >> (index & 63) & 1) != 0;
  }
  // Calls visit(number) for each keyword that starts at such a position.
  template <typename Visit>
  void forEachAt(uint64_t window, Visit visit) const {
    for (uint32_t length = 1; length <= 3; ++length) {
      const uint32_t number = numberOf(window, length);
      if (number != kNone) visit(number);
    }
  }
  size_t bytes() const {
    return (starts_.size() + numbers_.size()) * sizeof(uint64_t);
  }

 private:
  // The map's bit for three bytes: the first byte most significant, so that
  // the values that begin with one or two given bytes are one run of bits.
  static uint32_t indexOf(uint64_t window) {
    return __builtin_bswap32(static_cast<uint32_t>(window)) >> 8;
  }
  // The number of the keyword of `length` bytes at the start of `window`.
  uint32_t numberOf(uint64_t window, uint32_t length) const;
  void setBits(uint32_t first, uint32_t count);

  size_t count_ = 0;
  std::vector<uint64_t> starts_;
  // Open addressing from length << 24 | value to number + 1; 0 is empty.
  std::vector<uint64_t> numbers_;
};

// A set of byte values: those of the first bytes of the keywords' anchor
// windows. A text position whose first bytes are not all in the set passes
// no filter, and in much text such bytes are common: no keyword holds a
// space, and IDs are often set in text of other letters. heldAt() tells of
// 64 bytes at once which are in the set, so that a scan can test only the
// positions that start with them.
class ByteSet {
 public:
  void clear() { std::memset(bits_, 0, sizeof bits_); }
  void add(unsigned char byte) {
    bits_[byte >> 3] = static_cast<uint8_t>(bits_[byte >> 3] | 1 << (byte & 7));
  }
  bool has(unsigned char byte) const {
    return (bits_[byte >> 3] >> (byte & 7) & 1) != 0;
  }
  // Bit i is set when p[i] is in the set, for i below 64 and `readable`;
  // the other bits are clear, and no byte from p + readable on is read.
  // Probe::kVector and kGather need KeywordFilter::vectorProbeAvailable().
  uint64_t heldAt(KeywordFilter::Probe probe, const char* p,
                  size_t readable) const;

 private:
  // A bit per byte value; the vector lookup reads a table of 64 bytes, of
  // which the rest stay clear.
  alignas(64) uint8_t bits_[64] = {};
};

#endif  // LINEMERGE_KEYWORD_FILTER_H_
