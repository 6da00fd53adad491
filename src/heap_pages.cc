#include "heap_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

bool adviseHugeHeapPages(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  // Only whole 2 MB pages inside the block: the advice applies to whole
  // pages, and those around the block may belong to others.
  char* begin = static_cast<char*>(block);
  const size_t misalignment = reinterpret_cast<uintptr_t>(begin) % kHugePage;
  const size_t skipped = misalignment == 0 ? 0 : kHugePage - misalignment;
  const size_t advisedBytes =
      bytes > skipped ? (bytes - skipped) / kHugePage * kHugePage : 0;
  const bool advised =
      advisedBytes > 0 &&
      madvise(begin + skipped, advisedBytes, MADV_HUGEPAGE) == 0;
  std::free(block);
  return advised;
}
