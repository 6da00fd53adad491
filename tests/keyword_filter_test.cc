#include "keyword_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

uint64_t windowAt(const std::string& text, size_t at) {
  uint64_t window;
  std::memcpy(&window, text.data() + at, sizeof window);
  return window;
}

// The positions of [begin, end) that probeFlat() passes, through `probe`.
std::vector<size_t> passedPositions(const KeywordFilter& filter,
                                    KeywordFilter::Probe probe,
                                    const std::string& text, size_t begin,
                                    size_t end, size_t stride,
                                    uint64_t windowMask) {
  std::vector<const char*> passed((end - begin) / stride + 1);
  const size_t count =
      filter.probeFlat(probe, text.data() + begin, text.data() + end, stride,
                       windowMask, passed.data());
  std::vector<size_t> positions;
  for (size_t i = 0; i < count; ++i) {
    positions.push_back(static_cast<size_t>(passed[i] - text.data()));
  }
  return positions;
}

TEST(KeywordFilterTest, TheVectorProbeRunsWhereTheCpuHasItsInstructions) {
  // The tool asks the CPU itself; the compiler's own test must agree.
  __builtin_cpu_init();
  const bool compilerSays = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
  EXPECT_EQ(KeywordFilter::vectorProbeAvailable(), compilerSays);
}

TEST(KeywordFilterTest, FlatProbesPassWhatTheFilterMayHold) {
  // Random maps of every size class, window widths, strides and ends that
  // leave the vector probes a tail to the plain one: each must pass exactly
  // the positions whose window may be held, in order.
  std::mt19937_64 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text(16 + random() % 3000, '\0');
    for (char& c : text) c = static_cast<char>('a' + random() % 4);
    KeywordFilter filter;
    const size_t windows = 1 + random() % 2000;
    const bool byFirstFour = false;  // The flat map.
    filter.reset(windows, size_t{1} << (9 + random() % 8), byFirstFour);
    const uint64_t mask = KeywordFilter::narrowMask(5 + random() % 4);
    // Windows of the text, so that some positions pass truly, and others.
    for (size_t i = 0; i < windows; ++i) {
      filter.addLong((random() % 2
                          ? windowAt(text, random() % (text.size() - 8))
                          : random()) &
                     mask);
    }
    const size_t stride = 1 + random() % 8;
    const size_t begin = random() % 8;
    const size_t end = begin + random() % (text.size() - 8 - begin);
    std::vector<size_t> expected;
    for (size_t at = begin; at < end; at += stride) {
      if (KeywordFilter::flatMayHold(
              filter.words(), filter.shift(),
              KeywordFilter::longHash(windowAt(text, at) & mask))) {
        expected.push_back(at);
      }
    }
    EXPECT_EQ(passedPositions(filter, KeywordFilter::Probe::kPlain, text, begin,
                              end, stride, mask),
              expected)
        << "round " << round;
    if (!KeywordFilter::vectorProbeAvailable()) continue;
    for (const KeywordFilter::Probe probe :
         {KeywordFilter::Probe::kVector, KeywordFilter::Probe::kGather}) {
      EXPECT_EQ(passedPositions(filter, probe, text, begin, end, stride, mask),
                expected)
          << "round " << round << ", probe " << static_cast<int>(probe);
    }
  }
  if (!KeywordFilter::vectorProbeAvailable()) {
    GTEST_SKIP() << "this CPU has no AVX-512: the plain probe alone was tested";
  }
}

TEST(ByteSetTest, HeldBytesAreThoseInTheSet) {
  // Random sets of every density, over all 256 byte values, and readable
  // lengths below, at and above 64: both forms must mark exactly the bytes
  // in the set, and none at or past the readable end, which is left
  // unreadable by placing it at the end of the string's bytes.
  std::mt19937_64 random(9);
  for (int round = 0; round < 2000; ++round) {
    ByteSet set;
    const unsigned density = static_cast<unsigned>(random() % 257);
    for (int byte = 0; byte < 256; ++byte) {
      if (random() % 256 < density) set.add(static_cast<unsigned char>(byte));
    }
    const size_t readable = random() % 80;
    std::string text(readable, '\0');
    for (char& c : text) c = static_cast<char>(random());
    uint64_t expected = 0;
    for (size_t i = 0; i < std::min<size_t>(readable, 64); ++i) {
      if (set.has(static_cast<unsigned char>(text[i]))) {
        expected |= uint64_t{1} << i;
      }
    }
    EXPECT_EQ(set.heldAt(KeywordFilter::Probe::kPlain, text.data(), readable),
              expected)
        << "round " << round;
    if (KeywordFilter::vectorProbeAvailable()) {
      EXPECT_EQ(
          set.heldAt(KeywordFilter::Probe::kVector, text.data(), readable),
          expected)
          << "round " << round;
    }
  }
  if (!KeywordFilter::vectorProbeAvailable()) {
    GTEST_SKIP() << "this CPU has no AVX-512: the plain form alone was tested";
  }
}

}  // namespace
