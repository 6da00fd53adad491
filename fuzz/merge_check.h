#ifndef LINEMERGE_FUZZ_MERGE_CHECK_H_
#define LINEMERGE_FUZZ_MERGE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Reads `data` as a merge case and merges it in memory with the fast path,
// under sizes and file kinds that the case also picks, then compares the
// result with the plain reference merge. Returns an empty string when they
// agree, else a description of the case and both results.
//
// Layout: byte 0 picks the keyword position (-1 to 6); byte 1 the input and
// append read sizes and whether each is a pipe; byte 2 the input block, the
// new keywords a pass, the lines a segment and the input held; byte 3 the
// round size, the longest keyword indexed, the memory budget, the longest
// answer kept, the output block and the threads; the rest is the input
// text, then a 0xFF byte, then the append text. Tiny sizes, so that short
// inputs reach every path that large files reach.
std::string checkMerge(const uint8_t* data, size_t size);

#endif  // LINEMERGE_FUZZ_MERGE_CHECK_H_
