#ifndef LINEMERGE_MERGE_ENGINE_H_
#define LINEMERGE_MERGE_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "append_scan.h"
#include "append_source.h"
#include "byte_stream.h"

// Sizes that bound the merge's memory and choose its paths. Tests shrink
// them to put every boundary anywhere and to take every path.
struct MergeLimits {
  int threads = 0;  // Threads to use; 0: every CPU the process may run on.
  // With `threads` 0, a run whose input and append files are regular files
  // smaller than this together runs on the caller's thread alone, with no
  // helper and no writer thread, as starting and ending them cost more
  // than they save: the 4-line example took 1.1 ms of CPU instead of 1.5
  // (a process that does nothing takes 0.7 here), and 232 KB of files
  // 2.4 ms instead of 3.3, in the same time.
  size_t threadsFrom = 256 << 10;
  size_t blockBytes = 2 << 20;  // Input read at a time.
  // Lines of a block looked at together, at most (1 or more): each takes
  // 32 bytes meanwhile, and a block of 2M empty lines took 84 MB.
  size_t blockLines = 64 << 10;
  // Memory for what a segment gathers: its keywords (in the table, and for
  // its pass in the index), its lines' records, the input held until it is
  // written, and the answers' texts. The buffers come on top, about 25 MB,
  // and so the whole stays within 100 MB. A segment ends before its next
  // block is expected to pass this.
  size_t memoryBytes = 72 << 20;
  // Near the 100 MB that a run may hold, free memory is given back before
  // and after each pass (heap_memory.h). With 3M keywords of 4 to 7 bytes,
  // 40 to 50 MB was free, in pieces that the next large tables did not fit
  // in, and the heap grew past them, to a peak of up to 105 MB, 5 to 10 MB
  // above what was in use; with this, 95 to 98 MB, but for one run in 42
  // (103 MB).
  size_t residentToRelease = 90 << 20;
  size_t passKeywords = 1 << 20;  // New keywords per pass, at most.
  size_t segmentLines = 4 << 20;  // Lines merged at a time, at most.
  // Input kept in memory until it is written, at most; more is read again
  // from the input file, or spooled when the input is a pipe.
  size_t heldInputBytes = 4 << 20;
  // The longest answer text kept in memory; a longer one is read from the
  // append file when it is written.
  size_t longAnswer = 64 << 10;
  // An input line this long is written from its block, not copied.
  size_t outputBlock = 1 << 20;
  // Output formed before it is written, at most, about: a block whose
  // answers make more is written in several batches. Its lines' answers
  // are copied, so 40 KB of lines that each took an answer of 60 KB made
  // a batch of 1.2 GB.
  size_t batchBytes = 8 << 20;
  // A piped input that pauses this long has its lines written, and so has
  // one whose first waiting line waited slowLineMilliseconds.
  int idleMilliseconds = 20;
  int slowLineMilliseconds = 100;
  // When more than this share of a block's lines brought a new keyword,
  // the next block's keywords are not looked up first: they go straight to
  // the threads that add them, whose one walk of the table finds or adds
  // each. MIXED, all new: the gathering took 74 ms of CPU instead of 87.
  double newShareToAddDirectly = 0.5;
  AppendScan::Options scan;
};

// The input: a stream read once, and the same bytes readable again by
// offset when it is a regular file; else a spool for what does not fit in
// memory.
struct MergeInput {
  ByteSource* stream = nullptr;
  SeekableSource* file = nullptr;  // Null for a pipe.
  Spool* spool = nullptr;          // For a pipe.
};

struct MergeResult {
  enum class Failure { kNone, kInput, kAppend, kOutput, kMemory };
  Failure failure = Failure::kNone;
  std::string reason;  // The system's text, when failure is not kNone.
};

// What a merge did, so that tests can tell which paths it took.
struct MergeReport {
  int threads = 0;
  bool writerThread = false;  // The output was written on a thread of its own.
  size_t segments = 0;
  size_t passes = 0;
  size_t reReadBytes = 0;   // Input read a second time from the file.
  size_t spooledBytes = 0;  // Input kept in the spool.
  // A pipe's blocks spooled, and a regular file's blocks hashed, while
  // their keywords were looked for.
  size_t blocksSpooledAlongside = 0;
  size_t blocksHashedAlongside = 0;
  bool keptAppend = false;     // A piped append file was kept for more passes.
  size_t heapReleases = 0;     // Free memory given back (residentToRelease).
  size_t blocksReadAhead = 0;  // While the block before was looked at.
  size_t blocksAddedDirectly = 0;  // Keywords not looked up first.
  size_t blocksInPieces = 0;       // Of more than blockLines lines.
  // The most new keywords the table was sized for ahead of them.
  size_t keywordsExpectedAhead = 0;
  // Blocks of a regular input file read again: whole, and found unchanged
  // by a hash; or as lines, each checked against its keyword, where bytes
  // after a NUL were dropped.
  size_t blocksReadWhole = 0;
  size_t blocksCheckedByLine = 0;
  size_t blocksReadAgainAhead = 0;  // Whole, while the one before was formed.
  // Batches that ended inside a block, as its output was more than a
  // batch; and parts of a batch that stopped short, as their lines' output
  // was more than expected.
  size_t batchesEndedInBlock = 0;
  size_t partsStopped = 0;
  // Lines whose answer, not kept in memory, was read from the append file
  // as they were written.
  size_t answersReadAgain = 0;
  // The most that a segment gathered, against MergeLimits::memoryBytes.
  size_t mostGathered = 0;
  AppendScan::Report lastScan;
};

// Writes every line of the input to `output` in order, each followed by the
// first append line that contains its keyword (when it has one and it is
// found) and by LF.
//
// The input is merged a segment at a time: its lines are read, and their
// keywords not yet known gathered, up to the limits; all those keywords are
// then looked up in one pass over the append file; then the segment's lines
// are written, from memory or read again (a block of a regular file that
// is not found unchanged fails the merge). Keywords and answers are
// remembered for later segments while the memory allows. A piped input that
// pauses has its lines written at once.
//
// Stops at the first failure; what was written before it stays written.
// Memory: bounded by `limits` (about 100 MB as set), plus the longest input
// line. Never throws: running out of memory is a failure like another.
//
// Threads: mergeAll() runs its work on `limits.threads` threads of its own
// and one that writes; it reads `input` and `append`, and writes `output`,
// from these threads one at a time, except a regular file's readAt(),
// which the threads call at once. Two merges may run at once on different
// files.
MergeResult mergeAll(const MergeInput& input, int32_t keywordPosition,
                     AppendSource* append, ByteSink* output,
                     const MergeLimits& limits = MergeLimits(),
                     MergeReport* report = nullptr);

#endif  // LINEMERGE_MERGE_ENGINE_H_
