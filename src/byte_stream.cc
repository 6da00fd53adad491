#include "byte_stream.h"

#include <algorithm>
#include <cstring>

long MemorySource::read(char* buffer, size_t size, std::string*) {
  const size_t count = std::min({size, pieceSize_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return static_cast<long>(count);
}
