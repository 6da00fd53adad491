#include "keyword_index.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace {

// How many keywords ahead of its turn a keyword is fetched while the index
// takes them.
constexpr size_t kListAhead = 8;

// Keywords shorter than this anchor on 4-byte windows, and from it on
// windows of 5 to 8 bytes; shorter than kMidWidth they are held exactly.
constexpr size_t kMidWidth = 4;
constexpr size_t kLongWidth = 8;
constexpr size_t kNarrowestWidth = 5;
constexpr int kMaxStride = 8;
// Narrowed windows are kept when at most one probed position of the sample
// in this many passes them: a pass costs a lookup, which took 30 to 60
// times as long as a probe in profiles here, so more passes would cost what
// the wider stride saves.
constexpr size_t kNarrowPassRatio = 128;
// A sample with fewer probed positions says too little to narrow windows.
constexpr size_t kMinSamplePositions = 256;

// The `width` bytes at `p` (at most 8) as the low bytes of a window, the
// rest zero: a keyword's window, read without passing its last byte.
uint64_t keywordWindowAt(const char* p, size_t width) {
  uint64_t window = 0;
  std::memcpy(&window, p, width);
  return window;
}

uint32_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A short first-in first-out queue: what is pushed is taken out kSize
// pushes later, so that memory it needs can be fetched in the meantime.
template <typename T, size_t kSize>
struct Fifo {
  T items[kSize];
  size_t head = 0;
  size_t count = 0;
  bool full() const { return count == kSize; }
  void push(const T& item) { items[(head + count++) % kSize] = item; }
  T pop() {
    const T item = items[head];
    head = (head + 1) % kSize;
    --count;
    return item;
  }
};

// How far ahead of their use keywords' bytes and table slots are fetched
// while an index is built.
constexpr size_t kBuildAhead = 16;

}  // namespace

// The byte values seen, a byte each: marking one is a lone store, where
// setting a bit of a ByteSet would wait for the last change to its byte.
// On cache lines of its own, as each part of a build adds to its own.
struct alignas(64) KeywordIndex::ByteTally {
  uint8_t seen[256] = {};
  void add(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      seen[static_cast<unsigned char>(bytes[i])] = 1;
    }
  }
  void addTo(ByteSet* set) const {
    for (int byte = 0; byte < 256; ++byte) {
      if (seen[byte] != 0) set->add(static_cast<unsigned char>(byte));
    }
  }
};

namespace {

// The tag of an anchor entry (a long window, or a whole keyword of 4 to 7
// bytes), from bits of its hash, most of which neither pick its bucket nor
// its filter bits.
uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 8); }

// A window's cost is the sum of its bytes' commonness, a run's the sum of
// its windows'. Both are kept as sliding sums, so that finding the least is
// linear in the keyword's length; of equals, the first is taken.

// The start of the cheapest window of `width` bytes in bytes[0, length).
// Locals only, and no test but the comparison in the loop: this runs once
// per byte of every keyword, and as a step of rarestRun() it took 8 % of
// MIXED's CPU time.
size_t rarestWindow(const unsigned char* bytes, size_t length, size_t width,
                    const uint8_t* commonness) {
  int cost = 0;
  for (size_t i = 0; i < width; ++i) cost += commonness[bytes[i]];
  int best = cost;
  size_t start = 0;
  for (size_t i = width; i < length; ++i) {
    cost += commonness[bytes[i]] - commonness[bytes[i - width]];
    if (cost < best) {
      best = cost;
      start = i + 1 - width;
    }
  }
  return start;
}

// The start of the cheapest run of `stride` consecutive windows of `width`
// bytes in bytes[0, length). The run's windows' costs are kept in a ring,
// whose slot is stepped, not taken modulo the stride, which divided once
// per byte.
size_t rarestRun(const unsigned char* bytes, size_t length, size_t width,
                 size_t stride, const uint8_t* commonness) {
  int ring[kMaxStride] = {};
  size_t slot = 0;
  int windowCost = 0;
  int runCost = 0;
  int best = 0;
  size_t bestStart = 0;
  for (size_t i = 0; i < length; ++i) {
    windowCost += commonness[bytes[i]];
    if (i >= width) windowCost -= commonness[bytes[i - width]];
    if (i + 1 < width) continue;
    const size_t window = i + 1 - width;
    runCost += windowCost - ring[slot];
    ring[slot] = windowCost;
    slot = slot + 1 == stride ? 0 : slot + 1;
    if (window + 1 < stride) continue;
    const size_t start = window + 1 - stride;
    if (start == 0 || runCost < best) {
      best = runCost;
      bestStart = start;
    }
  }
  return bestStart;
}

// The start of the maximal suffix of `x` under the byte order (or its
// reverse), and that suffix's period: the first step of Crochemore and
// Perrin's critical factorization.
void maximalSuffix(const unsigned char* x, int64_t n, bool reverse,
                   int64_t* start, int64_t* period) {
  int64_t before = -1;  // The suffix starts at before + 1.
  int64_t j = 0;
  int64_t k = 1;
  int64_t p = 1;
  while (j + k < n) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[before + k];
    if (reverse ? a > b : a < b) {
      j += k;
      k = 1;
      p = j - before;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      before = j;
      j = before + 1;
      k = p = 1;
    }
  }
  *start = before + 1;
  *period = p;
}

}  // namespace

size_t KeywordIndex::PartState::Resumes::homeOf(uint32_t keyword) const {
  return static_cast<size_t>((keyword * 0x9E3779B97F4A7C15ULL) >>
                             (64 - slotBits_));
}

KeywordIndex::PartState::Resumes::Resume& KeywordIndex::PartState::Resumes::of(
    uint32_t keyword, uint64_t at) {
  if ((used_ + 1) * 2 > slots_.size()) rebuild(at);
  const size_t mask = slots_.size() - 1;
  size_t i = homeOf(keyword);
  while (slots_[i].keyword != kNone && slots_[i].keyword != keyword) {
    i = (i + 1) & mask;
  }
  if (slots_[i].keyword == kNone) {
    slots_[i] = {keyword, Resume()};
    ++used_;
  }
  return slots_[i].resume;
}

void KeywordIndex::PartState::Resumes::rebuild(uint64_t at) {
  // Entries behind the scan go; the map doubles only while a quarter of it
  // stays live, so that the rebuilds cost a constant time per entry.
  constexpr int kFirstSlotBits = 4;
  std::vector<Slot> old;
  old.swap(slots_);
  size_t live = 0;
  for (const Slot& slot : old) {
    if (slot.keyword != kNone && slot.resume.nextStart >= at) ++live;
  }
  slotBits_ = std::max(slotBits_, kFirstSlotBits);
  while (live * 4 >= size_t{1} << slotBits_) ++slotBits_;
  slots_.assign(size_t{1} << slotBits_, Slot{kNone, Resume()});
  used_ = 0;
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.keyword == kNone || slot.resume.nextStart < at) continue;
    size_t i = homeOf(slot.keyword);
    while (slots_[i].keyword != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
    ++used_;
  }
}

void KeywordIndex::PartState::Resumes::clear() {
  std::vector<Slot>().swap(slots_);
  slotBits_ = 0;
  used_ = 0;
}

void KeywordIndex::PartState::resetHits() {
  for (const Hit& hit : hits_) seen_[hit.keyword >> 6] = 0;
  hits_.clear();
  foundAgain_ = 0;
}

KeywordIndex::KeywordIndex(const KeywordList& keywords, const Options& options)
    : maxFilterBytes_(options.maxFilterBytes),
      maxWindowed_(options.maxWindowed),
      pool_(options.pool) {
  keywordStore_ = std::make_unique_for_overwrite<Keyword[]>(keywords.size());
  keywords_ = {keywordStore_.get(), keywords.size()};
  // Each part takes its range of the keywords, fetched a few ahead, and
  // lists those too long to index and those that need the Two-Way step;
  // the lists are joined in order afterwards.
  const size_t parts = partsFor();
  std::vector<std::vector<uint32_t>> partHuge(parts);
  std::vector<std::vector<uint32_t>> partTwoWay(parts);
  std::vector<size_t> partLongest(parts, 0);
  std::vector<size_t> partEmpty(parts, SIZE_MAX);
  inParts([&](size_t part, size_t) {
    // Gathered in the part's own lists and handed over at its end: the
    // parts' entries of the arrays share cache lines.
    std::vector<uint32_t> huge;
    std::vector<uint32_t> twoWay;
    size_t longest = 0;
    size_t empty = SIZE_MAX;
    const size_t end = keywords.size() * (part + 1) / parts;
    for (size_t k = keywords.size() * part / parts; k < end; ++k) {
      if (k + kListAhead < end) keywords.prefetch(k + kListAhead);
      const std::string_view keyword = keywords.at(k);
      assert(keyword.find_first_of(std::string_view("\n\0 \t", 4)) ==
             std::string_view::npos);
      keywords_[k] = {keyword.data(), static_cast<uint32_t>(keyword.size()), 0,
                      kNone};
      if (keyword.empty()) empty = k;
      if (keyword.size() > options.maxWindowed) {
        huge.push_back(static_cast<uint32_t>(k));
        continue;
      }
      longest = std::max(longest, keyword.size());
      if (keyword.size() > kDirectCompare) {
        twoWay.push_back(static_cast<uint32_t>(k));
      }
    }
    partHuge[part].swap(huge);
    partTwoWay[part].swap(twoWay);
    partLongest[part] = longest;
    partEmpty[part] = empty;
  });
  // The Two-Way plans go in the parts' order, each part planning its own
  // keywords' on its thread: planned on one thread, 300,000 URLs of 69
  // bytes took about 80 ms of URLS while the other threads waited.
  std::vector<size_t> firstPlan(parts + 1, 0);
  for (size_t part = 0; part < parts; ++part) {
    huge_.insert(huge_.end(), partHuge[part].begin(), partHuge[part].end());
    longestIndexed_ = std::max(longestIndexed_, partLongest[part]);
    if (partEmpty[part] != SIZE_MAX) emptyKeyword_ = partEmpty[part];
    firstPlan[part + 1] = firstPlan[part] + partTwoWay[part].size();
  }
  twoWay_.resize(firstPlan[parts]);
  inParts([&](size_t part, size_t) {
    size_t plan = firstPlan[part];
    for (const uint32_t k : partTwoWay[part]) {
      keywords_[k].twoWay = static_cast<uint32_t>(plan);
      twoWay_[plan++] =
          planTwoWay(std::string_view(keywords_[k].bytes, keywords_[k].length));
    }
  });
  chooseStride(options, Windows::kNarrowest);
  build(options.byteCounts);
  if (longWidth_ < kLongWidth && !narrowWindowsHold(options.sample)) {
    chooseStride(options, Windows::kFull);
    build(options.byteCounts);
  }
  skipBytes_ = byteSkipPays(options);
  probe_ = probeFor(options);
}

KeywordFilter::Probe KeywordIndex::probeFor(const Options& options) const {
  if (options.probe != KeywordFilter::Probe::kFastest) return options.probe;
  // Only the flat filter's scan fetches filter words, and only a long one
  // repays timing the ways to fetch them.
  const bool flat = hasWindows_ && !hasMid_ && short_.empty();
  return KeywordFilter::fastestProbe(flat && options.textBytes >=
                                                 options.timeFetchesFrom);
}

void KeywordIndex::build(const uint32_t* byteCounts) {
  // A byte's commonness: the bit length of how often it was seen.
  uint8_t commonness[256];
  if (byteCounts != nullptr) {
    for (int byte = 0; byte < 256; ++byte) {
      commonness[byte] =
          static_cast<uint8_t>(32 - __builtin_clz(byteCounts[byte] | 1));
    }
  }
  enterWindows(byteCounts != nullptr ? commonness : nullptr, nullptr,
               Entering::kAnchorsToo);
}

size_t KeywordIndex::widthOf(size_t length) const {
  if (length >= kLongWidth) return longWidth_;
  return length >= kMidWidth ? kMidWidth : 0;
}

bool KeywordIndex::narrowWindowsHold(std::string_view sample) const {
  const auto stride = static_cast<size_t>(stride_);
  if (sample.size() < kLongWidth ||
      (sample.size() - kLongWidth) / stride < kMinSamplePositions) {
    return false;
  }
  const char* end = sample.data() + sample.size() - kLongWidth;
  const size_t positions =
      (static_cast<size_t>(end - sample.data()) + stride - 1) / stride;
  size_t passes = 0;
  forEachFlatPass(KeywordFilter::Probe::kPlain, sample.data(), end,
                  [&](const char*) { ++passes; });
  return passes * kNarrowPassRatio <= positions;
}

bool KeywordIndex::byteSkipPays(const Options& options) const {
  // Only the blocked filter's scan skips; the flat one tests eight
  // positions at once.
  if (short_.empty() && !hasMid_) return false;
  if (options.maxTestedShare >= 1) return true;
  if (options.maxTestedShare <= 0) return false;
  const std::string_view sample = options.sample;
  const auto stride = static_cast<size_t>(stride_);
  if (sample.size() < kMidWidth ||
      (sample.size() - kMidWidth) / stride < kMinSamplePositions) {
    return false;
  }
  // The positions whose windows runSkipping() would test, those whose
  // first four bytes are in the set; without windows, the short keywords'
  // positions, whose first byte is.
  const size_t need = hasWindows_ ? kMidWidth : 1;
  size_t positions = 0;
  size_t tested = 0;
  for (size_t i = 0; i + kMidWidth <= sample.size(); i += stride) {
    size_t held = 0;
    while (held < need &&
           windowBytes_.has(static_cast<unsigned char>(sample[i + held]))) {
      ++held;
    }
    ++positions;
    tested += held == need ? 1 : 0;
  }
  return static_cast<double>(tested) <=
         options.maxTestedShare * static_cast<double>(positions);
}

template <typename Visit>
void KeywordIndex::forEachFlatPass(KeywordFilter::Probe probe,
                                   const char* begin, const char* end,
                                   Visit visit) const {
  // probeFlat() needs room for every position it tests: a batch at a time.
  constexpr size_t kBatch = 256;
  const char* passed[kBatch];
  const auto stride = static_cast<size_t>(stride_);
  for (const char* p = begin; p < end;) {
    const size_t span = std::min(static_cast<size_t>(end - p), kBatch * stride);
    const size_t count =
        filter_.probeFlat(probe, p, p + span, stride, longMask_, passed);
    for (size_t i = 0; i < count; ++i) visit(passed[i]);
    p += span;
  }
}

size_t KeywordIndex::partsFor() const {
  // Building an index is worth threads only for many keywords.
  constexpr size_t kKeywordsPerPart = 16384;
  return pool_ == nullptr
             ? 1
             : std::clamp<size_t>(keywords_.size() / kKeywordsPerPart, 1,
                                  static_cast<size_t>(pool_->threads()));
}

void KeywordIndex::inParts(const std::function<void(size_t, size_t)>& work) {
  const size_t parts = partsFor();
  buildParts_ = parts;
  if (parts == 1) {
    work(0, 1);
    return;
  }
  if (!pool_->run(static_cast<int>(parts),
                  [&](int part) { work(static_cast<size_t>(part), parts); })) {
    throw std::bad_alloc();
  }
}

KeywordIndex::TwoWayPlan KeywordIndex::planTwoWay(std::string_view keyword) {
  const auto* x = reinterpret_cast<const unsigned char*>(keyword.data());
  const auto n = static_cast<int64_t>(keyword.size());
  int64_t start;
  int64_t period;
  int64_t reverseStart;
  int64_t reversePeriod;
  maximalSuffix(x, n, false, &start, &period);
  maximalSuffix(x, n, true, &reverseStart, &reversePeriod);
  if (reverseStart > start) {
    start = reverseStart;
    period = reversePeriod;
  }
  // The left part is x[0, start), the right part x[start, n).
  TwoWayPlan plan;
  plan.criticalEnd = start - 1;
  if (start + period <= n &&
      std::memcmp(x, x + period, static_cast<size_t>(start)) == 0) {
    plan.periodic = true;
    plan.period = static_cast<uint64_t>(period);
  } else {
    plan.periodic = false;
    plan.period = static_cast<uint64_t>(std::max(start, n - start) + 1);
  }
  return plan;
}

void KeywordIndex::chooseStride(const Options& options, Windows windows) {
  // Every keyword must have `stride` consecutive windows, and the filter
  // must keep its precision with `stride` windows per keyword. Long
  // keywords' windows are narrowed last, only as far as the stride needs.
  size_t stride = std::min(options.maxStride, kMaxStride);
  size_t windowed = 0;
  size_t shortestLong = SIZE_MAX;
  bool onlyLong = true;
  for (const Keyword& keyword : keywords_) {
    if (!indexed(keyword)) continue;
    if (keyword.length >= kLongWidth) {
      shortestLong = std::min<size_t>(shortestLong, keyword.length);
      ++windowed;
    } else if (keyword.length >= kMidWidth) {
      stride = std::min(stride, keyword.length - kMidWidth + 1);
      ++windowed;
      onlyLong = false;
    } else {
      stride = 1;
      onlyLong = false;
    }
  }
  const size_t filterWindows = options.maxFilterBytes * 8 / 16;
  while (stride > 1 && windowed * stride > filterWindows) --stride;
  // An anchor window takes about 11 bytes of table and up to 8 of filter.
  while (stride > 1 &&
         keywords_.size() * sizeof(Keyword) + windowed * stride * 16 >
             options.maxBytes) {
    --stride;
  }
  // A window costs about as much to enter as kEntryCost tested positions;
  // the total cost, windows * stride * kEntryCost + textBytes / stride, is
  // least at the square root of their ratio.
  constexpr uint64_t kEntryCost = 48;
  const uint64_t entryCost = windowed * kEntryCost;
  while (stride > 1 && entryCost > 0 &&
         stride * stride > options.textBytes / entryCost) {
    --stride;
  }
  stride = std::max<size_t>(stride, 1);
  longWidth_ = kLongWidth;
  if (windows == Windows::kNarrowest && onlyLong && shortestLong != SIZE_MAX &&
      shortestLong + 1 < kLongWidth + stride) {
    longWidth_ = std::max({shortestLong + 1 - stride, kNarrowestWidth,
                           std::min(options.narrowestWindow, kLongWidth)});
  }
  longMask_ = KeywordFilter::narrowMask(longWidth_);
  if (shortestLong != SIZE_MAX) {
    stride = std::min(stride, shortestLong - longWidth_ + 1);
  }
  stride_ = static_cast<int>(stride);
}

void KeywordIndex::chooseAnchor(uint32_t number, const uint8_t* commonness) {
  Keyword& keyword = keywords_[number];
  const size_t width = widthOf(keyword.length);
  const auto stride = static_cast<size_t>(stride_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(keyword.bytes);
  if (width == kMidWidth || keyword.length - width + 1 == stride) {
    // One run: the first. A keyword of 4 to 7 bytes passes the filter by
    // its whole bytes (midStarts_), which are then tested from its start.
    keyword.anchor = 0;
  } else if (stride == 1) {
    keyword.anchor = static_cast<uint32_t>(
        rarestWindow(bytes, keyword.length, width, commonness));
  } else {
    keyword.anchor = static_cast<uint32_t>(
        rarestRun(bytes, keyword.length, width, stride, commonness));
  }
}

bool KeywordIndex::left(uint32_t number,
                        const std::vector<uint8_t>* found) const {
  return indexed(keywords_[number]) &&
         (found == nullptr || (*found)[number] == 0);
}

void KeywordIndex::enterWindows(const uint8_t* commonness,
                                const std::vector<uint8_t>* found,
                                Entering entering) {
  size_t midCount = 0;
  size_t longCount = 0;
  unsigned midLengths = 0;  // Bit n: a keyword of n bytes is left.
  short_.clear();
  windowBytes_.clear();
  for (uint32_t k = 0; k < keywords_.size(); ++k) {
    if (!left(k, found)) continue;
    const Keyword& keyword = keywords_[k];
    const size_t width = widthOf(keyword.length);
    if (width == 0) {
      short_.add(keyword.bytes, keyword.length, k);
      windowBytes_.add(static_cast<unsigned char>(keyword.bytes[0]));
    } else if (width == kMidWidth) {
      ++midCount;
      midLengths |= 1U << keyword.length;
    } else {
      ++longCount;
    }
  }
  hasWindows_ = midCount + longCount > 0;
  hasMid_ = midCount > 0;
  const auto stride = static_cast<size_t>(stride_);
  // A position tested may be any of a keyword's first `stride` bytes; the
  // starts further back come first, so that of two occurrences of one
  // keyword the earlier is found first.
  midStartCount_ = 0;
  for (size_t back = stride; back-- > 0;) {
    for (size_t length = kMidWidth; length < kLongWidth; ++length) {
      if ((midLengths >> length & 1) == 0) continue;
      assert(back + kMidWidth <= length);
      midStarts_[midStartCount_++] = {static_cast<uint8_t>(back),
                                      static_cast<uint8_t>(length)};
    }
  }
  if (entering == Entering::kAnchorsToo) {
    midAnchors_.reset(midCount);
    longAnchors_.reset(longCount * stride);
  }
  filter_.reset((midCount + longCount) * stride, maxFilterBytes_, hasMid_,
                midCount);
  std::vector<ByteTally> tallies(partsFor());
  inParts([&](size_t part, size_t parts) {
    enterPart(part, parts, commonness, found, entering, &tallies[part]);
  });
  for (const ByteTally& tally : tallies) tally.addTo(&windowBytes_);
}

// What one window enters: its anchor entry and its filter window.
struct KeywordIndex::WindowEntry {
  AnchorTable::Entry anchor;
  uint64_t filterWindow;  // 4 bytes for a mid keyword, else longWidth_.
  bool mid;
  bool anchored;  // Its anchor goes in: a mid keyword's by its first window.
};

KeywordIndex::WindowEntry KeywordIndex::windowEntry(uint32_t number,
                                                    int j) const {
  const Keyword& keyword = keywords_[number];
  const char* window = keyword.bytes + keyword.anchor + j;
  if (widthOf(keyword.length) == kMidWidth) {
    // Entered, and looked up, by the hash of its whole bytes: by its 4-byte
    // window, a bucket held every keyword that shares it (hundreds, for
    // numbers of 6 digits), and a text of digits went through them all at
    // almost every position. Only the first window's entry carries it.
    const bool anchored = j == 0;
    const uint64_t hash =
        anchored ? KeywordFilter::midKeywordHash(
                       keywordWindowAt(keyword.bytes, keyword.length),
                       keyword.length)
                 : 0;
    return {{hash, tagOf(hash), number}, load32(window), true, anchored};
  }
  const uint64_t windowBytes = keywordWindowAt(window, longWidth_);
  const uint64_t hash = KeywordFilter::longHash(windowBytes);
  return {{hash, tagOf(hash), number << 3 | static_cast<uint32_t>(j)},
          windowBytes,
          false,
          true};
}

void KeywordIndex::enterPart(size_t part, size_t parts,
                             const uint8_t* commonness,
                             const std::vector<uint8_t>* found,
                             Entering entering, ByteTally* tally) {
  const bool anchorsToo = entering == Entering::kAnchorsToo;
  // A window is entered kBuildAhead windows after its table slot and filter
  // word are fetched.
  Fifo<WindowEntry, kBuildAhead> fetching;
  const auto enter = [&](const WindowEntry& entry) {
    if (anchorsToo && entry.anchored) {
      (entry.mid ? midAnchors_ : longAnchors_).insert(entry.anchor);
    }
    if (entry.mid) {
      filter_.addMid(static_cast<uint32_t>(entry.filterWindow));
      if (entry.anchored) filter_.addToMap(entry.anchor.hash);
    } else {
      filter_.addLong(entry.filterWindow);
    }
  };
  const size_t end = keywords_.size() * (part + 1) / parts;
  for (size_t k = keywords_.size() * part / parts; k < end; ++k) {
    if (k + kBuildAhead < end) {
      // An anchor is chosen from the keyword's first byte on.
      const Keyword& ahead = keywords_[k + kBuildAhead];
      __builtin_prefetch(ahead.bytes +
                         (commonness != nullptr ? 0 : ahead.anchor));
    }
    const auto number = static_cast<uint32_t>(k);
    if (!left(number, found) || widthOf(keywords_[k].length) == 0) continue;
    if (commonness != nullptr) chooseAnchor(number, commonness);
    const Keyword& keyword = keywords_[k];
    // Larger offsets first: of two entries with equal windows, the one
    // whose match would start earlier is then found first.
    for (int j = stride_ - 1; j >= 0; --j) {
      tally->add(keyword.bytes + keyword.anchor + j, kMidWidth);
      const WindowEntry entry = windowEntry(number, j);
      if (anchorsToo && entry.anchored) {
        (entry.mid ? midAnchors_ : longAnchors_).prefetch(entry.anchor.hash);
      }
      if (entry.mid) {
        filter_.prefetchMid(static_cast<uint32_t>(entry.filterWindow));
      } else {
        filter_.prefetchLong(entry.filterWindow);
      }
      if (fetching.full()) enter(fetching.pop());
      fetching.push(entry);
    }
  }
  while (fetching.count > 0) enter(fetching.pop());
}

void KeywordIndex::forget(const std::vector<uint8_t>& found) {
  enterWindows(nullptr, &found, Entering::kFilterOnly);
}

size_t KeywordIndex::bytes() const {
  return keywords_.size() * sizeof(Keyword) +
         twoWay_.capacity() * sizeof(TwoWayPlan) + midAnchors_.bytes() +
         longAnchors_.bytes() + filter_.bytes() + short_.bytes();
}

void KeywordIndex::preparePart(PartState* state) const {
  state->seen_.assign((keywords_.size() + 63) / 64, 0);
  state->hits_.clear();
  state->resumes_.clear();
}

// One call of scan(): the text, the part's state, and a step per kind of
// candidate.
class KeywordIndex::Scan {
 public:
  Scan(const KeywordIndex& index, const Text& text,
       const std::vector<uint8_t>& found, PartState* state)
      : index_(index),
        text_(text),
        found_(found),
        state_(state),
        midWords_(index.filter_.map()),
        midShift_(index.filter_.mapShift()) {}

  template <bool kShort, bool kMid, bool kLong>
  void run(const char* begin, const char* end, size_t stride) {
    // Kept in locals: the queue's stores might otherwise be taken to change
    // them.
    const uint64_t* words = index_.filter_.words();
    const int shift = index_.filter_.shift();
    for (const char* p = begin; p < end; p += stride) {
      test<kShort, kMid, kLong>(p, words, shift, Windows::kTest);
    }
    drain();
  }

  // As run(), but only the positions whose window is made of bytes in the
  // index's byte set are tested, 64 positions at a time: with short
  // keywords, those whose first byte is; else those whose first four are,
  // which every mid window and long window starts with.
  template <bool kShort, bool kMid, bool kLong>
  void runSkipping(const char* begin, const char* end, size_t stride,
                   KeywordFilter::Probe probe) {
    const uint64_t* words = index_.filter_.words();
    const int shift = index_.filter_.shift();
    const ByteSet& bytes = index_.windowBytes_;
    // scan() may read this far past `end`.
    const char* readableEnd = end + 16;
    // Of each block, the positions at multiples of the stride: no two
    // tested positions are further apart than the stride, which is all that
    // the anchors need.
    uint64_t strideBits = 0;
    for (size_t i = 0; i < 64; i += stride) strideBits |= uint64_t{1} << i;
    uint64_t held = bytes.heldAt(probe, begin, readableEnd - begin);
    for (const char* block = begin; block < end; block += 64) {
      const char* next = block + 64;
      const uint64_t nextHeld =
          next < readableEnd ? bytes.heldAt(probe, next, readableEnd - next)
                             : 0;
      // Bit i: the four bytes from block + i are held.
      const uint64_t windows = held & (held >> 1 | nextHeld << 63) &
                               (held >> 2 | nextHeld << 62) &
                               (held >> 3 | nextHeld << 61);
      uint64_t visit = (kShort ? held : windows) & strideBits;
      if (end - block < 64) visit &= (uint64_t{1} << (end - block)) - 1;
      for (; visit != 0; visit &= visit - 1) {
        const int i = __builtin_ctzll(visit);
        test<kShort, kMid, kLong>(
            block + i, words, shift,
            (windows >> i & 1) != 0 ? Windows::kTest : Windows::kSkip);
      }
      held = nextHeld;
    }
    drain();
  }

  // With long windows only, the filter tests a batch of positions at a
  // time, and those that pass are looked up.
  void runFlat(const char* begin, const char* end, KeywordFilter::Probe probe) {
    index_.forEachFlatPass(probe, begin, end, [&](const char* p) {
      enqueue({p, KeywordFilter::longHash(index_.longWindowAt(p)), false});
    });
    drain();
  }

 private:
  // A candidate goes through three short queues, first in first out, so
  // that what it needs from memory is fetched while other work is done:
  // the anchor bucket of a position that passed the filter, then the entry
  // of each keyword found in the bucket, then the keyword's bytes.
  struct Lookup {
    const char* at;  // Mid keywords: where one would start.
    uint64_t hash;   // Mid keywords: of those bytes (midKeywordHash).
    bool mid;
  };
  struct Candidate {
    const char* at;  // Mid keywords: the keyword's start.
    uint32_t keyword;
    uint32_t back;  // Long keywords: the window's place in the run.
    bool mid;
  };
  template <typename T>
  using Queue = Fifo<T, 8>;

  // Whether a position's mid and long windows are tested, or only its short
  // keywords.
  enum class Windows { kTest, kSkip };

  // Tests the position `p` against the filters, and queues the lookups of
  // those it passes.
  template <bool kShort, bool kMid, bool kLong>
  [[gnu::always_inline]] void test(const char* p, const uint64_t* words,
                                   int shift, Windows windows) {
    const uint64_t window = KeywordFilter::windowAt(p);
    if (kShort && index_.short_.startAt(window)) checkShort(p, window);
    if (kShort && windows == Windows::kSkip) return;
    if (kMid) {
      const uint64_t hash = KeywordFilter::midHash(window & 0xFFFFFFFF);
      const uint64_t word = KeywordFilter::wordOf(words, shift, hash);
      if (KeywordFilter::mayHold(word, hash)) testMidStarts(p, window);
      const uint64_t longHash = KeywordFilter::longHash(window);
      if (KeywordFilter::mayHold(word, longHash)) {
        enqueue({p, longHash, false});
      }
    } else if (kLong) {
      const uint64_t hash = KeywordFilter::longHash(window);
      if (KeywordFilter::flatMayHold(words, shift, hash)) {
        enqueue({p, hash, false});
      }
    }
  }

  // A position whose 4-byte window passed: the whole bytes of each mid
  // keyword that it may be in are tested in the map of them.
  void testMidStarts(const char* p, uint64_t window) {
    const auto before = static_cast<size_t>(p - text_.bufferBegin);
    for (size_t i = 0; i < index_.midStartCount_; ++i) {
      const MidStart start = index_.midStarts_[i];
      if (start.back > before) continue;
      const uint64_t bytes =
          start.back == 0 ? window : KeywordFilter::windowAt(p - start.back);
      const uint64_t hash = KeywordFilter::midKeywordHash(bytes, start.length);
      if (KeywordFilter::flatMayHold(midWords_, midShift_, hash)) {
        enqueue({p - start.back, hash, true});
      }
    }
  }

  void enqueue(const Lookup& lookup) {
    (lookup.mid ? index_.midAnchors_ : index_.longAnchors_)
        .prefetch(lookup.hash);
    if (lookups_.full()) lookUp(lookups_.pop());
    lookups_.push(lookup);
  }

  void lookUp(const Lookup& lookup) {
    ++state_->lookups_;
    if (lookup.mid) {
      checkMid(lookup.at, lookup.hash);
    } else {
      checkLong(lookup.at, lookup.hash);
    }
  }

  void enqueueCandidate(const Candidate& candidate) {
    __builtin_prefetch(&index_.keywords_[candidate.keyword]);
    if (fetching_.full()) {
      const Candidate ready = fetching_.pop();
      __builtin_prefetch(index_.keywords_[ready.keyword].bytes);
      if (comparing_.full()) compare(comparing_.pop());
      comparing_.push(ready);
    }
    fetching_.push(candidate);
  }

  void compare(const Candidate& candidate) {
    const size_t back =
        candidate.mid
            ? candidate.back
            : index_.keywords_[candidate.keyword].anchor + candidate.back;
    consider(candidate.keyword, candidate.at, back);
  }

  void drain() {
    while (lookups_.count > 0) lookUp(lookups_.pop());
    while (fetching_.count > 0) {
      if (comparing_.full()) compare(comparing_.pop());
      comparing_.push(fetching_.pop());
    }
    while (comparing_.count > 0) compare(comparing_.pop());
  }

  [[gnu::noinline]] void checkShort(const char* p, uint64_t window) {
    index_.short_.forEachAt(window,
                            [&](uint32_t keyword) { consider(keyword, p, 0); });
  }

  // A mid entry is a whole keyword, and its value the keyword's number.
  [[gnu::noinline]] void checkMid(const char* start, uint64_t hash) {
    const uint32_t wanted = tagOf(hash);
    index_.midAnchors_.forEach(hash, [&](uint32_t tag, uint32_t value) {
      if (tag != wanted) return;
      enqueueCandidate({start, value, 0, true});
    });
  }

  [[gnu::noinline]] void checkLong(const char* p, uint64_t hash) {
    const uint32_t wanted = tagOf(hash);
    index_.longAnchors_.forEach(hash, [&](uint32_t tag, uint32_t value) {
      if (tag != wanted) return;
      enqueueCandidate({p, value >> 3, value & 7, false});
    });
  }

  // Whether `keyword` starts `back` bytes before `p`; records it if so.
  void consider(uint32_t keyword, const char* p, size_t back) {
    if (foundBefore(keyword) || seen(keyword)) {
      ++state_->foundAgain_;
      return;
    }
    const Keyword& entry = index_.keywords_[keyword];
    if (static_cast<size_t>(p - text_.bufferBegin) < back) return;
    const char* start = p - back;
    if (static_cast<size_t>(text_.acceptEnd - start) < entry.length) return;
    const uint64_t at =
        text_.offset + static_cast<uint64_t>(start - text_.bufferBegin);
    if (at + entry.length <= text_.examinedEnd) return;
    bool matches;
    if (entry.twoWay == kNone) {
      state_->compared_ += entry.length;
      matches = std::memcmp(start, entry.bytes, entry.length) == 0;
    } else {
      matches = twoWayStep(entry, start, at);
    }
    if (!matches) return;
    state_->seen_[keyword >> 6] |= uint64_t{1} << (keyword & 63);
    state_->hits_.push_back({keyword, start});
  }

  // Another thread may mark keywords found while this scan runs (scan()).
  bool foundBefore(uint32_t keyword) const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(found_[keyword]))
               .load(std::memory_order_relaxed) != 0;
  }

  bool seen(uint32_t keyword) const {
    return (state_->seen_[keyword >> 6] >> (keyword & 63) & 1) != 0;
  }

  // One attempt of the Two-Way algorithm at `start` (offset `at`), resumed
  // from where this part's earlier attempts left off: starts they proved
  // hold no match are skipped, and a keyword prefix known to match is not
  // compared again. Candidates come in increasing order of start, but for
  // two anchors of one keyword whose hashes collide at one position; such a
  // rare latecomer is compared directly.
  bool twoWayStep(const Keyword& entry, const char* start, uint64_t at) {
    const TwoWayPlan& plan = index_.twoWay_[entry.twoWay];
    PartState::Resumes::Resume& resume = state_->resumes_.of(entry.twoWay, at);
    if (at < resume.lastStart) {
      state_->compared_ += entry.length;
      return std::memcmp(start, entry.bytes, entry.length) == 0;
    }
    if (at < resume.nextStart) return false;
    if (at > resume.nextStart) {
      resume.nextStart = at;
      resume.memory = -1;
    }
    resume.lastStart = at;
    const auto* x = reinterpret_cast<const unsigned char*>(entry.bytes);
    const auto* t = reinterpret_cast<const unsigned char*>(start);
    const auto n = static_cast<int64_t>(entry.length);
    const int64_t known = plan.periodic ? resume.memory : -1;
    const int64_t first = std::max(plan.criticalEnd, known) + 1;
    int64_t i = first;
    while (i < n && x[i] == t[i]) ++i;
    state_->compared_ += static_cast<uint64_t>(i - first + 1);
    if (i < n) {
      resume.nextStart = at + static_cast<uint64_t>(i - plan.criticalEnd);
      resume.memory = -1;
      return false;
    }
    i = plan.criticalEnd;
    while (i > known && x[i] == t[i]) --i;
    state_->compared_ += static_cast<uint64_t>(plan.criticalEnd - i + 1);
    if (i <= known) return true;
    resume.nextStart = at + plan.period;
    resume.memory =
        plan.periodic ? n - static_cast<int64_t>(plan.period) - 1 : -1;
    return false;
  }

  const KeywordIndex& index_;
  const Text& text_;
  const std::vector<uint8_t>& found_;
  PartState* state_;
  const uint64_t* midWords_;
  int midShift_;
  Queue<Lookup> lookups_;
  Queue<Candidate> fetching_;   // Their entries are being fetched.
  Queue<Candidate> comparing_;  // Their bytes are being fetched.
};

void KeywordIndex::scan(const Text& text, const char* begin, const char* end,
                        const std::vector<uint8_t>& found,
                        PartState* state) const {
  assert(state->seen_.size() == (keywords_.size() + 63) / 64);
  assert(found.size() == keywords_.size());
  // Windows are narrowed only when every keyword is long, and then only the
  // flat filter's scan reads them.
  assert(longWidth_ == kLongWidth || (!hasMid_ && short_.empty()));
  Scan scan(*this, text, found, state);
  const bool shortToo = !short_.empty();
  const auto stride = static_cast<size_t>(stride_);
  if (!hasWindows_) {
    if (shortToo) runBlocked<true, false, false>(&scan, begin, end, 1);
  } else if (hasMid_) {
    if (shortToo) {
      runBlocked<true, true, true>(&scan, begin, end, stride);
    } else {
      runBlocked<false, true, true>(&scan, begin, end, stride);
    }
  } else if (shortToo) {
    runBlocked<true, false, true>(&scan, begin, end, stride);
  } else {
    scan.runFlat(begin, end, probe_);
  }
}

template <bool kShort, bool kMid, bool kLong>
void KeywordIndex::runBlocked(Scan* scan, const char* begin, const char* end,
                              size_t stride) const {
  if (skipBytes_) {
    scan->runSkipping<kShort, kMid, kLong>(begin, end, stride, probe_);
  } else {
    scan->run<kShort, kMid, kLong>(begin, end, stride);
  }
}

bool KeywordIndex::vectorProbe() const {
  return probe_ != KeywordFilter::Probe::kPlain && hasWindows_ && !hasMid_ &&
         short_.empty();
}
