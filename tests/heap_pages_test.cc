#include "heap_pages.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The sanitizers' allocators keep a freed block aside for a while, and so
// do not hand it out again at once as the program's heap does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreedBlocksReused = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kFreedBlocksReused = false;
#else
constexpr bool kFreedBlocksReused = true;
#endif
#else
constexpr bool kFreedBlocksReused = true;
#endif

// Whether the mapping that holds `address` is marked for huge pages ("hg"
// in its VmFlags).
bool markedForHugePages(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" hg") != std::string::npos;
    }
  }
  return false;
}

bool transparentHugePagesAvailable() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(enabled, modes) &&
         modes.find("[never]") == std::string::npos;
}

TEST(HeapPagesTest, TablesMadeAfterTheAdviceLieInHugePages) {
  if (!transparentHugePagesAvailable()) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  // The heap as the program sets it up: large blocks from the heap, and
  // what is freed kept.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  constexpr size_t kAdvised = 16 << 20;
  ASSERT_TRUE(adviseHugeHeapPages(kAdvised));
  if (!kFreedBlocksReused) {
    GTEST_SKIP() << "this allocator does not reuse the advised block at once";
  }
  // A table made next is carved from the advised block.
  void* table = std::malloc(kAdvised);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(markedForHugePages(static_cast<char*>(table) + kAdvised / 2));
  std::free(table);
}

}  // namespace
