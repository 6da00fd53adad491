#include "vector_probe.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <vector>

#include "keyword_filter.h"

namespace {

// Asks the CPU with three cpuid instructions and the system's register
// state with xgetbv. libgcc's __builtin_cpu_supports() ran about twenty
// more at every start, and in a virtual machine each took about 3.6 us:
// 0.1 ms of the 1.7 ms that the run on examples/ took.
bool cpuRunsVectorProbe() {
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0) return false;
  // The system must save the SSE, AVX and opmask registers and both parts
  // of the ZMM registers (XCR0 bits 1, 2, 5, 6 and 7).
  constexpr unsigned kZmmState = 0xE6;
  unsigned xcr0 = 0;
  unsigned xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & kZmmState) != kZmmState) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kNeededInEbx = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW;
  return (ebx & kNeededInEbx) == kNeededInEbx && (ecx & bit_AVX512VBMI) != 0;
}

}  // namespace

bool vectorProbeRuns() {
  // Options may be made before main(); the CPU is asked once.
  static const bool runs = cpuRunsVectorProbe();
  return runs;
}

namespace {

// The bytes that eight windows at `stride` cover: 7 * stride + 8.
__mmask64 windowSpanOf(size_t stride) {
  const size_t bytes = 7 * stride + 8;
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// The masked forms of the instructions below, all lanes on: GCC 12 takes
// the unmasked ones' placeholder operands for uninitialized values.
constexpr __mmask8 kAllLanes = 0xFF;

// The eight map words at `indices`, by `kFetch`.
template <WordFetch kFetch>
[[gnu::target("avx512f")]] __m512i wordsAt(const uint64_t* map,
                                           __m512i indices) {
  if constexpr (kFetch == WordFetch::kGather) {
    return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), kAllLanes,
                                       indices, map, sizeof(uint64_t));
  }
  alignas(64) uint64_t at[8];
  _mm512_store_si512(at, indices);
  return _mm512_set_epi64(
      static_cast<int64_t>(map[at[7]]), static_cast<int64_t>(map[at[6]]),
      static_cast<int64_t>(map[at[5]]), static_cast<int64_t>(map[at[4]]),
      static_cast<int64_t>(map[at[3]]), static_cast<int64_t>(map[at[2]]),
      static_cast<int64_t>(map[at[1]]), static_cast<int64_t>(map[at[0]]));
}

// Eight positions a step: one load of up to 64 bytes, a byte shuffle into
// their eight windows, their hashes (KeywordFilter::longHash), and their map
// words (wordsAt). The bits are KeywordFilter::flatBitsOf's: one from the
// hash's bits from `shift` on, which also pick the word, and one from bits
// 26 to 31.
template <WordFetch kFetch>
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vbmi")]] const char* probeEight(
    const uint64_t* map, int shift, const char* begin, const char* end,
    size_t stride, uint64_t windowMask, const char** passed, size_t* count) {
  alignas(64) uint8_t order[64];
  for (size_t lane = 0; lane < 8; ++lane) {
    for (size_t byte = 0; byte < 8; ++byte) {
      order[lane * 8 + byte] = static_cast<uint8_t>(lane * stride + byte);
    }
  }
  const __m512i windowBytes = _mm512_load_si512(order);
  // Only the bytes of the eight windows are loaded, so that the last group
  // reads no further than its last window.
  const __mmask64 windowSpan = windowSpanOf(stride);
  const __m512i mask = _mm512_set1_epi64(static_cast<int64_t>(windowMask));
  const __m512i multiplier =
      _mm512_set1_epi64(static_cast<int64_t>(KeywordFilter::kLongMultiplier));
  const __m128i bitShift = _mm_cvtsi32_si128(shift);
  const __m128i wordShift = _mm_cvtsi32_si128(shift + 6);
  const __m512i low6 = _mm512_set1_epi64(63);
  const __m512i one = _mm512_set1_epi64(1);
  const char* p = begin;
  for (; end - p > static_cast<ptrdiff_t>(7 * stride); p += 8 * stride) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(windowSpan, p);
    const __m512i windows = _mm512_and_si512(
        _mm512_maskz_permutexvar_epi8(~__mmask64{0}, windowBytes, bytes), mask);
    const __m512i product = _mm512_mullo_epi64(windows, multiplier);
    const __m512i hash = _mm512_xor_si512(
        product, _mm512_maskz_srli_epi64(kAllLanes, product, 32));
    const __m512i top = _mm512_maskz_sllv_epi64(
        kAllLanes, one,
        _mm512_and_si512(_mm512_maskz_srl_epi64(kAllLanes, hash, bitShift),
                         low6));
    const __m512i middle = _mm512_maskz_sllv_epi64(
        kAllLanes, one,
        _mm512_and_si512(_mm512_maskz_srli_epi64(kAllLanes, hash, 26), low6));
    const __m512i bits = _mm512_or_si512(top, middle);
    const __m512i words = wordsAt<kFetch>(
        map, _mm512_maskz_srl_epi64(kAllLanes, hash, wordShift));
    const __m512i missing = _mm512_maskz_andnot_epi64(kAllLanes, words, bits);
    for (unsigned held = _mm512_testn_epi64_mask(missing, missing); held != 0;
         held &= held - 1) {
      passed[(*count)++] =
          p + static_cast<size_t>(__builtin_ctz(held)) * stride;
    }
  }
  return p;
}

// The nanoseconds that `fetch` took to probe `text` against `map`, in
// batches of positions as a scan probes them.
int64_t probeNanoseconds(WordFetch fetch, const std::vector<uint64_t>& map,
                         const std::vector<char>& text) {
  constexpr size_t kBatch = 256;
  const char* passed[kBatch];
  const int shift = 64 - __builtin_ctzll(map.size()) - 6;
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at + kBatch + 8 <= text.size(); at += kBatch) {
    size_t count = 0;
    probeFlatVector(map.data(), shift, text.data() + at,
                    text.data() + at + kBatch, 1, ~uint64_t{0}, fetch, passed,
                    &count);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
}

WordFetch timeWordFetches() {
  // A map of 128 KB, whose words have about three bits set, and text of
  // hex digits, as in IDs: a position in a few passes, which costs both
  // fetches alike. Each is timed at its best of five tries, taken in turn,
  // so that a moment's interruption does not decide.
  constexpr size_t kMapWords = 16 << 10;
  constexpr size_t kTextBytes = 16 << 10;
  constexpr int kTries = 5;
  std::vector<uint64_t> map(kMapWords);
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (uint64_t& word : map) {
    word = uint64_t{1} << (next() & 63) | uint64_t{1} << (next() & 63) |
           uint64_t{1} << (next() & 63);
  }
  std::vector<char> text(kTextBytes);
  for (char& c : text) c = "0123456789abcdef"[next() & 15];
  int64_t loads = INT64_MAX;
  int64_t gather = INT64_MAX;
  for (int i = 0; i < kTries; ++i) {
    loads = std::min(loads, probeNanoseconds(WordFetch::kLoads, map, text));
    gather = std::min(gather, probeNanoseconds(WordFetch::kGather, map, text));
  }
  return gather < loads ? WordFetch::kGather : WordFetch::kLoads;
}

}  // namespace

const char* probeFlatVector(const uint64_t* map, int shift, const char* begin,
                            const char* end, size_t stride, uint64_t windowMask,
                            WordFetch fetch, const char** passed,
                            size_t* count) {
  assert(stride >= 1 && stride <= 8);
  if (fetch == WordFetch::kGather) {
    return probeEight<WordFetch::kGather>(map, shift, begin, end, stride,
                                          windowMask, passed, count);
  }
  return probeEight<WordFetch::kLoads>(map, shift, begin, end, stride,
                                       windowMask, passed, count);
}

WordFetch fasterWordFetch() {
  assert(vectorProbeRuns());
  static const WordFetch fetch = timeWordFetches();
  return fetch;
}

// Two byte lookups: the set's byte of each text byte (its top five bits),
// and the bit within it (its low three).
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] uint64_t heldBytesVector(
    const uint8_t bits[64], const char* p, size_t readable) {
  alignas(64) static constexpr uint8_t kBitOfLow3[64] = {
      1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
      1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
      1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
      1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const __mmask64 span =
      readable >= 64 ? ~__mmask64{0} : (__mmask64{1} << readable) - 1;
  const __m512i bytes = _mm512_maskz_loadu_epi8(span, p);
  // The masked forms, all lanes on, as in probeFlatVector().
  constexpr __mmask64 kAll = ~__mmask64{0};
  const __m512i top5 = _mm512_and_si512(
      _mm512_maskz_srli_epi16(~__mmask32{0}, bytes, 3), _mm512_set1_epi8(0x1F));
  const __m512i setBytes =
      _mm512_maskz_permutexvar_epi8(kAll, top5, _mm512_load_si512(bits));
  const __m512i bitOfByte =
      _mm512_maskz_permutexvar_epi8(kAll, bytes, _mm512_load_si512(kBitOfLow3));
  return _mm512_mask_test_epi8_mask(span, setBytes, bitOfByte);
}
