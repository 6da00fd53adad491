// Replays the fuzzer's seed corpus as ordinary test cases.
#include <gtest/gtest.h>

#include <filesystem>

#include "merge_check.h"
#include "tool_runner.h"

namespace {

// Each file under fuzz/corpus in the source tree is fed to checkMerge(); an empty string means the
// merge agreed with the reference.
TEST(FuzzCorpusTest, EverySeedMergesLikeTheReference) {
  const std::filesystem::path corpus =
      std::filesystem::path(LINEMERGE_SOURCE_DIR) / "fuzz" / "corpus";
  int seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = readFile(file.path().string());
    EXPECT_EQ(checkMerge(reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size()),
              "")
        << file.path();
    ++seeds;
  }
  // Catches a missing or empty corpus directory, where the loop would otherwise pass without
  // checking anything.
  EXPECT_GT(seeds, 0) << "no seeds in " << corpus;
}

}  // namespace
