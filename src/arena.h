#ifndef LINEMERGE_ARENA_H_
#define LINEMERGE_ARENA_H_

#include <cstddef>
#include <memory>
#include <vector>

// Memory handed out in pieces from blocks, all given back at once: many
// small pieces cost one allocation per block, and a piece never moves.
//
// Threads: one thread at a time.
class Arena {
 public:
  explicit Arena(size_t blockBytes) : blockBytes_(blockBytes) {}

  // `size` bytes that stay where they are until clear(). A piece larger
  // than a quarter of a block gets a block of its own, so that little is
  // left unused. Throws std::bad_alloc when memory runs out.
  char* allocate(size_t size);
  // The memory the blocks take.
  size_t bytes() const { return bytes_; }
  void clear();

 private:
  size_t blockBytes_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // In the last shared block.
  size_t left_ = 0;       // Bytes at free_.
  size_t bytes_ = 0;
};

#endif  // LINEMERGE_ARENA_H_
