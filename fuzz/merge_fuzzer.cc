// libFuzzer entry: the fast merge must agree with the reference merge on
// every input (see merge_check.h for how the bytes are read).
#include <cstdio>

#include "merge_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string mismatch = checkMerge(data, size);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    __builtin_trap();
  }
  return 0;
}
