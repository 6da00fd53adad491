#ifndef LINEMERGE_VECTOR_PROBE_H_
#define LINEMERGE_VECTOR_PROBE_H_

#include <cstddef>
#include <cstdint>

// The filters' tests of many text positions at once with AVX-512: the flat
// filter's (KeywordFilter::probeFlat), eight at a time, and the byte set's
// (ByteSet::heldAt), 64 at a time. It is a file of its own so that only its
// code is built for those instructions, and runs only where
// vectorProbeRuns().
//
// Threads: every call may run on any number of threads at once.

// Whether this CPU has AVX-512 F, DQ, BW and VBMI, and the system saves
// their registers.
bool vectorProbeRuns();

// How probeFlatVector() fetches the eight map words of a step: by eight
// loads, or by one gather instruction. Which is faster depends on the CPU:
// on AMD Zen 4 the loads took 15 to 20% less time a step; on Intel
// Sapphire Rapids the gather took 45% less, 0.32 ns a byte of text against
// 0.58 with a map of 256 KB, and 0.78 against 0.91 with one of 4 MB.
enum class WordFetch { kLoads, kGather };

// Tests positions begin, begin + stride, ... against the flat map `map` of
// shift `shift` (keyword_filter.h), eight at a time while all eight lie
// before `end`; their windows, the 8 bytes at a position and `windowMask`,
// may reach 7 bytes past it. Writes those that may be held to
// passed[*count], in order, advancing *count, and returns the first position
// it did not test. Requires vectorProbeRuns() and 1 <= stride <= 8.
const char* probeFlatVector(const uint64_t* map, int shift, const char* begin,
                            const char* end, size_t stride, uint64_t windowMask,
                            WordFetch fetch, const char** passed,
                            size_t* count);

// The fetch that probes faster on this CPU. The first call times both on
// a map of 128 KB and 16 KB of text, about 0.3 ms; later calls return its
// answer. Requires vectorProbeRuns().
WordFetch fasterWordFetch();

// Bit i is set when byte p[i] is in the set of `bits` (bit b of bits[b / 8]
// for byte b; bits[32] to bits[63] clear), for i below 64 and `readable`;
// reads no byte from p + readable on. Requires vectorProbeRuns().
uint64_t heldBytesVector(const uint8_t bits[64], const char* p,
                         size_t readable);

#endif  // LINEMERGE_VECTOR_PROBE_H_
