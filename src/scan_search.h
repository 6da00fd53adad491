#ifndef LINEMERGE_SCAN_SEARCH_H_
#define LINEMERGE_SCAN_SEARCH_H_

#include <cstddef>
#include <string>

#include "append_search.h"
#include "byte_stream.h"

// The fast search: all keywords of a request are looked for together, in
// one pass over the append file from its start, chunk by chunk at line
// boundaries, which ends as soon as every keyword is found.
//
// Keywords are grouped by the width of their key window: the whole keyword
// when it is shorter than 8 bytes, else its first 8 bytes. For each group a
// pass slides an 8-byte load over the chunk, masks it to the window, and
// tests a bit in a filter indexed by a multiplicative hash of the window
// (about 1 false hit in 32 per tested byte). Only on a filter hit is the
// window looked up exactly, and each keyword length that shares it is
// checked with one hash-table probe of the keyword itself. Cost: about one
// pass over the scanned bytes per group (at most 8 groups), plus one probe
// per filter hit; independent of the number of keywords, whose tables take
// O(total keyword bytes) memory. A chunk is split in two at a line end and
// the halves are scanned on two threads; the first half's hits win.
//
// Memory: one chunk, grown only to hold a line longer than a chunk.
class ScanSearch : public AppendSearch {
 public:
  // `append` must outlive the search.
  explicit ScanSearch(SeekableSource* append, size_t chunkBytes = 4 << 20,
                      bool twoThreads = true);

  bool findFirstLines(std::span<const std::string_view> keywords,
                      const OnFound& onFound, std::string* error) override;

 private:
  SeekableSource* append_;
  size_t chunkBytes_;
  bool twoThreads_;
  std::string buffer_;
};

#endif  // LINEMERGE_SCAN_SEARCH_H_
