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

// Tests positions begin, begin + stride, ... against the flat map `map` of
// shift `shift` (keyword_filter.h), eight at a time while all eight lie
// before `end`; their windows, the 8 bytes at a position and `windowMask`,
// may reach 7 bytes past it. Writes those that may be held to
// passed[*count], in order, advancing *count, and returns the first position
// it did not test. Requires vectorProbeRuns() and 1 <= stride <= 8.
const char* probeFlatVector(const uint64_t* map, int shift, const char* begin,
                            const char* end, size_t stride, uint64_t windowMask,
                            const char** passed, size_t* count);

// Bit i is set when byte p[i] is in the set of `bits` (bit b of bits[b / 8]
// for byte b; bits[32] to bits[63] clear), for i below 64 and `readable`;
// reads no byte from p + readable on. Requires vectorProbeRuns().
uint64_t heldBytesVector(const uint8_t bits[64], const char* p,
                         size_t readable);

#endif  // LINEMERGE_VECTOR_PROBE_H_
