#include "merge_check.h"

#include <string_view>

#include "merge.h"
#include "reference_merge.h"
#include "scan_search.h"

std::string checkMerge(const uint8_t* data, size_t size) {
  if (size < 3) return "";
  const int32_t position = static_cast<int32_t>(data[0] % 8) - 1;
  const size_t chunkBytes = 1 + data[1];
  MergeLimits limits;
  limits.batchBytes = 1 + (data[2] & 0x3F);
  limits.outputBlock = 1 + (data[2] & 0x1F);
  limits.cacheBytes = (data[2] & 0x80) != 0 ? 0 : 1 << 20;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3),
                              size - 3);
  const size_t split = rest.find('\xff');
  const std::string_view input = rest.substr(0, split);
  const std::string_view append = split == std::string_view::npos
                                      ? std::string_view()
                                      : rest.substr(split + 1);

  MemorySource source(input, 1 + data[1] % 7);
  MemoryBytes appendBytes{std::string(append)};
  ScanSearch search(&appendBytes, chunkBytes, (data[1] & 1) != 0);
  StringSink sink;
  const MergeResult result =
      mergeAll(&source, position, &search, &sink, limits);
  const std::string expected = referenceMerge(input, append, position);
  if (result.failure == MergeResult::Failure::kNone && sink.text == expected) {
    return "";
  }
  return "position " + std::to_string(position) +
         "\ninput: " + std::string(input) + "\nappend: " + std::string(append) +
         "\nfast: " + sink.text + "\nreference: " + expected;
}
