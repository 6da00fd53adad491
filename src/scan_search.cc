#include "scan_search.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "line_reader.h"

namespace {

// Readable bytes after a chunk, so an 8-byte load at any position in it
// stays inside the buffer.
constexpr size_t kPad = 16;
constexpr int kMaxWidth = 8;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
// Set in a window's shape entry when it lists several shapes.
constexpr uint32_t kSeveralShapes = 0x80000000U;
// Groups: widths 1 to 7 tested at every position, then width 8 with the
// strides 1, 2, 4 and 8.
constexpr int kStrides[] = {1, 2, 4, 8};
constexpr int kGroups = kMaxWidth - 1 + 4;

absl::string_view view(const char* data, size_t size) { return {data, size}; }

// A window of `width` bytes at `p`, as an integer.
uint64_t windowAt(const char* p, uint64_t mask) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word & mask;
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
  std::vector<uint64_t> filter;
  // Window -> one packed (length, start) pair, or kSeveralShapes plus an
  // index into PatternSet::shapeLists_.
  absl::flat_hash_map<uint64_t, uint32_t> shapes;

  uint64_t slot(uint64_t window) const {
    return (window * kMultiplier) >> shift;
  }
};

uint32_t packShape(size_t length, int start) {
  return static_cast<uint32_t>(length << 3) | static_cast<uint32_t>(start);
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
  explicit PatternSet(std::span<const std::string_view> keywords) {
    for (int g = 0; g < kGroups; ++g) {
      Group& group = groups_[g];
      group.width = std::min(g + 1, kMaxWidth);
      group.stride = g < kMaxWidth - 1 ? 1 : kStrides[g - (kMaxWidth - 1)];
      group.mask = group.width == 8 ? ~uint64_t{0}
                                    : (uint64_t{1} << (8 * group.width)) - 1;
    }
    index_.reserve(keywords.size());
    for (size_t k = 0; k < keywords.size(); ++k) {
      const std::string_view keyword = keywords[k];
      if (keyword.empty()) continue;
      index_.emplace(view(keyword.data(), keyword.size()),
                     static_cast<uint32_t>(k));
      Group& group = groupOf(keyword);
      group.entries += static_cast<size_t>(group.stride);
    }
    for (Group& group : groups_) {
      if (group.entries == 0) continue;
      group.shapes.reserve(group.entries);
      int bits = 10;
      while (bits < 24 && (size_t{1} << bits) < group.entries * 32) ++bits;
      group.shift = 64 - bits;
      group.filter.assign((size_t{1} << bits) / 64, 0);
    }
    for (const std::string_view keyword : keywords) {
      if (!keyword.empty()) addKeyword(keyword);
    }
  }

  size_t keywordCount() const { return index_.size(); }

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
  Group& groupOf(std::string_view keyword) {
    if (keyword.size() < kMaxWidth) return groups_[keyword.size() - 1];
    int g = kGroups - 1;
    while (kStrides[g - (kMaxWidth - 1)] >
           static_cast<int>(keyword.size()) - 7) {
      --g;
    }
    return groups_[g];
  }

  void addKeyword(std::string_view keyword) {
    Group& group = groupOf(keyword);
    for (int start = 0; start < group.stride; ++start) {
      uint64_t window = 0;
      std::memcpy(&window, keyword.data() + start,
                  static_cast<size_t>(group.width));
      const uint64_t slot = group.slot(window);
      group.filter[slot / 64] |= uint64_t{1} << (slot % 64);
      const uint32_t shape = packShape(keyword.size(), start);
      auto [entry, added] = group.shapes.try_emplace(window, shape);
      if (added || entry->second == shape) continue;
      if ((entry->second & kSeveralShapes) == 0) {
        shapeLists_.push_back({entry->second});
        entry->second =
            kSeveralShapes | static_cast<uint32_t>(shapeLists_.size() - 1);
      }
      std::vector<uint32_t>& list =
          shapeLists_[entry->second & ~kSeveralShapes];
      if (std::find(list.begin(), list.end(), shape) == list.end()) {
        list.push_back(shape);
      }
    }
  }

  // Checks a keyword of the packed `shape` whose window is at `p`; records
  // it when it is new.
  void check(const Region& region, const char* p, uint32_t shape,
             const std::vector<char>& done, Hits* hits) const {
    const char* start = p - (shape & 7);
    const size_t length = shape >> 3;
    if (start < region.begin ||
        length > static_cast<size_t>(region.end - start)) {
      return;
    }
    const auto it = index_.find(view(start, length));
    if (it == index_.end()) return;
    const uint32_t k = it->second;
    if (done[k] != 0 || hits->position[k] != Hits::kNotHit) return;
    if (!region.inText(start, length)) return;
    hits->position[k] = static_cast<uint64_t>(start - region.begin);
    hits->hit.push_back(k);
  }

  // Checks every keyword whose window is at `p`, after a filter hit.
  [[gnu::noinline]] void checkAll(const Group& group, const Region& region,
                                  const char* p, const std::vector<char>& done,
                                  Hits* hits) const {
    const auto entry = group.shapes.find(windowAt(p, group.mask));
    if (entry == group.shapes.end()) return;
    if ((entry->second & kSeveralShapes) == 0) {
      check(region, p, entry->second, done, hits);
      return;
    }
    for (uint32_t shape : shapeLists_[entry->second & ~kSeveralShapes]) {
      check(region, p, shape, done, hits);
    }
  }

  void scanGroup(const Group& group, const Region& region,
                 const std::vector<char>& done, size_t wanted,
                 Hits* hits) const {
    const auto size = static_cast<size_t>(region.end - region.begin);
    if (size < static_cast<size_t>(group.width)) return;
    const char* last = region.end - group.width;
    const uint64_t mask = group.mask;
    const int shift = group.shift;
    const size_t stride = static_cast<size_t>(group.stride);
    const uint64_t* filter = group.filter.data();
    for (const char* p = region.begin; p <= last; p += stride) {
      const uint64_t slot = (windowAt(p, mask) * kMultiplier) >> shift;
      if (((filter[slot / 64] >> (slot % 64)) & 1) == 0) continue;
      checkAll(group, region, p, done, hits);
      if (hits->hit.size() == wanted) return;
    }
  }

  Group groups_[kGroups];
  absl::flat_hash_map<absl::string_view, uint32_t> index_;
  std::vector<std::vector<uint32_t>> shapeLists_;
};

}  // namespace

ScanSearch::ScanSearch(SeekableSource* append, size_t chunkBytes,
                       bool twoThreads)
    : append_(append),
      chunkBytes_(std::max<size_t>(chunkBytes, 1)),
      twoThreads_(twoThreads) {}

bool ScanSearch::findFirstLines(std::span<const std::string_view> keywords,
                                const OnFound& onFound, std::string* error) {
  const PatternSet patterns(keywords);
  const auto empty =
      std::find(keywords.begin(), keywords.end(), std::string_view());
  std::vector<char> done(keywords.size(), 0);
  size_t remaining = patterns.keywordCount();
  bool emptyPending = empty != keywords.end();
  Hits first;
  Hits second;

  uint64_t offset = 0;  // File offset of the first byte after the buffer.
  size_t held = 0;      // Bytes in the buffer: the start of a line on.
  bool atEnd = false;
  if (buffer_.size() < chunkBytes_ + kPad) buffer_.resize(chunkBytes_ + kPad);
  while ((remaining > 0 || emptyPending) && !(atEnd && held == 0)) {
    // Fill the buffer; grow it while it holds no line end.
    const char* lastLf = nullptr;
    for (;;) {
      while (!atEnd && held < buffer_.size() - kPad) {
        const long count = append_->readAt(
            buffer_.data() + held, buffer_.size() - kPad - held, offset, error);
        if (count < 0) return false;
        atEnd = count == 0;
        held += static_cast<size_t>(count);
        offset += static_cast<uint64_t>(count);
      }
      lastLf = static_cast<const char*>(memrchr(buffer_.data(), '\n', held));
      if (lastLf != nullptr || atEnd) break;
      buffer_.resize(buffer_.size() * 2);
    }
    const char* begin = buffer_.data();
    const char* end = atEnd ? begin + held : lastLf + 1;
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
    const auto size = static_cast<size_t>(end - begin);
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

    held -= size;
    std::memmove(buffer_.data(), end, held);
  }
  return true;
}
