#include "byte_hash.h"

// The header only, inlined here: no library is needed at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

uint64_t hashBytes(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}
