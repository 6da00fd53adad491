#include "merge.h"

#include <string_view>
#include <vector>

#include "keyword_cache.h"
#include "line_merge.h"
#include "line_reader.h"

namespace {

// How many lines ahead the cache lookups and answer copies prefetch: enough
// to cover a memory access, few enough that the prefetched lines stay in
// the cache.
constexpr size_t kAhead = 16;
constexpr uint32_t kNoKeyword = KeywordCache::kNone;

}  // namespace

MergeResult mergeAll(ByteSource* input, int32_t keywordPosition,
                     AppendSearch* search, ByteSink* output,
                     const MergeLimits& limits) {
  MergeResult result;
  LineReader reader(input, limits.batchBytes);
  KeywordCache cache;
  std::vector<std::string_view> lines;
  std::vector<std::string_view> keywords;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> entryOfLine;
  std::vector<std::string_view> pending;
  std::vector<uint32_t> pendingEntries;
  std::string out;

  auto flush = [&] {
    if (out.empty()) return true;
    if (!output->write(out, &result.reason)) {
      result.failure = MergeResult::Failure::kOutput;
      return false;
    }
    out.clear();
    return true;
  };

  for (;;) {
    const LineReader::Status status = reader.readBatch(&lines, &result.reason);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      result.failure = MergeResult::Failure::kInput;
      flush();
      return result;
    }
    if (cache.bytes() > limits.cacheBytes) cache.clear();

    // Give every line its cache entry; collect the keywords not seen yet.
    // Lookups run kAhead lines behind the prefetches of their slots and
    // kAhead / 2 behind those of their entries.
    const size_t count = lines.size();
    keywords.resize(count);
    hashes.resize(count);
    entryOfLine.assign(count, kNoKeyword);
    for (size_t i = 0; i < count; ++i) {
      lines[i] = lineText(lines[i]);
      if (locateKeyword(lines[i], keywordPosition, &keywords[i])) {
        hashes[i] = KeywordCache::hashOf(keywords[i]);
        entryOfLine[i] = 0;
      }
    }
    pending.clear();
    pendingEntries.clear();
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count && entryOfLine[i + kAhead] != kNoKeyword) {
        cache.prefetchSlot(hashes[i + kAhead]);
      }
      if (i + kAhead / 2 < count && entryOfLine[i + kAhead / 2] != kNoKeyword) {
        cache.prefetchEntry(hashes[i + kAhead / 2]);
      }
      if (entryOfLine[i] == kNoKeyword) continue;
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
      result.failure = MergeResult::Failure::kAppend;
      flush();
      return result;
    }

    for (size_t i = 0; i < count; ++i) {
      if (i + 2 * kAhead < count && entryOfLine[i + 2 * kAhead] != kNoKeyword) {
        cache.prefetchEntryOf(entryOfLine[i + 2 * kAhead]);
      }
      if (i + kAhead < count && entryOfLine[i + kAhead] != kNoKeyword) {
        cache.prefetchAnswer(entryOfLine[i + kAhead]);
      }
      std::string_view appendLine;
      const bool found = entryOfLine[i] != kNoKeyword &&
                         cache.answer(entryOfLine[i], &appendLine);
      mergeLine(lines[i], found ? &appendLine : nullptr, &out);
      if (out.size() >= limits.outputBlock && !flush()) return result;
    }
    if (!input->readyNow() && !flush()) return result;
  }
  flush();
  return result;
}
