#ifndef LINEMERGE_KEYWORD_INDEX_H_
#define LINEMERGE_KEYWORD_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "keyword_filter.h"
#include "worker_pool.h"

// The keywords of a pass, as their owner keeps them. The index reads each
// once, and keeps pointers to their bytes, which must outlive it.
//
// Threads: every call may run on several threads at once.
class KeywordList {
 public:
  virtual ~KeywordList() = default;
  virtual size_t size() const = 0;
  virtual std::string_view at(size_t k) const = 0;
  // Hints that at(k) comes soon.
  virtual void prefetch(size_t k) const { (void)k; }
  // The length of the longest keyword.
  virtual size_t longest() const = 0;
};

// The keywords of one pass over the append file, indexed so that one scan
// of the file finds the first place of each, whatever their number and
// lengths.
//
// Every position of the text is tested at most once against one filter
// block and, for keywords of 1 to 3 bytes, one bit of a 2-byte prefix map;
// only on a hit is anything looked up. A keyword of 4 to 7 bytes is
// anchored on its first 4-byte window; a position that passes by it is
// then tested, for each start and length that such a keyword may have
// there, in a flat map of their whole bytes, and looked up by those, so
// that keywords sharing windows cost no more than others. A longer keyword
// is anchored on an 8-byte window chosen among its rarest. When every
// keyword is long enough, only every
// stride-th position is tested: such a keyword is anchored on `stride`
// consecutive windows, one of which always starts on a tested position.
// When every keyword is 8 bytes or longer, their windows may be narrowed to
// as few as 5 bytes, so that short ones have more windows and the stride
// can be wider; this is kept only if a sample of the text shows that few of
// its positions pass the narrower windows.
// Keywords of 1 to 3 bytes are looked up exactly in direct bitmaps.
// Where a sample of the text shows that most positions start with bytes no
// window starts with (a space, or letters of another case), the scan looks
// at 64 bytes at a time and tests only the other positions.
//
// A candidate is confirmed by comparing the keyword with the text. For a
// keyword longer than kDirectCompare, the comparison is a step of the
// Two-Way string matching algorithm, whose shifts each part remembers, so
// that no text and keyword can make confirmation superlinear. Keywords
// longer than the longest a scan buffer can hold (`maxWindowed`) are not
// indexed: huge() lists them, for a matcher of their own.
//
// Threads: build once; then scan() may run on many threads at once, each
// with a PartState of its own, while nothing else runs but the marking of
// found keywords (scan()). forget() runs alone, between scans.
class KeywordIndex {
 public:
  // Longer keywords are confirmed by the Two-Way step.
  static constexpr size_t kDirectCompare = 64;

  struct Options {
    // The largest stride to use, and the most filter memory.
    int maxStride = 8;
    size_t maxFilterBytes = 4 << 20;
    // The bytes of text the index is likely to scan (the append file's
    // size): a large stride costs memory per keyword and saves work per
    // byte, so it pays only for much text and few keywords.
    uint64_t textBytes = UINT64_MAX;
    // The memory the index may take; a smaller stride takes less.
    size_t maxBytes = SIZE_MAX;
    // Keywords longer than this are left to a matcher of their own.
    size_t maxWindowed = 256 << 10;
    // How often each byte value is seen in a sample of the text, to choose
    // rare windows; all zero if there is no sample.
    const uint32_t* byteCounts = nullptr;
    // That sample, to check narrower windows on; without one they are not
    // used.
    std::string_view sample;
    // The narrowest window a keyword of 8 bytes or more may anchor on, 5 to
    // 8 bytes. On 11-byte IDs against a 195 MB append file, 6 bytes (stride
    // 6) took 86 ms of CPU, 8 bytes (stride 4) 107 ms and 5 bytes (stride
    // 7) 95 ms.
    size_t narrowestWindow = 6;
    // A scan of the blocked filter skips the positions that start with a
    // byte no window starts with (ByteSet) when a sample of the text shows
    // that at most this share of its positions' windows are left to test;
    // 0: never, 1: always. The CPU of whole runs on 32 MB of text, against
    // no skipping: 304 ms instead of 386 where 19% of the windows were
    // tested, 604 instead of 715 at 46% (with short keywords), and 496
    // instead of 493 at 100%. At 83% (short keywords alone) it was 499
    // instead of 530 in one run and 449 instead of 424 in another.
    double maxTestedShare = 0.75;
    // Threads to build the index on, or null.
    WorkerPool* pool = nullptr;
    // How a scan tests positions against a filter of 8-byte windows only:
    // by default, eight at once where this CPU can, fetching their filter
    // words whichever way it runs faster (KeywordFilter::fastestProbe).
    KeywordFilter::Probe probe = KeywordFilter::Probe::kFastest;
    // With kFastest, the text from which the ways to fetch filter words are
    // timed: timing takes about 0.3 ms once in a process, and the faster
    // fetch saved a twentieth of MANY2M's CPU and a tenth of its time here.
    uint64_t timeFetchesFrom = 8 << 20;
  };

  // A keyword found in a scan: its number in the pass and where it starts.
  struct Hit {
    uint32_t keyword;
    const char* at;
  };

  // What a part of a scan keeps from call to call: which keywords it found
  // in this round, and where its Two-Way comparisons may resume. On cache
  // lines of its own, as the parts' threads update their counts at once.
  class alignas(64) PartState {
   public:
    // Hits found since the last reset, in text order.
    const std::vector<Hit>& hits() const { return hits_; }
    // Bytes compared to confirm candidates, so far.
    uint64_t comparedBytes() const { return compared_; }
    // Positions that passed the filters and were looked up, so far.
    uint64_t lookups() const { return lookups_; }
    // Candidates of keywords found before, since the last reset: work that
    // taking found keywords out of the filters would save.
    uint64_t foundAgain() const { return foundAgain_; }
    // Forgets this round's hits; the Two-Way positions stay.
    void resetHits();

    // The memory of the map of Two-Way positions, now.
    size_t resumeBytes() const { return resumes_.bytes(); }

   private:
    friend class KeywordIndex;
    // Where the Two-Way comparisons of keywords may resume, by keyword. An
    // entry helps only until the scan passes its nextStart, as a later
    // start begins afresh, so entries behind the scan are dropped as the
    // map fills: it holds the keywords tried within about a keyword's
    // length of text. An entry for every such keyword, in every part, took
    // 14 MB for 300,000 URLs on two threads.
    class Resumes {
     public:
      struct Resume {
        uint64_t lastStart = 0;  // Of the last attempt.
        uint64_t nextStart = 0;  // Starts from lastStart to here hold no match.
        int64_t memory = -1;     // Keyword prefix already known to match.
      };
      // The entry of `keyword`, a fresh one if it has none; entries whose
      // nextStart is before `at` may be dropped first. The reference lasts
      // until the next call. Throws std::bad_alloc when memory runs out.
      Resume& of(uint32_t keyword, uint64_t at);
      void clear();
      size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

     private:
      struct Slot {
        uint32_t keyword;
        Resume resume;
      };
      size_t homeOf(uint32_t keyword) const;
      // Drops the entries behind `at`, and doubles the map if most of it
      // is still in use.
      void rebuild(uint64_t at);

      std::vector<Slot> slots_;
      int slotBits_ = 0;
      size_t used_ = 0;
    };
    std::vector<uint64_t> seen_;  // A bit per keyword found this round.
    std::vector<Hit> hits_;
    Resumes resumes_;
    uint64_t compared_ = 0;
    uint64_t lookups_ = 0;
    uint64_t foundAgain_ = 0;
  };

  // Indexes `keywords`, which are distinct and hold no LF, NUL, space or
  // tab; their bytes must outlive the index, the list need not. The empty
  // keyword is not indexed (it is in every line). Throws std::bad_alloc
  // when memory runs out. Cost: linear in the keywords' bytes.
  KeywordIndex(const KeywordList& keywords, const Options& options);

  size_t size() const { return keywords_.size(); }
  int stride() const { return stride_; }
  // The bytes of the anchor windows of keywords of 8 bytes or more.
  size_t longWindowWidth() const { return longWidth_; }
  // The threads it was built on.
  size_t buildParts() const { return buildParts_; }
  // Whether scans test eight positions at once (Options::probe), which
  // they do when every keyword left is 8 bytes or longer; and whether they
  // then fetch filter words by gather instructions.
  bool vectorProbe() const;
  bool gatherProbe() const {
    return vectorProbe() && probe_ == KeywordFilter::Probe::kGather;
  }
  // Whether scans skip positions by their bytes (Options::maxTestedShare).
  bool skipsBytes() const { return skipBytes_; }
  // The longest indexed keyword: a scan buffer keeps this many bytes, and
  // one more, from piece to piece of a long line.
  size_t longestIndexed() const { return longestIndexed_; }
  // The keywords left to a matcher of their own.
  const std::vector<uint32_t>& huge() const { return huge_; }
  // The number of the empty keyword, or SIZE_MAX if there is none.
  size_t emptyKeyword() const { return emptyKeyword_; }
  // Memory held, roughly.
  size_t bytes() const;

  // Prepares `state` for scans of this index.
  void preparePart(PartState* state) const;

  // The text a scan() call searches, a buffer of the append file.
  struct Text {
    const char* bufferBegin;  // The first byte a match may start at.
    const char* acceptEnd;    // A match must end at or before this.
    uint64_t offset;          // Of bufferBegin in the append file.
    // Matches that end at or before this offset were looked for in the
    // buffer before (the overlap of a long line's pieces): skipped.
    uint64_t examinedEnd;
  };

  // Finds the first place of every keyword not marked in `found` nor found
  // before by this part in this round whose anchor lies in [begin, end),
  // and adds it to the part's hits. The text must be masked (line_text.h),
  // and 16 bytes after `end` must be readable. A part's calls must come in
  // the order of the text. Another thread may mark keywords in `found`
  // meanwhile, with relaxed atomic stores (std::atomic_ref); a keyword
  // marked during the call may still be added.
  void scan(const Text& text, const char* begin, const char* end,
            const std::vector<uint8_t>& found, PartState* state) const;

  // Takes the keywords marked in `found` out of the filters, so that their
  // many later occurrences cost nothing. Cost: linear in the keywords left,
  // spread over the pool's threads.
  void forget(const std::vector<uint8_t>& found);

 private:
  struct Keyword {
    const char* bytes;
    uint32_t length;
    uint32_t anchor;  // Offset of the first of its anchor windows.
    uint32_t twoWay;  // Index into twoWay_, or kNone.
  };
  // The parameters of the Two-Way algorithm for one keyword.
  struct TwoWayPlan {
    int64_t criticalEnd;  // Last byte of the left part, -1 if none.
    uint64_t period;
    bool periodic;
  };
  class Scan;
  static constexpr uint32_t kNone = UINT32_MAX;

  static TwoWayPlan planTwoWay(std::string_view keyword);
  bool indexed(const Keyword& keyword) const {
    return keyword.length > 0 && keyword.length <= maxWindowed_;
  }

  // Whether a sample of the text shows that skipping positions by their
  // bytes would leave few to test.
  bool byteSkipPays(const Options& options) const;
  // Options::probe, resolved when it is kFastest.
  KeywordFilter::Probe probeFor(const Options& options) const;
  // Runs scan->run() or, when positions are skipped by their bytes,
  // scan->runSkipping().
  template <bool kShort, bool kMid, bool kLong>
  void runBlocked(Scan* scan, const char* begin, const char* end,
                  size_t stride) const;
  // Whether the windows of long keywords may be narrower than 8 bytes.
  enum class Windows { kNarrowest, kFull };
  void chooseStride(const Options& options, Windows windows);
  // Whether few positions of `sample` pass the narrowed windows.
  bool narrowWindowsHold(std::string_view sample) const;
  // The anchors and filters, for the stride and widths chosen.
  void build(const uint32_t* byteCounts);
  // Whether keyword `number` is indexed and not marked in `found` (null:
  // none is).
  bool left(uint32_t number, const std::vector<uint8_t>* found) const;
  // Sizes the filters, and with kAnchorsToo the anchor tables, for the
  // keywords left, and enters them on the pool's threads, each a range of
  // the keywords; with `commonness` (per byte value), anchors are chosen
  // first.
  enum class Entering { kAnchorsToo, kFilterOnly };
  struct ByteTally;
  struct WindowEntry;
  void enterWindows(const uint8_t* commonness,
                    const std::vector<uint8_t>* found, Entering entering);
  void enterPart(size_t part, size_t parts, const uint8_t* commonness,
                 const std::vector<uint8_t>* found, Entering entering,
                 ByteTally* tally);
  WindowEntry windowEntry(uint32_t number, int j) const;
  void chooseAnchor(uint32_t number, const uint8_t* commonness);
  // The width of the anchor windows of a keyword of `length` bytes, or 0
  // when it has none.
  size_t widthOf(size_t length) const;
  // The window of a text position at `p`: 8 bytes are read, which a scan's
  // text always has, unlike a keyword's bytes.
  uint64_t longWindowAt(const char* p) const {
    return KeywordFilter::windowAt(p) & longMask_;
  }
  // Runs work(part, parts) on the pool's threads, or on this one, in as
  // many parts as partsFor() tells.
  void inParts(const std::function<void(size_t, size_t)>& work);
  size_t partsFor() const;
  // Calls visit(position) for every position of [begin, end), at the
  // stride, whose long window passes the flat filter, in text order.
  template <typename Visit>
  void forEachFlatPass(KeywordFilter::Probe probe, const char* begin,
                       const char* end, Visit visit) const;

  // Not a vector, which would zero them first: the parts fill them.
  std::unique_ptr<Keyword[]> keywordStore_;
  std::span<Keyword> keywords_;
  std::vector<TwoWayPlan> twoWay_;
  std::vector<uint32_t> huge_;
  size_t emptyKeyword_ = SIZE_MAX;
  size_t longestIndexed_ = 0;
  int stride_ = 1;
  size_t longWidth_ = 8;
  uint64_t longMask_ = ~uint64_t{0};
  size_t maxFilterBytes_;
  size_t maxWindowed_;
  WorkerPool* pool_;
  KeywordFilter::Probe probe_ = KeywordFilter::Probe::kPlain;
  size_t buildParts_ = 1;
  bool hasWindows_ = false;  // Keywords of 4 bytes or more are left.
  bool hasMid_ = false;      // Keywords of 4 to 7 bytes are left.
  // Keywords of 4 to 7 bytes pass the filter by a 4-byte window and then
  // its map by their whole bytes, and are looked up by those; longer ones
  // anchor on windows of longWidth_ bytes.
  AnchorTable midAnchors_;
  // Where a mid keyword may start before a position tested, and how long
  // it is: each pair that a keyword left has, those further back first.
  struct MidStart {
    uint8_t back;
    uint8_t length;
  };
  std::array<MidStart, 16> midStarts_{};
  size_t midStartCount_ = 0;
  AnchorTable longAnchors_;
  // Its map holds the whole bytes of the keywords of 4 to 7 bytes: 6-digit
  // numbers share each of the 10,000 windows of 4 digits, and so pass the
  // filter by their windows at almost every position of a text of digits.
  KeywordFilter filter_;
  ShortKeywords short_;
  // The first four bytes of the windows in the filters, and the first byte
  // of each short keyword.
  ByteSet windowBytes_;
  bool skipBytes_ = false;
};

#endif  // LINEMERGE_KEYWORD_INDEX_H_
