/*
 * Memory-backed sources for tests: one streams its bytes forward, and the other reads at any
 * offset.
 */
#include "byte_stream.h"

#include <algorithm>
#include <cstring>

long MemorySource::read(char* buffer, size_t size, std::string*) {
  // pieceSize_ caps each read, so a test can feed the bytes in small pieces, as a pipe would.
  const size_t count = std::min({size, pieceSize_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return static_cast<long>(count);
}

long MemoryBytes::readAt(char* buffer, size_t size, uint64_t offset,
                         std::string*) {
  if (offset >= bytes_.size()) return 0;
  const size_t count = std::min<size_t>(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, count);
  return static_cast<long>(count);
}
