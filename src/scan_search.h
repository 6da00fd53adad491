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
// when it is shorter than 8 bytes, else 8 bytes. For each group a pass
// slides an 8-byte load over the chunk, masks it to the window, and tests
// two bits of a filter word chosen by a multiplicative hash of the window
// (under 1 false hit in 100 tested positions). Keywords of 9 bytes and more are
// tested only at every 2nd, 4th or 8th position: each is entered under each of
// its windows that start in its first 2, 4 or 8 bytes, one of which lies on a
// tested position wherever the keyword occurs. Only on a filter hit is the
// window looked up exactly, and each (length, start) that has it is checked
// with one hash probe of the keyword itself. Cost: at most 7 passes at
// every position for short keywords plus under 2 passes' worth for long
// ones, plus one probe per filter hit; so independent of the number of
// keywords, whose tables take O(keywords x 8) memory and are built anew for
// each request. A chunk is split in two at a line end and the halves are
// scanned on two threads; the first half's hits win.
//
// The next chunk is read while one is scanned.
//
// Memory: two chunks, grown only to hold a line longer than a chunk, and
// the tables, about 100 bytes per keyword. A request with more than about
// 250,000 windows to enter is searched in several passes, so the tables
// stay below about 20 MB.
class ScanSearch : public AppendSearch {
 public:
  // `append` must outlive the search.
  explicit ScanSearch(SeekableSource* append, size_t chunkBytes = 4 << 20,
                      bool twoThreads = true);

  bool findFirstLines(std::span<const std::string_view> keywords,
                      const OnFound& onFound, std::string* error) override;

 private:
  // findFirstLines for a part of a request, in one pass over the file.
  bool findInOnePass(std::span<const std::string_view> keywords,
                     const OnFound& onFound, std::string* error);

  SeekableSource* append_;
  size_t chunkBytes_;
  bool twoThreads_;
  std::string buffers_[2];
};

#endif  // LINEMERGE_SCAN_SEARCH_H_
