/*
 * Checks that a WorkerPool runs each part exactly once per run, even when reused across runs and
 * thread counts, that a bad_alloc thrown by a part makes run return false without throwing, and
 * that usableCpuCount reports at least one CPU.
 */
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

TEST(WorkerPoolTest, RunsEveryPartOnceJobAfterJob) {
  for (int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    EXPECT_GE(pool.threads(), 1);
    // The pool may start fewer threads than requested, but never zero.
    EXPECT_LE(pool.threads(), threads);
    for (int parts : {0, 1, 3, 64}) {
      std::vector<std::atomic<int>> calls(static_cast<size_t>(parts));
      EXPECT_TRUE(pool.run(parts, [&](int part) { ++calls[part]; }));
      for (int part = 0; part < parts; ++part) {
        EXPECT_EQ(calls[part], 1) << threads << " threads, part " << part;
      }
    }
  }
}

TEST(WorkerPoolTest, OutOfMemoryInAPartIsReportedNotThrown) {
  WorkerPool pool(3);
  std::atomic<int> done{0};
  EXPECT_FALSE(pool.run(8, [&](int part) {
    if (part == 5) throw std::bad_alloc();
    ++done;
  }));
  // A run after the failed one must still succeed, so the pool stays usable.
  EXPECT_TRUE(pool.run(2, [&](int) { ++done; }));
}

TEST(WorkerPoolTest, UsesTheCpusTheProcessMayRunOn) {
  EXPECT_GE(usableCpuCount(), 1);
}

}  // namespace
