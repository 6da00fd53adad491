#include "heap_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

bool adviseHugeHeapPages(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  // Only whole 2 MB pages inside the block: the advice applies to whole
  // pages, and those around the block may belong to others.
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  const bool advised =
      last > first &&
      madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
  std::free(block);
  return advised;
}
