#include "arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ArenaTest, PiecesNeverMoveAndHoldWhatWasWritten) {
  Arena arena(1024);
  std::vector<std::pair<char*, std::string>> pieces;
  // Small pieces share blocks; large ones (over a quarter of a block) get
  // their own, in between, without moving anything.
  for (size_t size : {0, 1, 7, 255, 256, 257, 1000, 5000, 3, 200, 100000}) {
    const std::string text(size, static_cast<char>('a' + size % 26));
    char* piece = arena.allocate(size);
    if (size > 0) std::memcpy(piece, text.data(), size);
    pieces.push_back({piece, text});
  }
  for (const auto& [piece, text] : pieces) {
    EXPECT_EQ(std::string(piece, text.size()), text);
  }
  EXPECT_GE(arena.bytes(), 100000u + 5000 + 1000 + 257);
  arena.clear();
  EXPECT_EQ(arena.bytes(), 0u);
}

}  // namespace
