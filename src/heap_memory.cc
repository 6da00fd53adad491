#include "heap_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The heap is trimmed only when this much at its top is free: more than
// the merge ever holds.
constexpr size_t kTrimBytes = 256 << 20;
constexpr uint64_t kPageBytes = 4096;

}  // namespace

void configureHeap() {
  // The merge frees its large tables after each pass and makes them again
  // for the next. They stay in the heap, so that the next pass reuses their
  // pages instead of faulting in fresh ones (about 2 us a page on a VM;
  // half the system time of a run of six passes). With one heap for all
  // threads, freed memory is reused wherever it is needed, so the peak
  // memory stays about what the merge holds: 1 to 10 MB more than when
  // every table went back at once, measured on every benchmark workload.
  // The heap is not asked for huge pages (2 MB): on a VM whose host takes
  // back the memory its guest leaves free, a huge page that the system had
  // left free for a second or more took 3 ms per MB to fault in, against
  // 0.45 for small pages, and a run started after a pause took up to a
  // third longer with them (MIXED 329 ms against 254, LONG 591 against 445,
  // medians of 6 runs each, 2 s apart); run after run, they saved nothing.
  mallopt(M_MMAP_THRESHOLD, kMappedApartBytes);
  mallopt(M_TRIM_THRESHOLD, kTrimBytes);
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
