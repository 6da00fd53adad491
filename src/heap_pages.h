#ifndef LINEMERGE_HEAP_PAGES_H_
#define LINEMERGE_HEAP_PAGES_H_

#include <cstddef>

// Asks the kernel to back the heap's next `bytes` with 2 MB pages (Linux
// transparent huge pages, in their "madvise" mode), where a whole such page
// fits. The merge's large tables are looked up at random: with 4 KB pages
// most of those lookups also miss the TLB, and each page is faulted in on
// its own. It is only advice: the pages are not touched, and nothing
// changes where the kernel declines.
//
// The advice lasts because the heap keeps what is freed (main.cc's mallopt
// settings): a block of `bytes` is taken from the heap and freed at once,
// and the tables made later are carved from it.
//
// Returns whether the kernel took the advice. Cost: a few system calls.
// Threads: call before other threads allocate.
bool adviseHugeHeapPages(size_t bytes);

#endif  // LINEMERGE_HEAP_PAGES_H_
