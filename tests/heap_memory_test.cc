#include "heap_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The kilobytes of huge pages in the mapping that holds `address`, from
// /proc/self/smaps; -1 when no mapping holds it.
long hugePageKilobytesAt(const void* address) {
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= wanted && wanted < end;
      continue;
    }
    if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stol(line.substr(std::strlen("AnonHugePages:")));
    }
  }
  return -1;
}

bool systemGivesHugePages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// In the state a run starts in: the heap set up and little allocated.
// Reports what it found on stderr and exits with 0 when the block in the
// reserved part got huge pages (or the system gives none), else 1.
void allocateInAReservedHeap() {
  configureHeap();
  if (!reserveHugePageHeap(64 << 20)) {
    std::fprintf(stderr, "not reserved\n");
    std::exit(1);
  }
  // Cut from the top of the heap, whose start may lie before the reserved
  // part; its second half lies in it.
  const size_t bytes = 24 << 20;
  char* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) std::exit(1);
  std::memset(block, 1, bytes);
  const long huge = hugePageKilobytesAt(block + bytes / 2);
  std::free(block);
  std::fprintf(stderr, "huge pages: %ld kB\n", huge);
  std::exit(huge >= 2048 || (huge == 0 && !systemGivesHugePages()) ? 0 : 1);
}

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

TEST(HeapMemoryTest, WhatIsAllocatedAfterAReservationIsBackedByHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap to grow";
#endif
  // A new process, not a fork: the tests before left this one's heap in
  // a state of their own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocateInAReservedHeap(), testing::ExitedWithCode(0),
              "huge pages");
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
