#ifndef LINEMERGE_BYTE_HASH_H_
#define LINEMERGE_BYTE_HASH_H_

#include <cstdint>
#include <string_view>

// A 64-bit hash of bytes (xxHash's XXH3): a few nanoseconds for a keyword,
// about 25 GB/s for a block. Equal bytes give equal hashes within a run;
// two different texts collide about once in 2^64, unless someone made them
// to (it is no cryptographic hash).
//
// Threads: any number at once.
uint64_t hashBytes(std::string_view bytes);

#endif  // LINEMERGE_BYTE_HASH_H_
