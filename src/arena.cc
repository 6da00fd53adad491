/*
 * Hands out pieces by moving a pointer through shared blocks, gives large requests a block of
 * their own, and frees every block at once on clear.
 */
#include "arena.h"

char* Arena::allocate(size_t size) {
  if (size > blockBytes_ / 4) {
    blocks_.emplace_back(new char[size == 0 ? 1 : size]);
    bytes_ += size;
    return blocks_.back().get();
  }
  // A new shared block leaves the old block's remaining bytes unused.
  if (size > left_) {
    blocks_.emplace_back(new char[blockBytes_]);
    bytes_ += blockBytes_;
    free_ = blocks_.back().get();
    left_ = blockBytes_;
  }
  char* piece = free_;
  free_ += size;
  left_ -= size;
  return piece;
}

void Arena::clear() {
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
  bytes_ = 0;
}
