#include "merge.h"

#include <absl/container/flat_hash_map.h>

#include <string_view>
#include <vector>

#include "line_merge.h"
#include "line_reader.h"

namespace {

// Keywords already looked up, with their answers. Answers are kept in one
// arena, so views of them are valid only until the next setAnswer.
class KeywordCache {
 public:
  static constexpr int32_t kNone = -1;

  // The entry of `keyword`, or kNone.
  int32_t find(std::string_view keyword) const {
    const auto it =
        index_.find(absl::string_view(keyword.data(), keyword.size()));
    return it == index_.end() ? kNone : it->second;
  }
  // A new entry for `keyword`, not found until setAnswer.
  int32_t add(std::string_view keyword) {
    const auto entry = static_cast<int32_t>(entries_.size());
    entries_.push_back({0, 0, false});
    index_.emplace(keyword, entry);
    bytes_ += keyword.size() + sizeof(Entry) + 32;
    return entry;
  }
  void setAnswer(int32_t entry, std::string_view line) {
    entries_[entry] = {arena_.size(), line.size(), true};
    arena_.append(line);
  }
  // The answer of `entry`, or null when its keyword is in no line.
  const std::string_view* answer(int32_t entry, std::string_view* view) const {
    const Entry& e = entries_[entry];
    if (!e.found) return nullptr;
    *view = std::string_view(arena_).substr(e.offset, e.length);
    return view;
  }
  size_t bytes() const { return bytes_ + arena_.size(); }
  void clear() {
    index_.clear();
    entries_.clear();
    arena_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    size_t offset;
    size_t length;
    bool found;
  };
  absl::flat_hash_map<std::string, int32_t> index_;
  std::vector<Entry> entries_;
  std::string arena_;
  size_t bytes_ = 0;
};

}  // namespace

MergeResult mergeAll(ByteSource* input, int32_t keywordPosition,
                     AppendSearch* search, ByteSink* output,
                     const MergeLimits& limits) {
  MergeResult result;
  LineReader reader(input, limits.batchBytes);
  KeywordCache cache;
  std::vector<std::string_view> lines;
  std::vector<int32_t> entryOfLine;
  std::vector<std::string_view> pending;
  std::vector<int32_t> pendingEntries;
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
    entryOfLine.resize(lines.size());
    pending.clear();
    pendingEntries.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
      lines[i] = lineText(lines[i]);
      std::string_view keyword;
      int32_t entry = KeywordCache::kNone;
      if (locateKeyword(lines[i], keywordPosition, &keyword)) {
        entry = cache.find(keyword);
        if (entry == KeywordCache::kNone) {
          entry = cache.add(keyword);
          pending.push_back(keyword);
          pendingEntries.push_back(entry);
        }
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

    for (size_t i = 0; i < lines.size(); ++i) {
      std::string_view appendLine;
      const std::string_view* found =
          entryOfLine[i] == KeywordCache::kNone
              ? nullptr
              : cache.answer(entryOfLine[i], &appendLine);
      mergeLine(lines[i], found, &out);
      if (out.size() >= limits.outputBlock && !flush()) return result;
    }
    if (!input->readyNow() && !flush()) return result;
  }
  flush();
  return result;
}
