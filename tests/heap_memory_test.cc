#include "heap_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

// The kilobytes of this process in memory, from /proc/self/statm.
long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long total = 0;
  long resident = 0;
  statm >> total >> resident;
  return resident * 4;
}

// Frees 24 MB in the middle of the heap, where trimming its top cannot
// give it back, then asks for it to be given back above a limit it is
// under, and above one it is over. Exits with 0 when only the second gave
// the memory back.
void releaseFreeMemoryInTheHeap() {
  configureHeap();
  constexpr int kBlocks = 384;
  static char* blocks[kBlocks];
  static char* keepers[kBlocks];
  for (int i = 0; i < kBlocks; ++i) {
    blocks[i] = static_cast<char*>(std::malloc(64 << 10));
    keepers[i] = static_cast<char*>(std::malloc(64));
    if (blocks[i] == nullptr || keepers[i] == nullptr) std::exit(1);
    std::memset(blocks[i], 1, 64 << 10);
  }
  for (char* block : blocks) std::free(block);
  const long before = residentKilobytes();
  const bool underLimit = releaseFreeHeapPages(size_t{1} << 40);
  const long afterUnder = residentKilobytes();
  const bool overLimit = releaseFreeHeapPages(0);
  const long afterOver = residentKilobytes();
  std::fprintf(stderr, "resident: %ld, %ld, %ld kB\n", before, afterUnder,
               afterOver);
  std::exit(!underLimit && afterUnder > before - 1024 && overLimit &&
                    afterOver < before - 16 * 1024
                ? 0
                : 1);
}

TEST(HeapMemoryTest, FreeMemoryIsGivenBackAboveALimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no such heap";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(releaseFreeMemoryInTheHeap(), testing::ExitedWithCode(0),
              "resident");
}

TEST(ByteBufferTest, GrowingKeepsTheBytesInTheHeapAndMappedApart) {
  // Each step's bytes are kept by the next: in the heap, into a mapping of
  // its own, within it, and back into the heap.
  const size_t steps[] = {4096, 8 << 20, kMappedApartBytes,
                          2 * kMappedApartBytes, 1 << 20};
  ByteBuffer buffer;
  size_t filled = 0;
  for (const size_t capacity : steps) {
    const size_t keep = std::min(filled, capacity);
    ASSERT_TRUE(buffer.resize(capacity, keep)) << capacity;
    for (size_t i = 0; i < keep; i += 4093) {
      ASSERT_EQ(buffer.get()[i], static_cast<char>(i % 251)) << capacity;
    }
    // A byte at every 4093rd place, so that each page holds one.
    for (size_t i = (keep + 4092) / 4093 * 4093; i < capacity; i += 4093) {
      buffer.get()[i] = static_cast<char>(i % 251);
    }
    filled = capacity;
  }
  ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.get(), nullptr);
  EXPECT_EQ(moved.get()[4093], static_cast<char>(4093 % 251));
}

}  // namespace
