#ifndef LINEMERGE_HEAP_MEMORY_H_
#define LINEMERGE_HEAP_MEMORY_H_

#include <cstddef>

// How the process's heap is set up for the merge's large tables.
//
// Threads: configureHeap() runs once, at the start of main, before any
// other thread. releaseFreeHeapPages() may run on any thread, with any
// other allocation.

// Blocks larger than any table: those the heap maps apart, once
// configureHeap() ran, when its top has no room for them, and the size from
// which a ByteBuffer is mapped apart always.
constexpr size_t kMappedApartBytes = 64 << 20;

// Keeps the memory the merge frees in one heap for all threads, neither
// unmapped nor trimmed (but by releaseFreeHeapPages(), near the limit), so
// that it is reused instead of faulted in again.
// Only blocks of kMappedApartBytes or more may be mapped apart, and go back
// when freed.
void configureHeap();

// Gives the pages of the heap's free memory back to the system when the
// process holds more than `residentBytes` in memory, so that free memory
// which the next large tables do not fit in does not stay resident while
// the heap grows past it. Returns whether the process held more (the
// allocator may then have had nothing to give back). Cost: reading the
// process's size; when it gives pages back, a walk of the free memory, and
// page faults when it is used again (MANY2M took a tenth longer when it
// gave them back before every pass).
bool releaseFreeHeapPages(size_t residentBytes);

// A buffer of bytes that may grow as long as a line: from
// kMappedApartBytes on, it is a mapping of its own, which grows by moving
// its pages instead of copying them, and goes back to the system when
// freed, not into the heap. A buffer that grew in the heap left its old
// copies there, free but resident: 57 MB more for a line of 150 MB.
// Threads: one thread at a time; a buffer may move between threads.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() { reset(); }

  char* get() const { return bytes_; }
  // Frees the bytes; the buffer is then empty, with no room.
  void reset();
  // Makes room for `capacity` bytes, of which the first `keep` (at most the
  // room there was) stay. Returns false, the buffer unchanged, when memory
  // runs out. Cost: a copy of `keep` bytes, but none when the buffer was
  // mapped apart and still is.
  bool resize(size_t capacity, size_t keep);

 private:
  char* bytes_ = nullptr;
  size_t mappedBytes_ = 0;  // The mapping's length; 0 in the heap.
};

#endif  // LINEMERGE_HEAP_MEMORY_H_
