#include "merge.h"

#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "keyword_cache.h"
#include "line_merge.h"
#include "line_reader.h"

namespace {

// How many lines ahead the cache lookups and answer copies prefetch: enough
// to cover a memory access, few enough that the prefetched lines stay in
// the cache.
constexpr size_t kAhead = 16;
// Marks for lines whose keyword has no cache entry (yet).
constexpr uint32_t kNoKeyword = KeywordCache::kNone;
constexpr uint32_t kNotCached = KeywordCache::kNone - 1;
// A batch with fewer lines than twice this is handled on one thread: a
// thread would cost more than it saves.
constexpr size_t kLinesPerThread = 4096;

// Runs work(begin, end) over [0, count), in two halves on two threads when
// `count` is large enough.
template <typename Work>
void inTwoHalves(size_t count, const Work& work) {
  if (count < 2 * kLinesPerThread) {
    work(size_t{0}, count);
    return;
  }
  std::thread helper([&] { work(count / 2, count); });
  work(size_t{0}, count / 2);
  helper.join();
}

// One batch on its way out: its lines and, for each, the append line to
// add, if any.
struct Batch {
  std::vector<std::string_view> lines;
  std::vector<std::string_view> appends;
  std::vector<char> hasAppend;
  std::string out;
};

// Forms the output lines of `batch` and writes them to `output`, in blocks
// of about `block` bytes; a line longer than a block is written straight
// from where it is, since copying it would double the memory it takes.
bool writeBatch(Batch* batch, size_t block, ByteSink* output,
                std::string* error) {
  std::string& out = batch->out;
  out.clear();
  for (size_t i = 0; i < batch->lines.size(); ++i) {
    const std::string_view line = batch->lines[i];
    const std::string_view* append =
        batch->hasAppend[i] != 0 ? &batch->appends[i] : nullptr;
    const size_t appendSize = append != nullptr ? append->size() : 0;
    if (line.size() + appendSize < block) {
      mergeLine(line, append, &out);
      if (out.size() < block) continue;
      if (!output->write(out, error)) return false;
      out.clear();
      continue;
    }
    if (!output->write(out, error) || !output->write(line, error) ||
        (append != nullptr && !output->write(*append, error)) ||
        !output->write("\n", error)) {
      return false;
    }
    out.clear();
  }
  return output->write(out, error);
}

}  // namespace

// The batches go through a pipeline of two stages: while one batch is
// formed and written on a thread of its own, the main thread reads the next
// one and looks up its keywords. The line reader keeps a batch's bytes
// until the call after next, and the cache never moves an answer, so the
// writing stage can read both without copies; it is waited for before the
// next one starts and before the cache is cleared.
MergeResult mergeAll(ByteSource* input, int32_t keywordPosition,
                     AppendSearch* search, ByteSink* output,
                     const MergeLimits& limits) {
  MergeResult result;
  LineReader reader(input, limits.batchBytes, limits.batchLines);
  KeywordCache cache;
  Batch batches[2];
  int current = 0;
  std::future<bool> writing;
  std::string writeError;
  std::vector<std::string_view> keywords;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> entryOfLine;
  std::vector<std::string_view> pending;
  std::vector<uint32_t> pendingEntries;

  // Waits for the batch being written; false if its writing failed.
  auto waitForWriting = [&] {
    if (!writing.valid() || writing.get()) return true;
    result.failure = MergeResult::Failure::kOutput;
    result.reason = writeError;
    return false;
  };
  // Ends the run on a read failure, after the batches before are written.
  auto failReading = [&](MergeResult::Failure failure) {
    const std::string reason = result.reason;
    waitForWriting();
    result.failure = failure;
    result.reason = reason;
    return result;
  };

  // Finds the text, the keyword and the cache entry of lines [begin, end).
  // Only reads the cache, so two halves can run at once. Lookups run kAhead
  // lines behind the prefetches of their slots, kAhead / 2 behind those of
  // their entries.
  auto lookUp = [&](std::vector<std::string_view>& lines, size_t begin,
                    size_t end) {
    for (size_t i = begin; i < end; ++i) {
      lines[i] = lineText(lines[i]);
      entryOfLine[i] = kNoKeyword;
      if (locateKeyword(lines[i], keywordPosition, &keywords[i])) {
        hashes[i] = KeywordCache::hashOf(keywords[i]);
        entryOfLine[i] = kNotCached;
      }
    }
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end && entryOfLine[i + kAhead] != kNoKeyword) {
        cache.prefetchSlot(hashes[i + kAhead]);
      }
      if (i + kAhead / 2 < end && entryOfLine[i + kAhead / 2] != kNoKeyword) {
        cache.prefetchEntry(hashes[i + kAhead / 2]);
      }
      if (entryOfLine[i] != kNoKeyword) {
        const uint32_t entry = cache.find(keywords[i], hashes[i]);
        if (entry != KeywordCache::kNone) entryOfLine[i] = entry;
      }
    }
  };

  for (;;) {
    Batch& batch = batches[current];
    std::vector<std::string_view>& lines = batch.lines;
    const LineReader::Status status = reader.readBatch(&lines, &result.reason);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      return failReading(MergeResult::Failure::kInput);
    }
    if (cache.bytes() > limits.cacheBytes) {
      if (!waitForWriting()) return result;
      cache.clear();
    }

    const size_t count = lines.size();
    keywords.resize(count);
    hashes.resize(count);
    entryOfLine.resize(count);
    inTwoHalves(count,
                [&](size_t begin, size_t end) { lookUp(lines, begin, end); });

    // Enter the keywords not seen before, once each, and look them up.
    pending.clear();
    pendingEntries.clear();
    for (size_t i = 0; i < count; ++i) {
      if (entryOfLine[i] != kNotCached) continue;
      uint32_t entry = cache.find(keywords[i], hashes[i]);
      if (entry == KeywordCache::kNone) {
        entry = cache.add(keywords[i], hashes[i]);
        pending.push_back(keywords[i]);
        pendingEntries.push_back(entry);
      }
      entryOfLine[i] = entry;
    }
    if (!pending.empty() && !search->findFirstLines(
                                pending,
                                [&](size_t k, std::string_view line) {
                                  cache.setAnswer(pendingEntries[k], line);
                                },
                                &result.reason)) {
      return failReading(MergeResult::Failure::kAppend);
    }

    // Each line's answer; the cache's entries and answers are prefetched
    // 2 * kAhead and kAhead lines ahead.
    batch.appends.resize(count);
    batch.hasAppend.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const size_t early = i + 2 * kAhead;
      if (early < count && entryOfLine[early] != kNoKeyword) {
        cache.prefetchEntryOf(entryOfLine[early]);
      }
      if (i + kAhead < count && entryOfLine[i + kAhead] != kNoKeyword) {
        cache.prefetchAnswer(entryOfLine[i + kAhead]);
      }
      batch.hasAppend[i] =
          static_cast<char>(entryOfLine[i] != kNoKeyword &&
                            cache.answer(entryOfLine[i], &batch.appends[i]));
    }

    if (!waitForWriting()) return result;
    writing =
        std::async(std::launch::async, [&batch, &limits, output, &writeError] {
          return writeBatch(&batch, limits.outputBlock, output, &writeError);
        });
    // Lines that arrive slowly leave at once.
    if (!input->readyNow() && !waitForWriting()) return result;
    current = 1 - current;
  }
  waitForWriting();
  return result;
}
