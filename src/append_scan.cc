#include "append_scan.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>

#include "chunk_reader.h"
#include "huge_keyword.h"
#include "line_text.h"

namespace {

// A part of a round is at least this long, so that small rounds are not
// spread over threads that would cost more than they save.
constexpr size_t kMinPart = 64 << 10;
// The sample of the text whose byte counts choose rare anchors.
constexpr size_t kSampleBytes = 64 << 10;
// An index smaller than this stays in the caches however much text passes.
constexpr size_t kSmallIndex = 1 << 20;

// How many hits ahead of its recording a hit's keyword is fetched.
constexpr size_t kRecordAhead = 8;

constexpr uint64_t kUnknown = UINT64_MAX;

// The first NUL or LF in [from, limit), or null: where a line's masked text
// ends.
const char* textEndIn(const char* from, const char* limit) {
  const auto* lf =
      static_cast<const char*>(std::memchr(from, '\n', limit - from));
  const char* stop = lf == nullptr ? limit : lf;
  const auto* nul =
      static_cast<const char*>(std::memchr(from, '\0', stop - from));
  return nul != nullptr ? nul : lf;
}

// Where the line that holds `at` starts, as an offset of the file.
uint64_t lineStartOf(const ChunkReader::Round& round, const char* at) {
  if (at != nullptr) {
    const auto* lf = static_cast<const char*>(
        memrchr(round.bufferBegin, '\n', at - round.bufferBegin));
    if (lf != nullptr) return round.offset + (lf + 1 - round.bufferBegin);
  }
  return round.startsInLine ? round.lineStart : round.offset;
}

}  // namespace

// One call of findFirstLines(): the keywords' state, and a member per step
// of a round: read, scan, record what was found.
class AppendScan::Pass {
 public:
  Pass(AppendScan* scan, const KeywordList& keywords,
       std::vector<uint32_t>* answers)
      : scan_(*scan),
        keywords_(keywords),
        answers_(*answers),
        reader_(scan->source_, scan->pool_,
                scan->options_.roundBytesPerThread * scan->pool_->threads()) {
    answers_.assign(keywords_.size(), kNoAnswer);
  }

  bool run(std::string* error);

 private:
  // A keyword found in a round: where, and which.
  struct Found {
    uint64_t offset;
    const char* at;  // Null when it starts before the buffer.
    uint32_t keyword;
  };
  // The line of the round that is longer than the buffer, if any.
  struct LongLine {
    bool active = false;
    uint64_t start = 0;
    uint64_t textEnd = kUnknown;
    uint64_t searchedTo = 0;
    uint64_t retainedTo = 0;
    uint32_t answer = kNoAnswer;
  };

  void buildIndex();
  // Whether a round holds whole lines only: then it may be recorded while
  // the next is searched, as a long line's state is not involved.
  static bool wholeLines(const ChunkReader::Round& round) {
    return !round.startsInLine && !round.endsInLine;
  }
  // Searches `round`, and records `recording` (if not null) meanwhile on
  // one of the threads, leaving its result in recorded_ and recordError_.
  bool searchRound(const ChunkReader::Round& round,
                   const ChunkReader::Round* recording, std::string* error);
  bool scanParts(const ChunkReader::Round& round,
                 const ChunkReader::Round* recording);
  bool feedHugeMatchers(const ChunkReader::Round& round, std::string* error);
  // Takes a searched round's hits into roundFound_, and makes the parts
  // ready for the next round.
  void collectRound(const ChunkReader::Round& round);
  // Records the hits of roundFound_, which are of `round`.
  bool recordRound(const ChunkReader::Round& round, std::string* error);
  // Records `round`, or ends its recording alongside the search: reports a
  // failure, and takes found keywords out of the filters, which no scan may
  // read meanwhile.
  bool finishRound(const ChunkReader::Round& round, std::string* error);
  bool finishRecording(const ChunkReader::Round& round, std::string* error);
  void gatherFound(const ChunkReader::Round& round);
  bool record(const ChunkReader::Round& round, const Found& found,
              std::string* error);
  bool followLongLine(const ChunkReader::Round& round, std::string* error);
  bool finishLongLine(std::string* error);
  bool done() const {
    return remaining_ == 0 &&
           !(longLine_.active && longLine_.answer != kNoAnswer);
  }

  AppendScan& scan_;
  const KeywordList& keywords_;
  std::vector<uint32_t>& answers_;
  ChunkReader reader_;
  std::unique_ptr<KeywordIndex> index_;
  std::vector<KeywordIndex::PartState> parts_;
  // Part i scans from slices_[i] to slices_[i + 1], offsets in the round.
  std::vector<size_t> slices_;
  std::vector<uint8_t> found_;  // Per keyword.
  size_t remaining_ = 0;
  size_t foundSinceForget_ = 0;
  size_t emptyKeyword_ = SIZE_MAX;
  std::vector<std::unique_ptr<HugeKeywordMatcher>> matchers_;
  std::vector<uint32_t> matcherKeyword_;
  std::vector<Found> hugeFound_;
  std::vector<Found> roundFound_;
  // Of the round collected last: its candidates of keywords found before,
  // and the forgets done before it was searched.
  uint64_t foundAgain_ = 0;
  size_t collectedForgets_ = 0;
  size_t searchedForgets_ = 0;  // Before the last search began.
  bool recorded_ = true;        // The last recording's result.
  std::string recordError_;
  LongLine longLine_;
  uint64_t lastLineStart_ = kUnknown;  // Of the last answer recorded.
  uint32_t lastAnswer_ = kNoAnswer;
};

bool AppendScan::findFirstLines(const KeywordList& keywords,
                                std::vector<uint32_t>* answers,
                                std::string* error) {
  report_ = Report();
  Pass pass(this, keywords, answers);
  return pass.run(error);
}

AppendScan::AppendScan(AppendSource* source, WorkerPool* pool,
                       AnswerStore* answers, const Options& options)
    : source_(source), pool_(pool), answers_(answers), options_(options) {}

bool AppendScan::Pass::run(std::string* error) {
  AppendSource& source = *scan_.source_;
  // A matcher of its own reads the text again behind itself.
  if (keywords_.longest() > scan_.options_.index.maxWindowed &&
      source.needsRetain()) {
    source.keepEverything();
  }
  if (keywords_.size() == 0) return true;
  if (!source.canRestart()) {
    *error = "a pipe cannot be read a second time";
    return false;
  }
  remaining_ = keywords_.size();
  found_.assign(keywords_.size(), 0);
  bool first = true;
  // The round searched and not recorded yet, if any. A round of whole lines
  // is recorded while the next such round is searched.
  std::optional<ChunkReader::Round> unrecorded;
  while (unrecorded || !done()) {
    bool atEnd = false;
    if (!reader_.read(&atEnd, error)) return false;
    if (atEnd) {
      scan_.report_.readToEnd = true;
      break;
    }
    if (first) {
      buildIndex();
      first = false;
    }
    const ChunkReader::Round round = reader_.cut(index_->longestIndexed() + 1);
    if (round.end == round.fresh && round.endsInLine) continue;  // Read more.
    const bool alongside = unrecorded && wholeLines(*unrecorded) &&
                           wholeLines(round) && !longLine_.active &&
                           matchers_.empty();
    if (unrecorded && !alongside) {
      if (!finishRound(*unrecorded, error)) return false;
      unrecorded.reset();
      if (done()) break;
    }
    if (!searchRound(round, alongside ? &*unrecorded : nullptr, error)) {
      return false;
    }
    if (alongside) {
      ++scan_.report_.recordedAlongside;
      if (!finishRecording(*unrecorded, error)) return false;
      unrecorded.reset();
      // Every keyword was found before this round: nothing in it is new.
      if (done()) break;
    }
    collectRound(round);
    unrecorded = round;
  }
  if (unrecorded && !finishRound(*unrecorded, error)) return false;
  if (longLine_.active && !finishLongLine(error)) return false;
  for (const KeywordIndex::PartState& part : parts_) {
    scan_.report_.comparedBytes += part.comparedBytes();
    scan_.report_.lookups += part.lookups();
    scan_.report_.resumeBytes =
        std::max(scan_.report_.resumeBytes, part.resumeBytes());
  }
  return true;
}

void AppendScan::Pass::buildIndex() {
  uint32_t byteCounts[256] = {};
  const std::string_view sample = reader_.bytesRead().substr(0, kSampleBytes);
  for (const char c : sample) ++byteCounts[static_cast<unsigned char>(c)];
  KeywordIndex::Options options = scan_.options_.index;
  options.byteCounts = byteCounts;
  options.sample = sample;
  options.textBytes = scan_.source_->sizeHint();
  options.pool = scan_.pool_;
  index_ = std::make_unique<KeywordIndex>(keywords_, options);
  emptyKeyword_ = index_->emptyKeyword();
  parts_.resize(static_cast<size_t>(scan_.pool_->threads()));
  for (KeywordIndex::PartState& part : parts_) index_->preparePart(&part);
  for (const uint32_t k : index_->huge()) {
    matchers_.push_back(
        std::make_unique<HugeKeywordMatcher>(keywords_.at(k), scan_.source_));
    matcherKeyword_.push_back(k);
  }
  if (index_->bytes() < kSmallIndex) {
    reader_.setRoundBytes(scan_.options_.smallIndexRoundBytesPerThread *
                          static_cast<size_t>(scan_.pool_->threads()));
  }
  scan_.report_.stride = index_->stride();
  scan_.report_.longWindowWidth = index_->longWindowWidth();
  scan_.report_.vectorProbe = index_->vectorProbe();
  scan_.report_.gatherProbe = index_->gatherProbe();
  scan_.report_.byteSkip = index_->skipsBytes();
  scan_.report_.indexParts = index_->buildParts();
  scan_.report_.huge = matchers_.size();
}

bool AppendScan::Pass::searchRound(const ChunkReader::Round& round,
                                   const ChunkReader::Round* recording,
                                   std::string* error) {
  ++scan_.report_.rounds;
  if (round.endsInLine) ++scan_.report_.pieces;
  searchedForgets_ = scan_.report_.forgets;
  // Parts end at line ends, so that no match spans two. While a round is
  // recorded on one thread, the parts are smaller, so that the threads
  // share the scan evenly around it.
  const auto size = static_cast<size_t>(round.end - round.bufferBegin);
  const auto threads = static_cast<size_t>(scan_.pool_->threads());
  size_t parts = std::clamp<size_t>(
      size / kMinPart, 1, recording != nullptr ? 2 * threads : threads);
  if (round.endsInLine) parts = 1;
  splitAtLines(std::string_view(round.bufferBegin, size), parts, &slices_);
  scan_.report_.maxParts = std::max(scan_.report_.maxParts, slices_.size() - 1);
  while (parts_.size() < slices_.size() - 1) {
    parts_.emplace_back();
    index_->preparePart(&parts_.back());
  }
  if (!scanParts(round, recording)) throw std::bad_alloc();
  return matchers_.empty() || feedHugeMatchers(round, error);
}

bool AppendScan::Pass::scanParts(const ChunkReader::Round& round,
                                 const ChunkReader::Round* recording) {
  const KeywordIndex::Text text = {round.bufferBegin, round.acceptEnd,
                                   round.offset, round.examinedEnd};
  const int parts = static_cast<int>(slices_.size()) - 1;
  // The recording, when there is one, is the first job, so that it starts
  // at once.
  const int first = recording != nullptr ? 1 : 0;
  return scan_.pool_->run(parts + first, [&](int job) {
    if (job < first) {
      recorded_ = recordRound(*recording, &recordError_);
      return;
    }
    const int part = job - first;
    char* begin = round.bufferBegin + slices_[part];
    char* end = round.bufferBegin + slices_[part + 1];
    // The first part goes on from where the last round's masking stopped;
    // the others start at a line start.
    TextMasker lineStartMasker;
    if (part == 0) {
      round.firstLineMasker->mask(std::max(begin, round.fresh), end);
    } else {
      lineStartMasker.mask(begin, end);
    }
    index_->scan(text, begin, end, found_, &parts_[part]);
  });
}

bool AppendScan::Pass::feedHugeMatchers(const ChunkReader::Round& round,
                                        std::string* error) {
  hugeFound_.clear();
  std::vector<std::string> errors(matchers_.size());
  std::vector<int> results(matchers_.size(), 0);
  std::vector<uint64_t> starts(matchers_.size(), 0);
  const bool ran =
      scan_.pool_->run(static_cast<int>(matchers_.size()), [&](int m) {
        if (found_[matcherKeyword_[m]] != 0) return;
        results[m] = matchers_[m]->feed(round.bufferBegin, round.acceptEnd,
                                        round.offset, &starts[m], &errors[m]);
      });
  if (!ran) throw std::bad_alloc();
  for (size_t m = 0; m < matchers_.size(); ++m) {
    if (results[m] < 0) {
      *error = errors[m];
      return false;
    }
    if (results[m] == 0) continue;
    const char* at = starts[m] >= round.offset
                         ? round.bufferBegin + (starts[m] - round.offset)
                         : nullptr;
    hugeFound_.push_back({starts[m], at, matcherKeyword_[m]});
  }
  return true;
}

bool AppendScan::Pass::recordRound(const ChunkReader::Round& round,
                                   std::string* error) {
  if (round.endsInLine && !longLine_.active) {
    longLine_ = LongLine();
    longLine_.active = true;
    longLine_.start = round.startsInLine ? round.lineStart : round.offset;
    longLine_.searchedTo = longLine_.retainedTo = longLine_.start;
  }
  // A long line that ends in this round is finished before the lines after
  // it are recorded, as they may keep bytes of their own after its bytes.
  uint64_t longLineEnd = 0;
  if (longLine_.active && !round.endsInLine) {
    const auto* lf = static_cast<const char*>(
        std::memchr(round.bufferBegin, '\n', round.end - round.bufferBegin));
    longLineEnd =
        round.offset + ((lf == nullptr ? round.end : lf) - round.bufferBegin);
  }
  for (size_t i = 0; i < roundFound_.size(); ++i) {
    // A keyword's flag and answer lie anywhere in arrays of all the
    // keywords: fetched a few hits ahead.
    if (i + kRecordAhead < roundFound_.size()) {
      const uint32_t ahead = roundFound_[i + kRecordAhead].keyword;
      __builtin_prefetch(&found_[ahead], 1);
      __builtin_prefetch(&answers_[ahead], 1);
    }
    const Found& found = roundFound_[i];
    if (longLine_.active && !round.endsInLine && found.offset >= longLineEnd &&
        !followLongLine(round, error)) {
      return false;
    }
    if (!record(round, found, error)) return false;
  }
  return !longLine_.active || followLongLine(round, error);
}

void AppendScan::Pass::collectRound(const ChunkReader::Round& round) {
  gatherFound(round);
  collectedForgets_ = searchedForgets_;
  foundAgain_ = 0;
  for (KeywordIndex::PartState& part : parts_) {
    foundAgain_ += part.foundAgain();
    part.resetHits();
  }
}

bool AppendScan::Pass::finishRound(const ChunkReader::Round& round,
                                   std::string* error) {
  recorded_ = recordRound(round, &recordError_);
  return finishRecording(round, error);
}

bool AppendScan::Pass::finishRecording(const ChunkReader::Round& round,
                                       std::string* error) {
  if (!recorded_) {
    *error = recordError_;
    return false;
  }
  // Found keywords leave the filters once their candidates cost more than
  // taking them out would: a candidate per 64 bytes, against a pass over
  // the keywords left. Taking them out only to thin the filters does not
  // pay: the two rebuilds of a pass of 370k keywords over 80 MB cost more
  // than the false candidates they saved.
  // A round searched alongside the recording that took keywords out was
  // searched with them still in: its candidates say nothing of the filters
  // now.
  const auto roundBytes = static_cast<uint64_t>(round.end - round.bufferBegin);
  if (remaining_ > 0 && foundSinceForget_ > 0 &&
      collectedForgets_ == scan_.report_.forgets &&
      foundAgain_ * 64 > roundBytes) {
    index_->forget(found_);
    ++scan_.report_.forgets;
    foundSinceForget_ = 0;
  }
  return true;
}

void AppendScan::Pass::gatherFound(const ChunkReader::Round& round) {
  // The parts' hits, the empty keyword at the file's first byte, and the
  // huge keywords' hits.
  roundFound_.clear();
  if (emptyKeyword_ != SIZE_MAX && found_[emptyKeyword_] == 0) {
    roundFound_.push_back({round.offset, round.bufferBegin,
                           static_cast<uint32_t>(emptyKeyword_)});
  }
  for (size_t part = 0; part + 1 < slices_.size(); ++part) {
    for (const KeywordIndex::Hit& hit : parts_[part].hits()) {
      roundFound_.push_back(
          {round.offset + static_cast<uint64_t>(hit.at - round.bufferBegin),
           hit.at, hit.keyword});
    }
  }
  roundFound_.insert(roundFound_.end(), hugeFound_.begin(), hugeFound_.end());
  hugeFound_.clear();
  // In text order, the first place of a keyword found in several parts
  // comes first, and the keywords of one line come together.
  std::stable_sort(
      roundFound_.begin(), roundFound_.end(),
      [](const Found& a, const Found& b) { return a.offset < b.offset; });
}

bool AppendScan::Pass::record(const ChunkReader::Round& round,
                              const Found& found, std::string* error) {
  if (found_[found.keyword] != 0) return true;  // An earlier part had it.
  // The parts of the next round may be reading the flags meanwhile.
  std::atomic_ref<uint8_t>(found_[found.keyword])
      .store(1, std::memory_order_relaxed);
  --remaining_;
  ++foundSinceForget_;
  const uint64_t lineStart = lineStartOf(round, found.at);
  if (lineStart != lastLineStart_) {
    AnswerStore& store = *scan_.answers_;
    if (longLine_.active && lineStart == longLine_.start) {
      if (longLine_.answer == kNoAnswer) {
        longLine_.answer = store.add(lineStart, 0, nullptr);
      }
      lastAnswer_ = longLine_.answer;
    } else {
      assert(found.at != nullptr && lineStart >= round.offset);
      const char* line = round.bufferBegin + (lineStart - round.offset);
      const char* end = textEndIn(found.at, round.end);
      if (end == nullptr) end = round.end;  // The file's last line.
      lastAnswer_ =
          store.add(lineStart, static_cast<uint64_t>(end - line), line);
      if (store.get(lastAnswer_).text == nullptr &&
          !scan_.source_->retain(lineStart, std::string_view(line, end - line),
                                 error)) {
        return false;
      }
    }
    lastLineStart_ = lineStart;
  }
  answers_[found.keyword] = lastAnswer_;
  return true;
}

bool AppendScan::Pass::followLongLine(const ChunkReader::Round& round,
                                      std::string* error) {
  // Looks for the end of the long line's text in the bytes of this round
  // not looked at yet, and keeps its bytes for a pipe.
  const char* lineEnd =
      round.endsInLine
          ? round.acceptEnd
          : static_cast<const char*>(std::memchr(
                round.bufferBegin, '\n', round.end - round.bufferBegin));
  if (lineEnd == nullptr) lineEnd = round.end;  // The file ends the line.
  const uint64_t endOffset = round.offset + (lineEnd - round.bufferBegin);
  if (longLine_.textEnd == kUnknown) {
    const uint64_t from = std::max(longLine_.searchedTo, round.offset);
    const char* text = round.bufferBegin + (from - round.offset);
    const char* end = text < lineEnd ? textEndIn(text, lineEnd) : nullptr;
    if (end != nullptr) {
      longLine_.textEnd = round.offset + (end - round.bufferBegin);
    } else if (!round.endsInLine) {
      longLine_.textEnd = endOffset;
    }
    longLine_.searchedTo = std::max(longLine_.searchedTo, endOffset);
  }
  // Only the text can be an answer: bytes after it are not kept, so a line
  // of endless NULs costs nothing.
  const uint64_t keepTo = std::min(endOffset, longLine_.textEnd);
  if (scan_.source_->needsRetain() && keepTo > longLine_.retainedTo) {
    const uint64_t from = std::max(longLine_.retainedTo, round.offset);
    const char* bytes = round.bufferBegin + (from - round.offset);
    if (!scan_.source_->retain(
            from, std::string_view(bytes, static_cast<size_t>(keepTo - from)),
            error)) {
      return false;
    }
    longLine_.retainedTo = keepTo;
  }
  return round.endsInLine || finishLongLine(error);
}

bool AppendScan::Pass::finishLongLine(std::string* error) {
  longLine_.active = false;
  if (longLine_.answer != kNoAnswer) {
    const uint64_t textEnd = longLine_.textEnd == kUnknown
                                 ? longLine_.searchedTo
                                 : longLine_.textEnd;
    scan_.answers_->setLength(longLine_.answer, textEnd - longLine_.start);
    return true;
  }
  return scan_.source_->release(longLine_.start, error);
}
