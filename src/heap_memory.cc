#include "heap_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The heap is trimmed only when this much at its top is free: more than
// the merge ever holds, with what reserveHugePageHeap() adds.
constexpr size_t kTrimBytes = 256 << 20;
// What the heap grows by beyond each request that makes it grow (glibc's
// default).
constexpr size_t kTopPadBytes = 128 << 10;
constexpr uintptr_t kHugePageBytes = 2 << 20;
constexpr uintptr_t kPageBytes = 4096;

}  // namespace

void configureHeap() {
  // The merge frees its large tables after each pass and makes them again
  // for the next. They stay in the heap, so that the next pass reuses their
  // pages instead of faulting in fresh ones (about 2 us a page on a VM;
  // half the system time of a run of six passes). With one heap for all
  // threads, freed memory is reused wherever it is needed, so the peak
  // memory stays about what the merge holds: 1 to 10 MB more than when
  // every table went back at once, measured on every benchmark workload.
  mallopt(M_MMAP_THRESHOLD, kMappedApartBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimBytes);
  mallopt(M_TOP_PAD, kTopPadBytes);
  mallopt(M_ARENA_MAX, 1);
}

bool releaseFreeHeapPages(size_t residentBytes) {
  // statm: the sizes in pages of the whole process and of what is resident.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long long total = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &total, &resident);
  std::fclose(statm);
  if (read != 2 || resident * kPageBytes <= residentBytes) return false;
  malloc_trim(0);
  return true;
}

bool reserveHugePageHeap(size_t bytes) {
  // A block one page larger than the free space at the top of the heap
  // makes the heap grow, by `bytes` more than the block needs while that
  // much is asked as padding. Freed at once, it joins the free space at
  // the top, which later allocations are cut from. Only the headers of the
  // block and of the top are written, both at the start, so the part added
  // is untouched. The block is kept in a volatile, so that the compiler
  // cannot drop an allocation that nothing reads.
  const size_t freeAtTop = mallinfo2().keepcost;
  if (freeAtTop >= bytes) return false;
  char* const before = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
  void* volatile block = std::malloc(freeAtTop + kPageBytes);
  mallopt(M_TOP_PAD, kTopPadBytes);
  char* const after = static_cast<char*>(sbrk(0));
  std::free(block);
  // Only what was added after the new top's header is advised: the heap
  // before it holds pages in use.
  char* const untouched = before + 2 * kPageBytes;
  const uintptr_t pastHugePage =
      reinterpret_cast<uintptr_t>(untouched) % kHugePageBytes;
  char* const from =
      untouched + (pastHugePage == 0 ? 0 : kHugePageBytes - pastHugePage);
  char* const to = after - reinterpret_cast<uintptr_t>(after) % kPageBytes;
  return to > from &&
         madvise(from, static_cast<size_t>(to - from), MADV_HUGEPAGE) == 0;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    bytes_ = std::exchange(other.bytes_, nullptr);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
  }
  return *this;
}

void ByteBuffer::reset() {
  if (mappedBytes_ > 0) {
    munmap(bytes_, mappedBytes_);
  } else {
    std::free(bytes_);
  }
  bytes_ = nullptr;
  mappedBytes_ = 0;
}

bool ByteBuffer::resize(size_t capacity, size_t keep) {
  assert(keep <= capacity);
  if (mappedBytes_ > 0 && capacity >= kMappedApartBytes) {
    void* moved = mremap(bytes_, mappedBytes_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    bytes_ = static_cast<char*>(moved);
    mappedBytes_ = capacity;
    return true;
  }
  char* made = nullptr;
  if (capacity >= kMappedApartBytes) {
    void* mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    made = static_cast<char*>(mapped);
  } else if (mappedBytes_ == 0 && keep > 0) {
    made = static_cast<char*>(std::realloc(bytes_, capacity));
    if (made == nullptr) return false;
    bytes_ = made;
    return true;
  } else {
    made = static_cast<char*>(std::malloc(std::max<size_t>(capacity, 1)));
    if (made == nullptr) return false;
  }
  if (keep > 0) std::memcpy(made, bytes_, keep);
  reset();
  bytes_ = made;
  mappedBytes_ = capacity >= kMappedApartBytes ? capacity : 0;
  return true;
}
