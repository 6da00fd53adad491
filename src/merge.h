#ifndef LINEMERGE_MERGE_H_
#define LINEMERGE_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "append_search.h"
#include "byte_stream.h"

// Sizes that bound the merge's memory; tests shrink them to put batch and
// block boundaries anywhere.
struct MergeLimits {
  size_t batchBytes = 8 << 20;          // Input buffered per batch.
  size_t batchLines = size_t{1} << 18;  // Lines per batch at most.
  size_t cacheBytes = 32 << 20;  // Remembered answers before they are dropped.
  size_t outputBlock = 1 << 20;  // Output gathered before it is written.
};

struct MergeResult {
  enum class Failure { kNone, kInput, kAppend, kOutput };
  Failure failure = Failure::kNone;
  std::string reason;  // The system's text, when failure is not kNone.
};

// Writes every line of `input` to `output` in order, each followed by the
// first append line that contains its keyword (when it has one and it is
// found) and by LF. Lines are read in batches: the batch's keywords that
// are not yet remembered are looked up together in one request to
// `search`, and the answers are remembered for later batches, up to
// `limits.cacheBytes`. Output is written in blocks on a thread of its own,
// and is waited for whenever the input has nothing more ready, so lines
// arriving through a pipe leave at once. Stops at the first failure; what
// was written before it stays written. Memory: about two batches, two output
// blocks and the remembered answers, plus the longest line.
MergeResult mergeAll(ByteSource* input, int32_t keywordPosition,
                     AppendSearch* search, ByteSink* output,
                     const MergeLimits& limits = MergeLimits());

#endif  // LINEMERGE_MERGE_H_
