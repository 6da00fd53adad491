#include "merge.h"

#include <string_view>
#include <thread>
#include <vector>

#include "background_writer.h"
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

}  // namespace

MergeResult mergeAll(ByteSource* input, int32_t keywordPosition,
                     AppendSearch* search, ByteSink* output,
                     const MergeLimits& limits) {
  MergeResult result;
  LineReader reader(input, limits.batchBytes, limits.batchLines);
  KeywordCache cache;
  BackgroundWriter writer(output);
  std::vector<std::string_view> lines;
  std::vector<std::string_view> keywords;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> entryOfLine;
  std::vector<std::string_view> pending;
  std::vector<uint32_t> pendingEntries;
  std::string out;

  auto fail = [&](MergeResult::Failure failure) {
    result.failure = failure;
    return result;
  };
  // Writes what is merged so far, and waits for it when `wait`.
  auto flush = [&](bool wait, std::string* error) {
    return writer.write(&out, error) && (!wait || writer.wait(error));
  };
  // Writes a line too long for a block straight from where it is, after
  // the blocks before it: copying it would double the memory it takes.
  auto writeWhole = [&](std::string_view line, const std::string_view* append) {
    return flush(true, &result.reason) && output->write(line, &result.reason) &&
           (append == nullptr || output->write(*append, &result.reason)) &&
           output->write("\n", &result.reason);
  };
  // What is merged before a read failure is still written; the read
  // failure is the one reported.
  auto failReading = [&](MergeResult::Failure failure) {
    std::string ignored;
    flush(true, &ignored);
    return fail(failure);
  };

  // Finds the text, the keyword and the cache entry of lines [begin, end).
  // Only reads the cache, so two halves can run at once. Lookups run kAhead
  // lines behind the prefetches of their slots, kAhead / 2 behind those of
  // their entries.
  auto lookUp = [&](size_t begin, size_t end) {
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
    const LineReader::Status status = reader.readBatch(&lines, &result.reason);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      return failReading(MergeResult::Failure::kInput);
    }
    if (cache.bytes() > limits.cacheBytes) cache.clear();

    const size_t count = lines.size();
    keywords.resize(count);
    hashes.resize(count);
    entryOfLine.resize(count);
    inTwoHalves(count, lookUp);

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

    for (size_t i = 0; i < count; ++i) {
      const size_t early = i + 2 * kAhead;
      if (early < count && entryOfLine[early] != kNoKeyword) {
        cache.prefetchEntryOf(entryOfLine[early]);
      }
      if (i + kAhead < count && entryOfLine[i + kAhead] != kNoKeyword) {
        cache.prefetchAnswer(entryOfLine[i + kAhead]);
      }
      std::string_view appendLine;
      const bool found = entryOfLine[i] != kNoKeyword &&
                         cache.answer(entryOfLine[i], &appendLine);
      const std::string_view* append = found ? &appendLine : nullptr;
      if (lines[i].size() + appendLine.size() < limits.outputBlock) {
        mergeLine(lines[i], append, &out);
      } else if (!writeWhole(lines[i], append)) {
        return fail(MergeResult::Failure::kOutput);
      }
      if (out.size() >= limits.outputBlock && !flush(false, &result.reason)) {
        return fail(MergeResult::Failure::kOutput);
      }
    }
    // Lines that arrive slowly leave at once.
    if (!input->readyNow() && !flush(true, &result.reason)) {
      return fail(MergeResult::Failure::kOutput);
    }
  }
  if (!flush(true, &result.reason)) return fail(MergeResult::Failure::kOutput);
  return result;
}
