#include "scan_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "line_reader.h"

namespace {

// Readable bytes after a chunk, so an 8-byte load at any position in it
// stays inside the buffer.
constexpr size_t kPad = 16;
constexpr int kMaxWidth = 8;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
// Groups: widths 1 to 7 tested at every position, then width 8 with the
// strides 1, 2, 4 and 8.
constexpr int kStrides[] = {1, 2, 4, 8};
constexpr int kGroups = kMaxWidth - 1 + 4;
// The (window, keyword) pairs one request indexes at most; a larger request
// is searched in parts, so the tables stay within a few tens of MB.
constexpr size_t kMaxPairs = size_t{1} << 18;

// The group of keywords of `length` (at least 1) bytes.
int groupIndex(size_t length) {
  if (length < kMaxWidth) return static_cast<int>(length) - 1;
  int g = kGroups - 1;
  while (static_cast<size_t>(kStrides[g - (kMaxWidth - 1)]) > length - 7) --g;
  return g;
}

// The windows a keyword of `length` bytes is entered under.
size_t pairsOf(size_t length) {
  const int g = groupIndex(std::max<size_t>(length, 1));
  return g < kMaxWidth - 1 ? 1
                           : static_cast<size_t>(kStrides[g - (kMaxWidth - 1)]);
}

// A window of `width` bytes at `p`, as an integer.
uint64_t windowAt(const char* p, uint64_t mask) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word & mask;
}

// An open-addressing multimap from 64-bit keys to 64-bit values, sized once
// for the number of pairs it will hold. The search builds its tables once per
// request and then only reads them, from two threads at once.
class U64Multimap {
 public:
  U64Multimap() = default;
  explicit U64Multimap(size_t pairs) {
    int bits = 4;
    while ((size_t{1} << bits) < pairs * 2) ++bits;
    shift_ = 64 - bits;
    slots_.assign(size_t{1} << bits, Slot{0, kEmpty});
  }

  // Adds the pair unless it is there already.
  void insert(uint64_t key, uint64_t value) {
    size_t i = home(key);
    for (; slots_[i].value != kEmpty; i = next(i)) {
      if (slots_[i].key == key && slots_[i].value == value) return;
    }
    slots_[i] = {key, value};
  }

  // Hints that insert or forEach with `key` comes soon.
  void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }

  // Calls visit(value) for every pair with `key`.
  template <typename Visit>
  void forEach(uint64_t key, Visit visit) const {
    for (size_t i = home(key); slots_[i].value != kEmpty; i = next(i)) {
      if (slots_[i].key == key) visit(slots_[i].value);
    }
  }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;
  struct Slot {
    uint64_t key;
    uint64_t value;
  };
  size_t home(uint64_t key) const { return (key * kMultiplier) >> shift_; }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  std::vector<Slot> slots_;
  int shift_ = 64;
};

uint64_t hashBytes(const char* data, size_t size) {
  return std::hash<std::string_view>{}(std::string_view(data, size));
}

// Keywords that are looked for through windows of one width, tested at
// every `stride`-th position. A keyword of length L >= 8 + stride - 1 has,
// within its first `stride` bytes, a start for an 8-byte window that lies on
// a tested position, so each such keyword is entered once for each of those
// starts; a hit at text position p for the start j of the keyword is then a
// candidate at p - j. Long keywords thus cost fewer tested positions.
struct Group {
  int width = 0;
  int stride = 1;
  uint64_t mask = 0;
  int shift = 0;
  size_t entries = 0;
  // A blocked Bloom filter: each window sets two bits in one word, the word
  // chosen by the top bits of the window's hash and the bits by two fields
  // in its middle. With 32 bits per window, under 1 in 100 tested positions
  // passes it falsely.
  std::vector<uint64_t> filter;
  // Window -> the packed (length, start) pairs of the keywords that have it.
  U64Multimap shapes;

  static uint64_t hashOf(uint64_t window) { return window * kMultiplier; }
  size_t wordOf(uint64_t hash) const { return hash >> shift; }
  static uint64_t bitsOf(uint64_t hash) {
    return uint64_t{1} << ((hash >> 20) & 63) | uint64_t{1}
                                                    << ((hash >> 26) & 63);
  }
};

uint64_t packShape(size_t length, int start) {
  return uint64_t{length} << 3 | static_cast<uint64_t>(start);
}

// Where each keyword was first seen in one scan.
struct Hits {
  std::vector<uint64_t> position;  // Per keyword; kNotHit when not seen.
  std::vector<uint32_t> hit;       // Keywords seen, to reset cheaply.
  static constexpr uint64_t kNotHit = UINT64_MAX;

  void reset(size_t keywords) {
    if (position.size() != keywords) {
      position.assign(keywords, kNotHit);
      hit.clear();
      return;
    }
    for (uint32_t k : hit) position[k] = kNotHit;
    hit.clear();
  }
};

// The bytes being scanned: whole lines, at the start of a line.
struct Region {
  const char* begin;
  const char* end;
  bool hasNul;

  // Whether a match of `length` bytes at `p` lies in the line's text: not
  // after a NUL in its line, and not ending in the CR of a CR LF pair.
  bool inText(const char* p, size_t length) const {
    if (p[length - 1] == '\r' && p + length < end && p[length] == '\n') {
      return false;
    }
    if (!hasNul) return true;
    const char* lf = static_cast<const char*>(
        memrchr(begin, '\n', static_cast<size_t>(p - begin)));
    const char* lineStart = lf == nullptr ? begin : lf + 1;
    return std::memchr(lineStart, '\0', static_cast<size_t>(p - lineStart)) ==
           nullptr;
  }

  // The text of the line around `p`.
  std::string_view lineAround(const char* p) const {
    const char* lf = static_cast<const char*>(
        memrchr(begin, '\n', static_cast<size_t>(p - begin)));
    const char* start = lf == nullptr ? begin : lf + 1;
    const char* stop = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (stop == nullptr) {
      stop = end;
    } else if (stop > start && stop[-1] == '\r') {
      --stop;
    }
    return lineText(std::string_view(start, static_cast<size_t>(stop - start)));
  }
};

class PatternSet {
 public:
  // Indexes the non-empty keywords; their views must outlive the set.
  explicit PatternSet(std::span<const std::string_view> keywords)
      : keywords_(keywords) {
    for (int g = 0; g < kGroups; ++g) {
      Group& group = groups_[g];
      group.width = std::min(g + 1, kMaxWidth);
      group.stride = g < kMaxWidth - 1 ? 1 : kStrides[g - (kMaxWidth - 1)];
      group.mask = group.width == 8 ? ~uint64_t{0}
                                    : (uint64_t{1} << (8 * group.width)) - 1;
    }
    // The tables outgrow the caches for large requests, so every insert is
    // prefetched kInsertAhead inserts ahead.
    std::vector<uint64_t> hashes(keywords.size());
    for (size_t k = 0; k < keywords.size(); ++k) {
      const std::string_view keyword = keywords[k];
      if (keyword.empty()) continue;
      hashes[k] = hashBytes(keyword.data(), keyword.size());
      ++keywordCount_;
      Group& group = groupOf(keyword);
      group.entries += static_cast<size_t>(group.stride);
    }
    index_ = U64Multimap(keywordCount_);
    for (size_t k = 0; k < keywords.size(); ++k) {
      if (k + kInsertAhead < keywords.size()) {
        index_.prefetch(hashes[k + kInsertAhead]);
      }
      if (!keywords[k].empty())
        index_.insert(hashes[k], static_cast<uint32_t>(k));
    }
    for (Group& group : groups_) {
      if (group.entries == 0) continue;
      group.shapes = U64Multimap(group.entries);
      int bits = 4;  // Of the word number.
      while (bits < 18 && (size_t{1} << bits) < group.entries / 2) ++bits;
      group.shift = 64 - bits;
      group.filter.assign(size_t{1} << bits, 0);
    }
    std::vector<Entry> entries;
    for (const std::string_view keyword : keywords) {
      if (keyword.empty()) continue;
      Group& group = groupOf(keyword);
      for (int start = 0; start < group.stride; ++start) {
        uint64_t window = 0;
        std::memcpy(&window, keyword.data() + start,
                    static_cast<size_t>(group.width));
        entries.push_back({&group, window, packShape(keyword.size(), start)});
      }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i + kInsertAhead < entries.size()) {
        const Entry& ahead = entries[i + kInsertAhead];
        ahead.group->shapes.prefetch(ahead.window);
        const uint64_t hash = Group::hashOf(ahead.window);
        __builtin_prefetch(&ahead.group->filter[ahead.group->wordOf(hash)]);
      }
      const Entry& entry = entries[i];
      const uint64_t hash = Group::hashOf(entry.window);
      entry.group->filter[entry.group->wordOf(hash)] |= Group::bitsOf(hash);
      entry.group->shapes.insert(entry.window, entry.shape);
    }
  }

  size_t keywordCount() const { return keywordCount_; }

  // Records in *hits the first match in `region` of every keyword that is
  // not `done`, at most `wanted` of them.
  void scan(const Region& region, const std::vector<char>& done, size_t wanted,
            Hits* hits) const {
    for (const Group& group : groups_) {
      if (group.entries == 0 || hits->hit.size() == wanted) continue;
      scanGroup(group, region, done, wanted, hits);
    }
  }

 private:
  // A (window, keyword shape) pair to enter into a group.
  struct Entry {
    Group* group;
    uint64_t window;
    uint64_t shape;
  };
  static constexpr size_t kInsertAhead = 16;

  Group& groupOf(std::string_view keyword) {
    return groups_[groupIndex(keyword.size())];
  }

  // Checks a keyword of the packed `shape` whose window is at `p`; records
  // it when it is new.
  void check(const Region& region, const char* p, uint64_t shape,
             const std::vector<char>& done, Hits* hits) const {
    const size_t back = shape & 7;
    const size_t length = shape >> 3;
    if (static_cast<size_t>(p - region.begin) < back ||
        length > static_cast<size_t>(region.end - p) + back) {
      return;
    }
    const char* start = p - back;
    const std::string_view candidate(start, length);
    index_.forEach(hashBytes(start, length), [&](uint64_t k) {
      if (keywords_[k] != candidate) return;
      if (done[k] != 0 || hits->position[k] != Hits::kNotHit) return;
      if (!region.inText(start, length)) return;
      hits->position[k] = static_cast<uint64_t>(start - region.begin);
      hits->hit.push_back(static_cast<uint32_t>(k));
    });
  }

  // Checks every keyword whose window is at `p`, after a filter hit.
  [[gnu::noinline]] void checkAll(const Group& group, const Region& region,
                                  const char* p, const std::vector<char>& done,
                                  Hits* hits) const {
    group.shapes.forEach(windowAt(p, group.mask), [&](uint64_t shape) {
      check(region, p, shape, done, hits);
    });
  }

  void scanGroup(const Group& group, const Region& region,
                 const std::vector<char>& done, size_t wanted,
                 Hits* hits) const {
    const auto size = static_cast<size_t>(region.end - region.begin);
    if (size < static_cast<size_t>(group.width)) return;
    const char* last = region.end - group.width;
    const uint64_t mask = group.mask;
    const int shift = group.shift;
    const auto stride = static_cast<size_t>(group.stride);
    const uint64_t* filter = group.filter.data();
    for (const char* p = region.begin; p <= last; p += stride) {
      const uint64_t hash = Group::hashOf(windowAt(p, mask));
      const uint64_t bits = Group::bitsOf(hash);
      if ((filter[hash >> shift] & bits) != bits) continue;
      checkAll(group, region, p, done, hits);
      if (hits->hit.size() == wanted) return;
    }
  }

  Group groups_[kGroups];
  std::span<const std::string_view> keywords_;
  U64Multimap index_;  // Keyword hash -> keyword.
  size_t keywordCount_ = 0;
};

// Reads `source` at *offset into *buffer after its first *held bytes, until
// kPad bytes are left or the source ends (then sets *atEnd).
bool fillBuffer(SeekableSource* source, std::string* buffer, size_t* held,
                uint64_t* offset, bool* atEnd, std::string* error) {
  while (!*atEnd && *held < buffer->size() - kPad) {
    const long count = source->readAt(
        buffer->data() + *held, buffer->size() - kPad - *held, *offset, error);
    if (count < 0) return false;
    *atEnd = count == 0;
    *held += static_cast<size_t>(count);
    *offset += static_cast<uint64_t>(count);
  }
  return true;
}

}  // namespace

ScanSearch::ScanSearch(SeekableSource* append, size_t chunkBytes,
                       bool twoThreads)
    : append_(append),
      chunkBytes_(std::max<size_t>(chunkBytes, 1)),
      twoThreads_(twoThreads) {}

bool ScanSearch::findFirstLines(std::span<const std::string_view> keywords,
                                const OnFound& onFound, std::string* error) {
  size_t begin = 0;
  while (begin < keywords.size()) {
    size_t end = begin;
    size_t pairs = 0;
    while (
        end < keywords.size() &&
        (end == begin || pairs + pairsOf(keywords[end].size()) <= kMaxPairs)) {
      pairs += pairsOf(keywords[end++].size());
    }
    const auto found = [&](size_t k, std::string_view line) {
      onFound(begin + k, line);
    };
    if (!findInOnePass(keywords.subspan(begin, end - begin), found, error)) {
      return false;
    }
    begin = end;
  }
  return true;
}

bool ScanSearch::findInOnePass(std::span<const std::string_view> keywords,
                               const OnFound& onFound, std::string* error) {
  const PatternSet patterns(keywords);
  const auto empty =
      std::find(keywords.begin(), keywords.end(), std::string_view());
  std::vector<char> done(keywords.size(), 0);
  size_t remaining = patterns.keywordCount();
  bool emptyPending = empty != keywords.end();
  Hits first;
  Hits second;

  // The chunk being scanned is in *buffer; the next one is read into *next
  // meanwhile. Each holds whole lines from its start, and kPad spare bytes.
  std::string* buffer = &buffers_[0];
  std::string* next = &buffers_[1];
  for (std::string* b : {buffer, next}) {
    if (b->size() < chunkBytes_ + kPad) b->resize(chunkBytes_ + kPad);
  }
  uint64_t offset = 0;  // File offset of the first byte not read.
  size_t held = 0;      // Bytes in *buffer.
  bool atEnd = false;
  while ((remaining > 0 || emptyPending) && !(atEnd && held == 0)) {
    // Fill the buffer; grow it while it holds no line end.
    const char* lastLf = nullptr;
    for (;;) {
      if (!fillBuffer(append_, buffer, &held, &offset, &atEnd, error)) {
        return false;
      }
      lastLf = static_cast<const char*>(memrchr(buffer->data(), '\n', held));
      if (lastLf != nullptr || atEnd) break;
      buffer->resize(buffer->size() * 2);
    }
    const char* begin = buffer->data();
    const char* end = atEnd ? begin + held : lastLf + 1;
    const auto size = static_cast<size_t>(end - begin);

    // Read the next chunk while this one is scanned.
    size_t nextHeld = held - size;
    next->resize(std::max(nextHeld, chunkBytes_) + kPad);
    std::memcpy(next->data(), end, nextHeld);
    std::string readError;
    std::future<bool> reading;
    if (!atEnd && remaining > 0) {
      reading = std::async(std::launch::async, [&] {
        return fillBuffer(append_, next, &nextHeld, &offset, &atEnd,
                          &readError);
      });
    }

    const Region whole = {
        begin, end,
        std::memchr(begin, '\0', static_cast<size_t>(end - begin)) != nullptr};
    if (emptyPending && end > begin) {
      onFound(static_cast<size_t>(empty - keywords.begin()),
              whole.lineAround(begin));
    }
    emptyPending = false;

    // Scan the two halves, the second on its own thread when worth it.
    const char* middle = end;
    if (twoThreads_ && remaining > 0 && size >= (256 << 10)) {
      const char* lf = static_cast<const char*>(std::memchr(
          begin + size / 2, '\n', static_cast<size_t>(end - begin) - size / 2));
      if (lf != nullptr) middle = lf + 1;
    }
    const Region firstHalf = {begin, middle, whole.hasNul};
    const Region secondHalf = {middle, end, whole.hasNul};
    first.reset(keywords.size());
    second.reset(keywords.size());
    if (remaining > 0) {
      std::thread helper;
      if (middle < end) {
        helper = std::thread(
            [&] { patterns.scan(secondHalf, done, remaining, &second); });
      }
      patterns.scan(firstHalf, done, remaining, &first);
      if (helper.joinable()) helper.join();
    }
    for (uint32_t k : first.hit) {
      done[k] = 1;
      --remaining;
      onFound(k, whole.lineAround(begin + first.position[k]));
    }
    for (uint32_t k : second.hit) {
      if (done[k] != 0) continue;
      done[k] = 1;
      --remaining;
      onFound(k, secondHalf.lineAround(middle + second.position[k]));
    }

    if (reading.valid() && !reading.get()) {
      *error = readError;
      return false;
    }
    std::swap(buffer, next);
    held = nextHeld;
    // A buffer grown for a long line goes back to its size.
    if (next->capacity() > 2 * (chunkBytes_ + kPad)) {
      next->resize(chunkBytes_ + kPad);
      next->shrink_to_fit();
    }
  }
  return true;
}
