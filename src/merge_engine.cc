#include "merge_engine.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "answer_store.h"
#include "byte_hash.h"
#include "heap_memory.h"
#include "keyword_index.h"
#include "keyword_table.h"
#include "line_keyword.h"
#include "line_reader.h"
#include "line_text.h"
#include "output_writer.h"
#include "worker_pool.h"

namespace {

// A part of a block is at least this long, so that small blocks are not
// spread over threads that would cost more than they save.
constexpr size_t kMinPart = 64 << 10;
// How many lines ahead table records are fetched while lines are looked up
// or written: enough to hide a memory access, few enough to stay cached.
constexpr size_t kAhead = 16;
constexpr uint32_t kNoKeyword = KeywordTable::kNoRef;
// Blocks kept for reuse, at most.
constexpr size_t kFreeBlocks = 2;

constexpr char kChanged[] = "the file changed while it was read";
// What a pass takes per keyword, about: the index's entry, and its anchors
// and filter bits per window of its stride, which is at most the shortest
// keyword's length less 7 (keywords of 8 bytes and more) and up to 3 with
// the memory at hand.
constexpr size_t kIndexBytesPerKeyword = 32;
constexpr size_t kIndexBytesPerWindow = 16;
// The answer text a keyword is first expected to bring; later, what the
// keywords of the passes before brought.
constexpr size_t kFirstAnswerBytes = 48;

using Clock = std::chrono::steady_clock;

// [begin, end) of a seekable source, read as a stream.
class RangeStream : public ByteSource {
 public:
  RangeStream(SeekableSource* source, uint64_t begin, uint64_t end)
      : source_(source), offset_(begin), end_(end) {}
  long read(char* buffer, size_t size, std::string* error) override {
    if (offset_ >= end_) return 0;
    const auto wanted =
        static_cast<size_t>(std::min<uint64_t>(size, end_ - offset_));
    const long count = source_->readAt(buffer, wanted, offset_, error);
    if (count == 0) {
      *error = kChanged;
      return -1;
    }
    if (count > 0) offset_ += static_cast<uint64_t>(count);
    return count;
  }

 private:
  SeekableSource* source_;
  uint64_t offset_;
  uint64_t end_;
};

// Whether the run is small enough that threads cost it more than they
// save (MergeLimits::threadsFrom). A pipe's size is not known.
bool runsAlone(const MergeInput& input, const AppendSource& append,
               const MergeLimits& limits) {
  if (limits.threads > 0 || input.file == nullptr || !append.seekable()) {
    return false;
  }
  const uint64_t inputBytes = input.file->sizeHint();
  return inputBytes < limits.threadsFrom &&
         append.sizeHint() < limits.threadsFrom - inputBytes;
}

int threadsFor(const MergeInput& input, const AppendSource& append,
               const MergeLimits& limits) {
  if (limits.threads > 0) return limits.threads;
  return runsAlone(input, append, limits) ? 1 : usableCpuCount();
}

// The keywords a pass looks up: the table's, by their references.
class PendingKeywords : public KeywordList {
 public:
  PendingKeywords(const KeywordTable& table, const std::vector<uint32_t>& refs,
                  size_t longest)
      : table_(table), refs_(refs), longest_(longest) {}
  size_t size() const override { return refs_.size(); }
  std::string_view at(size_t k) const override {
    return table_.keyword(refs_[k]);
  }
  void prefetch(size_t k) const override { table_.prefetchRecord(refs_[k]); }
  size_t longest() const override { return longest_; }

 private:
  const KeywordTable& table_;
  const std::vector<uint32_t>& refs_;
  size_t longest_;
};

// A block's lines split into parts to be formed at once, and the lines
// before each part.
struct PartLayout {
  std::vector<size_t> bounds;       // Part i is [bounds[i], bounds[i + 1]).
  std::vector<size_t> linesBefore;  // One more than the parts: the total.
};

void layOutParts(std::string_view lines, size_t parts, PartLayout* layout) {
  splitAtLines(lines, parts, &layout->bounds);
  const size_t used = layout->bounds.size() - 1;
  layout->linesBefore.assign(used + 1, 0);
  for (size_t part = 0; part < used; ++part) {
    layout->linesBefore[part + 1] =
        layout->linesBefore[part] +
        countLines(
            lines.substr(layout->bounds[part],
                         layout->bounds[part + 1] - layout->bounds[part]));
  }
}

// Leaves the parts after the first `parts`, counted from their start.
void dropFirstParts(size_t parts, PartLayout* layout) {
  const size_t bytes = layout->bounds[parts];
  const size_t lines = layout->linesBefore[parts];
  layout->bounds.erase(layout->bounds.begin(),
                       layout->bounds.begin() + static_cast<long>(parts));
  layout->linesBefore.erase(
      layout->linesBefore.begin(),
      layout->linesBefore.begin() + static_cast<long>(parts));
  for (size_t& bound : layout->bounds) bound -= bytes;
  for (size_t& before : layout->linesBefore) before -= lines;
}

}  // namespace

// One merge: a member per step of a segment, and the state they share.
class Merger {
 public:
  Merger(const MergeInput& input, int32_t keywordPosition, AppendSource* append,
         ByteSink* output, const MergeLimits& limits, MergeReport* report);

  MergeResult run();

 private:
  // A line's keyword, found while its block is read.
  struct LineKeyword {
    std::string_view keyword;  // Null data: the line has none.
    uint64_t hash;
    uint32_t ref;  // In the table, or kNoKeyword when not there yet.
  };
  // A block of a regular file not held: where it is read again, and a hash
  // of its lines as they were read, to find them unchanged.
  struct SpilledBlock {
    uint64_t rawBegin;
    uint64_t rawEnd;
    size_t size;  // Less than the range when bytes after a NUL were dropped.
    uint64_t hash;
  };
  // Gives the heap's free memory back when the run holds more than
  // MergeLimits::residentToRelease.
  void releaseHeapNearTheLimit();
  bool gatherSegment();
  bool inputPaused();
  // Once the input's end was read, frees what only gathering uses, so that
  // the last pass has its memory.
  void releaseGathering();
  bool addBlock(std::unique_ptr<InputBlock> block);
  // Lines of a block looked at together: at most MergeLimits::blockLines,
  // so that their lists (partLines_) stay small however short the lines.
  struct LinesPiece {
    std::string_view lines;
    uint64_t rawEnd;  // Where it ends in the input, about.
    bool first;       // The block's first piece.
  };
  // What is done with a block that will not be held, while its keywords
  // are looked for: a pipe's is spooled, a regular file's hashed, so that
  // it can be checked when it is read again.
  enum class Alongside { kNothing, kSpool, kHash };
  // Finds the keywords of `piece`'s lines. With the block's first piece,
  // meanwhile reads the next block (readAhead()) when the input is a
  // regular file or a pipe with bytes ready, and spools `block` (spool())
  // or hashes it into alongsideHash_, as `alongside` says.
  void findKeywords(const InputBlock& block, const LinesPiece& piece,
                    Alongside alongside);
  // Reads the next block into ahead_, or at the input's end sets
  // inputEnded_; runs on a pool thread, alongside findKeywords()'s parts,
  // which touch neither the reader, the blocks nor inputEnded_.
  void readAhead();
  // Adds a pipe's block to the spool, as the segment's next lines; a
  // failure goes to spoolFailed_. May run on a pool thread, alongside
  // findKeywords()'s parts and readAhead(), which touch neither the spool
  // nor the members it sets.
  void spool(const InputBlock& block);
  // The thread of a keyword's shards in enterNewKeywords().
  size_t ownerOf(uint64_t hash) const {
    return static_cast<size_t>(KeywordTable::shardOf(hash)) %
           static_cast<size_t>(pool_.threads());
  }
  // Adds the keywords of the piece just looked at that the table lacks.
  void enterNewKeywords(const LinesPiece& piece);
  // How many more keywords the table is to be sized for before the next
  // piece's new ones are added, after `piece` brought `added` new ones.
  size_t newKeywordsToExpect(const LinesPiece& piece, size_t added) const;
  void enterOwnNewKeywords(int owner);
  // Holds `block` until the segment is written, or leaves it to be read
  // again; `alongside`: what findKeywords() did with it.
  bool keepBlock(std::unique_ptr<InputBlock> block, Alongside alongside);
  // What the next block is expected to add to gatheredBytes().
  size_t nextBlockGathers() const;
  bool segmentFull() const;
  // The memory that the segment's gathering holds, and that its pass's
  // index will.
  size_t gatheredBytes() const;
  size_t indexBytesPerKeyword() const;
  bool resolvePending();
  bool writeSegment();
  // Writes the lines of spilledBlocks_[index], read again from the input
  // file.
  bool writeAgain(size_t index);
  // Whether a block not held is read again whole and compared by its hash:
  // when no bytes after a NUL were dropped from it.
  static bool readsWhole(const SpilledBlock& spilled) {
    return spilled.rawEnd - spilled.rawBegin == spilled.size;
  }
  // Reads spilledBlocks_[index] whole into whole_, finds it unchanged, and
  // splits it into parts. Runs on the main thread, or on a pool thread
  // alongside writeBlock()'s parts, which touch neither whole_ nor the
  // blocks kept for reuse.
  void readWhole(size_t index);
  // Writes the lines that `source` reads again, whose bytes count from
  // `rawOffset`; each is checked against its keyword if `checkKeywords`.
  bool writeLinesOf(ByteSource* source, uint64_t rawOffset, bool checkKeywords);
  // The parts formed at once, into one batch; and the output that one of
  // them may form.
  size_t partsPerBatch() const;
  size_t partOutputBytes() const;
  // The parts that `bytes` of lines to be written are split into.
  size_t writeParts(size_t bytes) const;
  // Forms the output of `block`'s lines, split as `layout` says (empty: not
  // split yet), and hands it to the writer, which owns the block until it
  // is written. Reads spilledBlocks_[readAhead_] whole meanwhile, if set.
  bool writeBlock(std::unique_ptr<InputBlock> block, PartLayout layout,
                  bool checkKeywords);
  // What formBatch() or formatPart() formed: the first lines of what they
  // were given.
  struct Formed {
    bool changed = false;  // The lines are not those read before.
    bool stopped = false;  // A part's output reached partOutputBytes().
    size_t parts = 0;
    size_t lines = 0;
    size_t bytes = 0;          // Of the lines, LFs included.
    size_t answersToRead = 0;  // From the append file, as they are written.
  };
  // Forms the next batch of `lines`: its first parts in `layout`, at most
  // partsPerBatch(), up to the end of the first part that stopped short.
  // With `readAheadToo`, reads the block set by readAhead_ meanwhile.
  Formed formBatch(std::string_view lines, const PartLayout& layout,
                   bool checkKeywords, bool readAheadToo);
  // Forms the output of `lines`, whose first record is `firstRecord`, until
  // it is partOutputBytes() or more.
  Formed formatPart(std::string_view lines, size_t firstRecord,
                    bool checkKeywords, OutputBatch::Part* out) const;
  // Whether a line read again still has the keyword it had.
  bool sameKeyword(std::string_view text, uint32_t ref) const;
  // The answer of a line's keyword (its reference, or kNoKeyword), if any.
  const AnswerStore::Answer* answerOf(uint32_t ref) const;
  // Adds one output line: the text, the answer, LF.
  void formatLine(std::string_view text, const AnswerStore::Answer* answer,
                  OutputBatch::Part* out) const;
  // Waits for the batch being written, and then gives its block back.
  bool waitForWriter();
  // Waits for the batch being written, whose block has more to write.
  bool waitForBatch();
  // Starts fetching what the lines a little after `record` need: each line
  // needs its keyword's record, then its answer, then the answer's text,
  // one after the other, so each is fetched a different distance ahead.
  void prefetchAnswer(size_t record) const;
  std::unique_ptr<InputBlock> takeBlock();
  void recycle(std::unique_ptr<InputBlock> block);
  bool fail(MergeResult::Failure failure, const std::string& reason);

  MergeInput input_;
  int32_t keywordPosition_;
  AppendSource* append_;
  MergeLimits limits_;
  MergeReport* report_;
  MergeResult result_;

  WorkerPool pool_;
  LineReader reader_;
  KeywordTable table_;
  AnswerStore answers_;
  AppendScan scan_;
  // The block read ahead, and what the read returned; taken by the next
  // gatherSegment() step.
  std::unique_ptr<InputBlock> ahead_;
  LineReader::Status aheadStatus_ = LineReader::Status::kLines;
  std::string aheadFailure_;
  bool readerDone_ = false;  // The reader returned its end or a failure.
  // Most keywords of the last block with new ones were new: the next
  // block's go straight to their owners.
  bool addDirectly_ = false;
  bool inputEnded_ = false;  // Its end was read, or it failed.
  bool inputFailed_ = false;
  std::string inputFailure_;
  bool scannedBefore_ = false;  // A pass has read the append file.
  // The answer bytes that the last pass's keywords brought, which the next
  // pass's are expected to bring; and what they brought the last time the
  // store was empty, as they will again once it is emptied. When the first
  // was taken after a pass of keywords whose answers the store mostly had,
  // 2.3M lines of IDs, whose 200,000 answers then took 8 MB, were given
  // room for none, and each was read from the append file line by line:
  // 6.3 s instead of 0.1.
  size_t answerBytesPerKeyword_ = kFirstAnswerBytes;
  size_t freshAnswerBytesPerKeyword_ = kFirstAnswerBytes;
  // What the last block added to gatheredBytes(), but for the table's part;
  // and its place in the input.
  size_t lastBlockGathered_ = 0;
  uint64_t lastBlockBytes_ = 0;
  uint64_t lastBlockEnd_ = 0;

  // The segment: its lines' keywords, the blocks held in memory, and where
  // the lines after them are to be read again.
  std::vector<uint32_t> records_;  // Per line: its keyword, or kNoKeyword.
  std::vector<uint32_t> pending_;  // Keywords not looked up yet.
  std::vector<std::unique_ptr<InputBlock>> held_;
  size_t heldBytes_ = 0;
  bool spilled_ = false;
  // A pipe's lines not held: the range of the spool they went to.
  uint64_t spillFrom_ = 0;
  uint64_t spillTo_ = 0;
  bool spoolFailed_ = false;
  std::string spoolFailure_;
  // A regular file's blocks not held.
  std::vector<SpilledBlock> spilledBlocks_;
  uint64_t alongsideHash_ = 0;  // Of the block whose keywords were found.
  // While they are written: the block read whole by readWhole(), and which
  // one to read while the block before it is formed.
  struct WholeBlock {
    std::unique_ptr<InputBlock> block;  // Null when none is waiting.
    size_t index = 0;
    MergeResult::Failure failure = MergeResult::Failure::kNone;
    std::string reason;
    PartLayout layout;
  } whole_;
  static constexpr size_t kNoBlock = SIZE_MAX;
  size_t readAhead_ = kNoBlock;
  Clock::time_point segmentStart_;
  size_t written_ = 0;  // Records written so far.

  std::vector<std::unique_ptr<InputBlock>> freeBlocks_;
  std::vector<size_t> bounds_;
  // What each part of a block found, and what each owner of shards added,
  // each on cache lines of its own: the threads write them at once, and
  // side by side each thread's writes kept taking the lines from the other.
  struct alignas(64) OwnerLines {
    std::vector<uint32_t> lines;
  };
  struct alignas(64) PartLines {
    std::vector<LineKeyword> lines;
    // Per owner of shards (enterNewKeywords): the lines whose keyword was
    // not in the table.
    std::vector<OwnerLines> unknown;
  };
  struct alignas(64) OwnerAdded {
    std::vector<uint32_t> refs;
    size_t shortest = SIZE_MAX;
    size_t longest = 0;
  };
  std::vector<PartLines> partLines_;
  std::vector<OwnerAdded> ownerAdded_;
  // Of all pending keywords.
  size_t shortestPending_ = SIZE_MAX;
  size_t longestPending_ = 0;
  // The keywords the table's shards are sized for before new ones are
  // added.
  size_t expectedKeywords_ = 0;

  // Output is formed into one batch while the writer writes the other.
  // The writer is declared last, so it is gone, its last batch written,
  // before the batches and blocks it reads are.
  OutputBatch batches_[2];
  int nextBatch_ = 0;
  std::unique_ptr<InputBlock> writing_;  // The block of the batch written.
  std::vector<Formed> partFormed_;
  // The output that a byte of input was last seen to make: a block is
  // split into parts, and batches, by it.
  double outputPerInput_ = 2;
  OutputWriter writer_;
};

Merger::Merger(const MergeInput& input, int32_t keywordPosition,
               AppendSource* append, ByteSink* output,
               const MergeLimits& limits, MergeReport* report)
    : input_(input),
      keywordPosition_(keywordPosition),
      append_(append),
      limits_(limits),
      report_(report),
      pool_(threadsFor(input, *append, limits)),
      reader_(input.stream, limits.blockBytes),
      answers_(0, limits.longAnswer),
      scan_(append, &pool_, &answers_, limits.scan),
      writer_(output, append,
              runsAlone(input, *append, limits)
                  ? OutputWriter::Threading::kCallersThread
                  : OutputWriter::Threading::kOwnThread) {
  report_->threads = pool_.threads();
  report_->writerThread = writer_.threaded();
  // Reserved, not touched: they never move as they grow.
  records_.reserve(limits.segmentLines);
  ownerAdded_.resize(static_cast<size_t>(pool_.threads()));
  partFormed_.resize(partsPerBatch());
}

bool Merger::fail(MergeResult::Failure failure, const std::string& reason) {
  result_.failure = failure;
  result_.reason = reason;
  return false;
}

MergeResult Merger::run() {
  for (;;) {
    if (!gatherSegment()) return result_;
    if (records_.empty()) break;
    report_->mostGathered = std::max(report_->mostGathered, gatheredBytes());
    if (inputEnded_) releaseGathering();
    if (!resolvePending() || !writeSegment()) return result_;
    if (inputFailed_) {
      if (waitForWriter()) fail(MergeResult::Failure::kInput, inputFailure_);
      return result_;
    }
    if (inputEnded_) break;
  }
  waitForWriter();
  return result_;
}

bool Merger::gatherSegment() {
  // The keywords known so far are forgotten when they take much of the
  // memory, so that the next pass can gather many new ones.
  if (table_.bytes() + answers_.bytes() > limits_.memoryBytes / 2) {
    table_.clear();
    expectedKeywords_ = 0;
    answers_.clear();
    answerBytesPerKeyword_ = freshAnswerBytesPerKeyword_;
  }
  ++report_->segments;
  for (;;) {
    if (!records_.empty() && !ahead_ && inputPaused()) return true;
    std::unique_ptr<InputBlock> block;
    LineReader::Status status;
    if (ahead_) {
      block = std::move(ahead_);
      status = aheadStatus_;
      if (status == LineReader::Status::kError) inputFailure_ = aheadFailure_;
    } else {
      block = takeBlock();
      status = reader_.read(block.get(), &inputFailure_);
      readerDone_ = status != LineReader::Status::kLines;
    }
    if (status == LineReader::Status::kEnd) {
      inputEnded_ = true;
      recycle(std::move(block));
      return true;
    }
    if (status == LineReader::Status::kError) {
      inputFailed_ = true;
      inputEnded_ = true;
      recycle(std::move(block));
      return true;
    }
    if (!addBlock(std::move(block))) return false;
    if (segmentFull()) return true;
  }
}

bool Merger::inputPaused() {
  // Lines that wait are written once the input pauses, or once the first of
  // them has waited long while few came after it: a slow writer's lines
  // leave soon, a fast writer's are merged in large segments.
  if (input_.stream->waitReady(0)) return false;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Clock::now() - segmentStart_)
                          .count();
  if (waited >= limits_.slowLineMilliseconds &&
      heldBytes_ < limits_.blockBytes && !spilled_) {
    return true;
  }
  return !input_.stream->waitReady(limits_.idleMilliseconds);
}

std::unique_ptr<InputBlock> Merger::takeBlock() {
  if (freeBlocks_.empty()) return std::make_unique<InputBlock>();
  std::unique_ptr<InputBlock> block = std::move(freeBlocks_.back());
  freeBlocks_.pop_back();
  return block;
}

void Merger::recycle(std::unique_ptr<InputBlock> block) {
  // A block grown for a long line gives its memory back.
  if (freeBlocks_.size() < kFreeBlocks &&
      block->capacity <= 2 * limits_.blockBytes) {
    freeBlocks_.push_back(std::move(block));
  }
}

void Merger::releaseHeapNearTheLimit() {
  if (releaseFreeHeapPages(limits_.residentToRelease)) {
    ++report_->heapReleases;
  }
}

bool Merger::addBlock(std::unique_ptr<InputBlock> block) {
  const size_t untabledBefore = gatheredBytes() - table_.bytes();
  if (records_.empty()) segmentStart_ = Clock::now();
  // A block that will not be held whatever its keywords bring is spooled
  // or hashed while they are looked for. With that, and a pipe read ahead
  // when bytes are ready, PIPEIN's piped gathering took 68 ms instead of
  // 86 (medians of 15 runs, alternated). Hashed on the one thread, L1M's
  // blocks took 6 ms of it.
  Alongside alongside = Alongside::kNothing;
  if (pool_.threads() > 1 &&
      (spilled_ || heldBytes_ + block->size > limits_.heldInputBytes)) {
    alongside = input_.file == nullptr ? Alongside::kSpool : Alongside::kHash;
  }
  if (alongside == Alongside::kSpool) ++report_->blocksSpooledAlongside;
  if (alongside == Alongside::kHash) ++report_->blocksHashedAlongside;
  const std::string_view lines = block->view();
  for (size_t begin = 0; begin < lines.size();) {
    const std::string_view rest = lines.substr(begin);
    const size_t end = rest.size() <= limits_.blockLines
                           ? rest.size()
                           : endOfLines(rest, limits_.blockLines);
    const LinesPiece piece = {rest.substr(0, end),
                              block->rawBegin + begin + end, begin == 0};
    if (begin == 0 && end < rest.size()) ++report_->blocksInPieces;
    findKeywords(*block, piece, alongside);
    enterNewKeywords(piece);
    for (size_t part = 0; part + 1 < bounds_.size(); ++part) {
      for (const LineKeyword& line : partLines_[part].lines) {
        records_.push_back(line.ref);
      }
    }
    begin += end;
  }
  lastBlockBytes_ = block->rawEnd - block->rawBegin;
  lastBlockEnd_ = block->rawEnd;
  const bool kept = keepBlock(std::move(block), alongside);
  // Not the table's part: it grows in steps, sized ahead for the keywords
  // that fit (newKeywordsToExpect()), and the next block does not repeat a
  // step.
  const size_t untabled = gatheredBytes() - table_.bytes();
  lastBlockGathered_ =
      untabled > untabledBefore ? untabled - untabledBefore : 0;
  return kept;
}

void Merger::findKeywords(const InputBlock& block, const LinesPiece& piece,
                          Alongside alongside) {
  // Each part finds its lines' keywords and looks them up; the table is
  // only read, so the parts run at once. Where most keywords are new, the
  // lookup is left to the owners (addDirectly_). The next block is read
  // meanwhile, and this one spooled, as the first jobs, so the parts are
  // made twice as many as the threads, and the threads share the rest
  // evenly. A pipe is read ahead only when bytes are ready, so that no
  // thread waits on it while lines that came before wait to be written.
  const std::string_view lines = piece.lines;
  const bool aheadToo = piece.first && pool_.threads() > 1 && !readerDone_ &&
                        (input_.file != nullptr || input_.stream->waitReady(0));
  const bool alongsideNow = piece.first && alongside != Alongside::kNothing;
  const int first = (aheadToo ? 1 : 0) + (alongsideNow ? 1 : 0);
  const auto threads = static_cast<size_t>(pool_.threads());
  const size_t parts = std::clamp<size_t>(lines.size() / kMinPart, 1,
                                          first > 0 ? 2 * threads : threads);
  splitAtLines(lines, parts, &bounds_);
  if (addDirectly_) ++report_->blocksAddedDirectly;
  if (partLines_.size() < bounds_.size() - 1) {
    partLines_.resize(bounds_.size() - 1);
    for (PartLines& part : partLines_) part.unknown.resize(threads);
  }
  const bool ran =
      pool_.run(static_cast<int>(bounds_.size() - 1) + first, [&](int job) {
        if (job < first) {
          if (job == 0 && aheadToo) {
            readAhead();
          } else if (alongside == Alongside::kSpool) {
            spool(block);
          } else {
            alongsideHash_ = hashBytes(block.view());
          }
          return;
        }
        const int part = job - first;
        std::vector<LineKeyword>& found = partLines_[part].lines;
        std::vector<OwnerLines>& unknown = partLines_[part].unknown;
        found.clear();
        for (OwnerLines& owned : unknown) owned.lines.clear();
        forEachLineText(
            lines.substr(bounds_[part], bounds_[part + 1] - bounds_[part]),
            [&](std::string_view text) {
              std::string_view keyword;
              if (!locateKeyword(text, keywordPosition_, &keyword)) {
                found.push_back({{}, 0, kNoKeyword});
                return;
              }
              found.push_back(
                  {keyword, KeywordTable::hashOf(keyword), kNoKeyword});
            });
        if (addDirectly_) {
          for (size_t i = 0; i < found.size(); ++i) {
            if (found[i].keyword.data() == nullptr) continue;
            unknown[ownerOf(found[i].hash)].lines.push_back(
                static_cast<uint32_t>(i));
          }
          return;
        }
        // Each lookup fetches a slot, then a record: the slots are fetched
        // kAhead lines ahead, the records half as far.
        for (size_t i = 0; i < found.size(); ++i) {
          if (i + kAhead < found.size() &&
              found[i + kAhead].keyword.data() != nullptr) {
            table_.prefetch(found[i + kAhead].hash);
          }
          if (i + kAhead / 2 < found.size() &&
              found[i + kAhead / 2].keyword.data() != nullptr) {
            table_.prefetchFound(found[i + kAhead / 2].hash);
          }
          if (found[i].keyword.data() == nullptr) continue;
          found[i].ref = table_.find(found[i].keyword, found[i].hash);
          if (found[i].ref == kNoKeyword) {
            unknown[ownerOf(found[i].hash)].lines.push_back(
                static_cast<uint32_t>(i));
          }
        }
      });
  if (!ran) throw std::bad_alloc();
}

void Merger::readAhead() {
  ++report_->blocksReadAhead;
  ahead_ = takeBlock();
  aheadStatus_ = reader_.read(ahead_.get(), &aheadFailure_);
  readerDone_ = aheadStatus_ != LineReader::Status::kLines;
  // The end, read ahead, ends the input at once: a segment that fills with
  // the last block is then known to be the last (releaseGathering(), and
  // no piped append file kept for another pass). A failure is carried to
  // the next step in the block, which gives its buffer back.
  if (aheadStatus_ == LineReader::Status::kEnd) {
    inputEnded_ = true;
    ahead_.reset();
  } else if (readerDone_) {
    *ahead_ = InputBlock();
  }
}

void Merger::releaseGathering() {
  // The keywords' slots: MIXED peaked at 78 MB instead of 86. The lists of
  // the last block's lines, and the reader's buffer and the block read
  // ahead (readAhead()): 73 MB instead of 78.
  table_.releaseSlots();
  for (PartLines& part : partLines_) {
    std::vector<LineKeyword>().swap(part.lines);
    for (OwnerLines& owned : part.unknown) {
      std::vector<uint32_t>().swap(owned.lines);
    }
  }
}

void Merger::enterNewKeywords(const LinesPiece& piece) {
  // New keywords are added by shard: each owner adds those of the shards it
  // owns, so a keyword new twice in a block is added once. Each reads only
  // its own lists of lines, and fetches their slots ahead.
  const size_t used = bounds_.size() - 1;
  bool any = false;
  for (size_t part = 0; part < used && !any; ++part) {
    for (const OwnerLines& owned : partLines_[part].unknown) {
      any = any || !owned.lines.empty();
    }
  }
  if (!any) return;
  const bool ran = pool_.run(pool_.threads(),
                             [&](int owner) { enterOwnNewKeywords(owner); });
  if (!ran) throw std::bad_alloc();
  size_t added = 0;
  for (const OwnerAdded& owned : ownerAdded_) {
    pending_.insert(pending_.end(), owned.refs.begin(), owned.refs.end());
    added += owned.refs.size();
    shortestPending_ = std::min(shortestPending_, owned.shortest);
    longestPending_ = std::max(longestPending_, owned.longest);
  }
  size_t lines = 0;
  for (size_t part = 0; part < used; ++part) {
    lines += partLines_[part].lines.size();
  }
  addDirectly_ = static_cast<double>(added) >
                 limits_.newShareToAddDirectly * static_cast<double>(lines);
  const size_t more = newKeywordsToExpect(piece, added);
  expectedKeywords_ = std::max(expectedKeywords_, table_.count() + more);
  report_->keywordsExpectedAhead =
      std::max(report_->keywordsExpectedAhead, more);
}

size_t Merger::newKeywordsToExpect(const LinesPiece& piece,
                                   size_t added) const {
  // The rest of a regular file is expected to bring new keywords as this
  // block did, up to what the segment can take; the table is sized for
  // them at once. Growing it step by step placed every keyword again about
  // once more: sized ahead, MIXED's 400,000 keywords took 5 ms less to
  // gather, and 9 ms less CPU (medians of 21 runs, alternated). The
  // memory a keyword takes is judged by what the segment holds per keyword
  // so far, which counts the input held too, so the table is never sized
  // for more than fit.
  if (input_.file == nullptr || added == 0 || pending_.empty()) return 0;
  const uint64_t size = input_.file->sizeHint();
  const uint64_t pieceBytes = piece.lines.size();
  if (size == UINT64_MAX || pieceBytes == 0) return 0;
  const uint64_t rest = size > piece.rawEnd ? size - piece.rawEnd : 0;
  const double byInput = static_cast<double>(added) *
                         static_cast<double>(rest) /
                         static_cast<double>(pieceBytes);
  const size_t byPass = limits_.passKeywords > pending_.size()
                            ? limits_.passKeywords - pending_.size()
                            : 0;
  const size_t gathered = gatheredBytes();
  const size_t perKeyword = gathered / pending_.size() + 1;
  const size_t byMemory = gathered < limits_.memoryBytes
                              ? (limits_.memoryBytes - gathered) / perKeyword
                              : 0;
  return std::min(
      {static_cast<size_t>(std::min(byInput, 1e18)), byPass, byMemory});
}

void Merger::enterOwnNewKeywords(int owner) {
  // Shards are sized with a margin, as keywords fall to them by chance.
  const size_t perShard = expectedKeywords_ / KeywordTable::kShards * 9 / 8;
  for (int shard = owner; shard < KeywordTable::kShards;
       shard += pool_.threads()) {
    table_.reserve(shard, perShard);
  }
  OwnerAdded& added = ownerAdded_[static_cast<size_t>(owner)];
  added.refs.clear();
  added.shortest = SIZE_MAX;
  added.longest = 0;
  // The owners start at parts spread over the block, so that they seldom
  // write the references of neighbouring lines at once.
  const size_t used = bounds_.size() - 1;
  const size_t firstPart =
      static_cast<size_t>(owner) * used / static_cast<size_t>(pool_.threads());
  for (size_t step = 0; step < used; ++step) {
    const size_t part = (firstPart + step) % used;
    std::vector<LineKeyword>& lines = partLines_[part].lines;
    const std::vector<uint32_t>& unknown =
        partLines_[part].unknown[static_cast<size_t>(owner)].lines;
    for (size_t i = 0; i < unknown.size(); ++i) {
      if (i + kAhead < unknown.size()) {
        table_.prefetch(lines[unknown[i + kAhead]].hash);
      }
      LineKeyword& line = lines[unknown[i]];
      bool isNew = false;
      line.ref = table_.findOrAdd(line.keyword, line.hash, &isNew);
      if (!isNew) continue;  // Added from another line of the block.
      added.refs.push_back(line.ref);
      added.shortest = std::min(added.shortest, line.keyword.size());
      added.longest = std::max(added.longest, line.keyword.size());
    }
  }
}

size_t Merger::indexBytesPerKeyword() const {
  const size_t stride =
      std::clamp<size_t>(shortestPending_ > 7 ? shortestPending_ - 7 : 1, 1, 3);
  return kIndexBytesPerKeyword + stride * kIndexBytesPerWindow;
}

bool Merger::keepBlock(std::unique_ptr<InputBlock> block, Alongside alongside) {
  if (alongside == Alongside::kNothing && !spilled_ &&
      heldBytes_ + block->size <= limits_.heldInputBytes &&
      gatheredBytes() + block->size <= limits_.memoryBytes) {
    heldBytes_ += block->size;
    held_.push_back(std::move(block));
    return true;
  }
  // The rest of the segment is read again when it is written: from the
  // input file, or from the spool, which a pipe's lines go to now.
  if (input_.file != nullptr) {
    spilledBlocks_.push_back({block->rawBegin, block->rawEnd, block->size,
                              alongside == Alongside::kHash
                                  ? alongsideHash_
                                  : hashBytes(block->view())});
    report_->reReadBytes += block->rawEnd - block->rawBegin;
    spilled_ = true;
  } else if (alongside != Alongside::kSpool) {
    spool(*block);
  }
  recycle(std::move(block));
  if (spoolFailed_) return fail(MergeResult::Failure::kInput, spoolFailure_);
  return true;
}

void Merger::spool(const InputBlock& block) {
  if (!spilled_) spillFrom_ = input_.spool->size();
  spilled_ = true;
  if (!input_.spool->append(block.view(), &spoolFailure_)) {
    spoolFailed_ = true;
    return;
  }
  spillTo_ = input_.spool->size();
  report_->spooledBytes += block.size;
}

size_t Merger::nextBlockGathers() const {
  // As much as the last block did per byte; a regular file's last block
  // may be short. Taken as a whole block, MIXED's last 0.4 MB made a
  // segment of their own: a pass more, and 86 MB instead of 73.
  uint64_t next = lastBlockBytes_;
  const uint64_t size =
      input_.file != nullptr ? input_.file->sizeHint() : UINT64_MAX;
  if (size != UINT64_MAX) {
    next = std::min<uint64_t>(next,
                              size > lastBlockEnd_ ? size - lastBlockEnd_ : 0);
  }
  return static_cast<size_t>(
      static_cast<double>(lastBlockGathered_) * static_cast<double>(next) /
      static_cast<double>(std::max<uint64_t>(lastBlockBytes_, 1)));
}

bool Merger::segmentFull() const {
  // A segment ends before the next block would take it past its memory:
  // ended only once past it, with lines of one ID, whose 2 MB blocks each
  // brought 230,000 lines and 13 MB, it ended at 82 MB of 70.
  return pending_.empty() || inputEnded_ ||
         gatheredBytes() + nextBlockGathers() > limits_.memoryBytes ||
         pending_.size() >= limits_.passKeywords ||
         records_.size() >= limits_.segmentLines;
}

size_t Merger::gatheredBytes() const {
  // The lists of a block's lines too: 7.5 MB for 2 MB of lines of one ID,
  // which took the run to 102 MB.
  size_t lists = 0;
  for (const PartLines& part : partLines_) {
    lists += part.lines.capacity() * sizeof(LineKeyword);
  }
  return table_.bytes() + answers_.bytes() + heldBytes_ + lists +
         records_.size() * sizeof(uint32_t) +
         pending_.size() * (indexBytesPerKeyword() + answerBytesPerKeyword_);
}

bool Merger::resolvePending() {
  if (pending_.empty()) return true;
  // A batch being written reads answers from the append file, which a pass
  // may change (a pipe's kept ranges): it finishes first. Its buffers, and
  // the blocks kept for reuse, go back, so that the pass has their memory.
  // Before the first batch, the writer may still be emptying an old output
  // file, which can take long when that file is still being written out to
  // disk (769 ms seen, on the output of the run before): the pass does not
  // wait for it.
  if (writing_ != nullptr && !waitForWriter()) return false;
  for (OutputBatch& batch : batches_) batch = OutputBatch();
  freeBlocks_.clear();
  releaseHeapNearTheLimit();
  // The index gets what was set aside for it (a smaller stride takes
  // less); the answers' texts what was set aside for them, and what the
  // gathering left of the memory.
  const size_t gathered = gatheredBytes();
  const size_t left =
      gathered < limits_.memoryBytes ? limits_.memoryBytes - gathered : 0;
  answers_.setAllowance(answers_.bytes() + left / 2 +
                        pending_.size() * answerBytesPerKeyword_);
  scan_.setIndexBytes(left / 2 + pending_.size() * indexBytesPerKeyword());
  const size_t answerBytesBefore = answers_.bytes();
  // A pipe is kept as it is read when another pass may follow.
  if (!scannedBefore_ && !inputEnded_ && append_->needsRetain()) {
    append_->keepEverything();
    report_->keptAppend = true;
  }
  scannedBefore_ = true;
  const PendingKeywords keywords(table_, pending_, longestPending_);
  std::vector<uint32_t> answers;
  std::string error;
  if (!scan_.findFirstLines(keywords, &answers, &error)) {
    return fail(MergeResult::Failure::kAppend, error);
  }
  for (size_t k = 0; k < pending_.size(); ++k) {
    table_.setState(pending_[k], answers[k] == AppendScan::kNoAnswer
                                     ? KeywordTable::kAbsent
                                     : answers[k]);
  }
  answerBytesPerKeyword_ =
      (answers_.bytes() - answerBytesBefore) / pending_.size();
  if (answerBytesBefore == 0) {
    freshAnswerBytesPerKeyword_ = answerBytesPerKeyword_;
  }
  shortestPending_ = SIZE_MAX;
  longestPending_ = 0;
  ++report_->passes;
  report_->lastScan = scan_.lastReport();
  pending_.clear();
  return true;
}

bool Merger::writeSegment() {
  // The pass's tables are free now; so is much more, in pieces.
  releaseHeapNearTheLimit();
  written_ = 0;
  // The first block to be read again whole is read while the held ones
  // are formed, each next one while the one before is. With none held, the
  // first is read when it is written: read ahead as well, it was read
  // twice, and a long line was in memory twice.
  if (!held_.empty() && !spilledBlocks_.empty() &&
      readsWhole(spilledBlocks_[0])) {
    readAhead_ = 0;
  }
  for (std::unique_ptr<InputBlock>& block : held_) {
    if (!writeBlock(std::move(block), PartLayout(), false)) return false;
  }
  held_.clear();
  heldBytes_ = 0;
  for (size_t index = 0; index < spilledBlocks_.size(); ++index) {
    if (!writeAgain(index)) return false;
  }
  spilledBlocks_.clear();
  whole_ = WholeBlock();
  readAhead_ = kNoBlock;
  if (spilled_ && input_.file == nullptr) {
    RangeStream again(input_.spool, spillFrom_, spillTo_);
    if (!writeLinesOf(&again, 0, false)) return false;
  }
  spilled_ = false;
  // The spool may be reused once nothing is read from it. Else the last
  // batch is written while the next segment is read.
  if (input_.file == nullptr && input_.spool->size() > 0) {
    std::string error;
    if (!waitForWriter()) return false;
    if (!input_.spool->truncate(0, &error)) {
      return fail(MergeResult::Failure::kInput, error);
    }
  }
  if (written_ != records_.size()) {
    return fail(MergeResult::Failure::kInput, kChanged);
  }
  records_.clear();
  return true;
}

bool Merger::writeAgain(size_t index) {
  // The file may have changed since its lines were read. A block read
  // again whole is compared by its hash. One whose bytes after a NUL were
  // dropped is read as lines again, and each line is checked against its
  // keyword.
  const SpilledBlock& spilled = spilledBlocks_[index];
  if (!readsWhole(spilled)) {
    ++report_->blocksCheckedByLine;
    RangeStream again(input_.file, spilled.rawBegin, spilled.rawEnd);
    return writeLinesOf(&again, spilled.rawBegin, true);
  }
  if (!whole_.block || whole_.index != index) readWhole(index);
  if (whole_.failure != MergeResult::Failure::kNone) {
    return fail(whole_.failure, whole_.reason);
  }
  ++report_->blocksReadWhole;
  if (index + 1 < spilledBlocks_.size() &&
      readsWhole(spilledBlocks_[index + 1])) {
    readAhead_ = index + 1;
  }
  std::unique_ptr<InputBlock> block = std::move(whole_.block);
  return writeBlock(std::move(block), std::move(whole_.layout), false);
}

void Merger::readWhole(size_t index) {
  const SpilledBlock& spilled = spilledBlocks_[index];
  whole_.index = index;
  whole_.block = takeBlock();
  InputBlock& block = *whole_.block;
  if (block.capacity < spilled.size) {
    block.bytes.reset();
    block.capacity = 0;
    if (!block.bytes.resize(spilled.size, 0)) throw std::bad_alloc();
    block.capacity = spilled.size;
  }
  whole_.failure = MergeResult::Failure::kInput;
  for (size_t got = 0; got < spilled.size;) {
    const long count =
        input_.file->readAt(block.bytes.get() + got, spilled.size - got,
                            spilled.rawBegin + got, &whole_.reason);
    if (count < 0) return;
    if (count == 0) {
      whole_.reason = kChanged;
      return;
    }
    got += static_cast<size_t>(count);
  }
  block.size = spilled.size;
  block.rawBegin = spilled.rawBegin;
  block.rawEnd = spilled.rawEnd;
  if (hashBytes(block.view()) != spilled.hash) {
    whole_.reason = kChanged;
    return;
  }
  whole_.failure = MergeResult::Failure::kNone;
  layOutParts(block.view(), writeParts(block.size), &whole_.layout);
}

bool Merger::writeLinesOf(ByteSource* source, uint64_t rawOffset,
                          bool checkKeywords) {
  LineReader reader(source, limits_.blockBytes, rawOffset);
  std::string error;
  for (;;) {
    std::unique_ptr<InputBlock> block = takeBlock();
    const LineReader::Status status = reader.read(block.get(), &error);
    if (status == LineReader::Status::kEnd) {
      recycle(std::move(block));
      return true;
    }
    if (status == LineReader::Status::kError) {
      return fail(MergeResult::Failure::kInput, error);
    }
    if (!writeBlock(std::move(block), PartLayout(), checkKeywords)) {
      return false;
    }
  }
}

bool Merger::waitForWriter() {
  const bool written = waitForBatch();
  if (writing_) recycle(std::move(writing_));
  return written;
}

bool Merger::waitForBatch() {
  std::string error;
  bool sinkFailed = false;
  if (writer_.wait(&error, &sinkFailed)) return true;
  return fail(sinkFailed ? MergeResult::Failure::kOutput
                         : MergeResult::Failure::kAppend,
              error);
}

size_t Merger::partsPerBatch() const {
  // The next block may be read as the first job of the parts' run, so they
  // are twice as many as the threads, and the threads share the rest
  // evenly.
  const auto threads = static_cast<size_t>(pool_.threads());
  return threads > 1 ? 2 * threads : 1;
}

size_t Merger::partOutputBytes() const {
  return std::max<size_t>(limits_.batchBytes / partsPerBatch(), 1);
}

size_t Merger::writeParts(size_t bytes) const {
  const size_t perBatch = partsPerBatch();
  const size_t byThreads = std::clamp<size_t>(bytes / kMinPart, 1, perBatch);
  // A part is expected to make half the output it may, so that few stop
  // short; more than a batch's parts are as many as fill whole batches.
  const double expected = static_cast<double>(bytes) * outputPerInput_ /
                          (static_cast<double>(partOutputBytes()) / 2 + 1);
  const auto byOutput = static_cast<size_t>(
      std::min(std::ceil(expected), static_cast<double>(bytes)));
  if (byOutput <= perBatch) return byThreads;
  return (byOutput + perBatch - 1) / perBatch * perBatch;
}

bool Merger::writeBlock(std::unique_ptr<InputBlock> block, PartLayout layout,
                        bool checkKeywords) {
  std::string_view lines = block->view();
  if (layout.bounds.empty()) {
    layOutParts(lines, writeParts(lines.size()), &layout);
  }
  if (written_ + layout.linesBefore.back() > records_.size()) {
    return fail(MergeResult::Failure::kInput, kChanged);
  }
  // Once its first batch is handed over, the block is the writer's, until
  // the batch of its last lines is written.
  for (bool first = true;; first = false) {
    const Formed formed =
        formBatch(lines, layout, checkKeywords, /*readAheadToo=*/first);
    if (formed.changed) return fail(MergeResult::Failure::kInput, kChanged);
    if (!(first ? waitForWriter() : waitForBatch())) return false;
    writer_.submit(&batches_[nextBatch_]);
    nextBatch_ = 1 - nextBatch_;
    written_ += formed.lines;
    report_->answersReadAgain += formed.answersToRead;
    if (first) writing_ = std::move(block);
    if (formed.bytes == lines.size()) return true;
    ++report_->batchesEndedInBlock;
    lines.remove_prefix(formed.bytes);
    if (formed.stopped) {
      layOutParts(lines, writeParts(lines.size()), &layout);
    } else {
      dropFirstParts(formed.parts, &layout);
    }
  }
}

Merger::Formed Merger::formBatch(std::string_view lines,
                                 const PartLayout& layout, bool checkKeywords,
                                 bool readAheadToo) {
  const size_t parts = std::min(layout.bounds.size() - 1, partsPerBatch());
  OutputBatch& batch = batches_[nextBatch_];
  batch.parts.resize(parts);
  size_t ahead = kNoBlock;
  if (readAheadToo) {
    if (pool_.threads() > 1 && !whole_.block) ahead = readAhead_;
    readAhead_ = kNoBlock;
  }
  const int first = ahead != kNoBlock ? 1 : 0;
  const bool ran = pool_.run(static_cast<int>(parts) + first, [&](int job) {
    if (job < first) {
      readWhole(ahead);
      return;
    }
    const auto part = static_cast<size_t>(job - first);
    partFormed_[part] = formatPart(
        lines.substr(layout.bounds[part],
                     layout.bounds[part + 1] - layout.bounds[part]),
        written_ + layout.linesBefore[part], checkKeywords, &batch.parts[part]);
  });
  if (!ran) throw std::bad_alloc();
  if (ahead != kNoBlock) ++report_->blocksReadAgainAhead;
  // The parts after one that stopped short are formed again after the
  // rest of its lines.
  Formed formed;
  size_t outputBytes = 0;
  for (size_t part = 0; part < parts && !formed.stopped; ++part) {
    const Formed& done = partFormed_[part];
    if (done.changed) return done;
    formed.stopped =
        done.lines < layout.linesBefore[part + 1] - layout.linesBefore[part];
    formed.parts = part + 1;
    formed.lines += done.lines;
    formed.answersToRead += done.answersToRead;
    formed.bytes = layout.bounds[part] + done.bytes;
    outputBytes += batch.parts[part].bytes.size() +
                   batch.parts[part].pieces.size() * sizeof(OutputBatch::Piece);
  }
  if (formed.stopped) ++report_->partsStopped;
  batch.parts.resize(formed.parts);
  if (formed.bytes > 0) {
    outputPerInput_ =
        static_cast<double>(outputBytes) / static_cast<double>(formed.bytes);
  }
  return formed;
}

Merger::Formed Merger::formatPart(std::string_view lines, size_t firstRecord,
                                  bool checkKeywords,
                                  OutputBatch::Part* out) const {
  out->bytes.clear();
  out->pieces.clear();
  const size_t most = partOutputBytes();
  Formed formed;
  size_t record = firstRecord;
  size_t begin = 0;
  while (begin < lines.size() &&
         out->bytes.size() + out->pieces.size() * sizeof(OutputBatch::Piece) <
             most) {
    prefetchAnswer(record);
    size_t lf = lines.find('\n', begin);
    const bool endedByLf = lf != std::string_view::npos;
    if (!endedByLf) lf = lines.size();
    const std::string_view text =
        lineText(lines.substr(begin, lf - begin), endedByLf);
    begin = std::min(lf + 1, lines.size());
    const uint32_t ref = records_[record++];
    if (checkKeywords && !sameKeyword(text, ref)) {
      formed.changed = true;
      return formed;
    }
    const AnswerStore::Answer* answer = answerOf(ref);
    if (answer != nullptr && answer->text == nullptr) ++formed.answersToRead;
    formatLine(text, answer, out);
  }
  formed.lines = record - firstRecord;
  formed.bytes = begin;
  return formed;
}

bool Merger::sameKeyword(std::string_view text, uint32_t ref) const {
  std::string_view keyword;
  const bool has = locateKeyword(text, keywordPosition_, &keyword);
  return has == (ref != kNoKeyword) && (!has || keyword == table_.keyword(ref));
}

const AnswerStore::Answer* Merger::answerOf(uint32_t ref) const {
  if (ref == kNoKeyword) return nullptr;
  const uint32_t state = table_.state(ref);
  assert(state != KeywordTable::kUnresolved);
  return state == KeywordTable::kAbsent ? nullptr : &answers_.get(state);
}

void Merger::formatLine(std::string_view text,
                        const AnswerStore::Answer* answer,
                        OutputBatch::Part* out) const {
  const bool answerAtHand = answer == nullptr || answer->text != nullptr;
  if (text.size() < limits_.outputBlock && answerAtHand) {
    const std::string_view answerText =
        answer == nullptr ? std::string_view()
                          : std::string_view(answer->text, answer->length);
    appendOutputLine(text, answer == nullptr ? nullptr : &answerText,
                     &out->bytes);
    return;
  }
  // A line too long to copy is written from its block, and an answer not
  // kept in memory is read from the append file, both in their turn.
  if (text.size() >= limits_.outputBlock) {
    out->pieces.push_back({out->bytes.size(), text.data(), 0, text.size()});
  } else {
    out->bytes.append(text);
  }
  if (answer != nullptr && answer->text != nullptr) {
    out->bytes.append(answer->text, answer->length);
  } else if (answer != nullptr) {
    out->pieces.push_back(
        {out->bytes.size(), nullptr, answer->offset, answer->length});
  }
  out->bytes.push_back('\n');
}

void Merger::prefetchAnswer(size_t record) const {
  if (record + 3 * kAhead / 2 < records_.size() &&
      records_[record + 3 * kAhead / 2] != kNoKeyword) {
    table_.prefetchRecord(records_[record + 3 * kAhead / 2]);
  }
  auto answerOf = [&](size_t at) {
    if (at >= records_.size() || records_[at] == kNoKeyword) {
      return KeywordTable::kAbsent;
    }
    return table_.state(records_[at]);
  };
  const uint32_t soon = answerOf(record + kAhead);
  if (soon < KeywordTable::kAbsent) answers_.prefetch(soon);
  const uint32_t next = answerOf(record + kAhead / 4);
  if (next < KeywordTable::kAbsent && answers_.get(next).text != nullptr) {
    __builtin_prefetch(answers_.get(next).text);
  }
}

MergeResult mergeAll(const MergeInput& input, int32_t keywordPosition,
                     AppendSource* append, ByteSink* output,
                     const MergeLimits& limits, MergeReport* report) {
  MergeReport ignored;
  if (report != nullptr) *report = MergeReport();
  try {
    Merger merger(input, keywordPosition, append, output, limits,
                  report != nullptr ? report : &ignored);
    return merger.run();
  } catch (const std::bad_alloc&) {
    MergeResult result;
    result.failure = MergeResult::Failure::kMemory;
    result.reason = std::strerror(ENOMEM);
    return result;
  }
}
