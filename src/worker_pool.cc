#include "worker_pool.h"

#include <sched.h>

#include <cassert>
#include <chrono>
#include <new>

namespace {

// The helpers run short, flat loops; a small stack keeps a pool cheap in
// address space, which matters under a virtual memory limit.
constexpr size_t kHelperStack = 256 << 10;
// How long a thread spins for a job, or for the end of one, before it
// sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// A ticket's part while a job is being set up.
constexpr uint32_t kNoPartLeft = UINT32_MAX;

// Spins until done() or kSpinTime has passed; returns done().
template <typename Done>
bool spinUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 0;; ++i) {
    if (done()) return true;
    __builtin_ia32_pause();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() > deadline) {
      return done();
    }
  }
}

}  // namespace

int usableCpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? count : 1;
}

WorkerPool::WorkerPool(int threads) {
  pthread_attr_t attributes;
  if (threads < 2 || pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kHelperStack);
  helpers_.reserve(static_cast<size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) {
    pthread_t helper;
    if (pthread_create(&helper, &attributes, helperMain, this) != 0) break;
    helpers_.push_back(helper);
  }
  pthread_attr_destroy(&attributes);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
}

void* WorkerPool::helperMain(void* pool) {
  static_cast<WorkerPool*>(pool)->serveJobs();
  return nullptr;
}

void WorkerPool::serveJobs() {
  uint32_t seen = 0;
  for (;;) {
    auto ready = [&] {
      return stopping_.load(std::memory_order_acquire) ||
             static_cast<uint32_t>(ticket_.load(std::memory_order_acquire) >>
                                   32) != seen;
    };
    if (!spinUntil(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleepers_;
      jobReady_.wait(lock, ready);
      --sleepers_;
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = static_cast<uint32_t>(ticket_.load(std::memory_order_acquire) >> 32);
    doParts(seen);
  }
}

void WorkerPool::doParts(uint32_t job) {
  for (;;) {
    uint64_t ticket = ticket_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(ticket >> 32) != job) return;
    if (static_cast<uint32_t>(ticket) == kNoPartLeft) continue;
    const auto part = static_cast<int>(static_cast<uint32_t>(ticket));
    const int parts = parts_.load(std::memory_order_relaxed);
    const std::function<void(int)>* work =
        work_.load(std::memory_order_relaxed);
    if (part >= parts) return;
    // Taken only while the job is still this one: then work and parts are
    // its own, and it cannot end before this part is done.
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1,
                                       std::memory_order_acq_rel)) {
      continue;
    }
    try {
      (*work)(part);
    } catch (const std::bad_alloc&) {
      outOfMemory_.store(true, std::memory_order_relaxed);
    }
    if (partsDone_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ownerSleeping_) jobDone_.notify_all();
    }
  }
}

bool WorkerPool::run(int parts, const std::function<void(int)>& work) {
  assert(parts >= 0);
  if (parts == 0) return true;
  // The new job's number goes up first, with no part to take, so that no
  // thread still taking parts of the last job can take one with this job's
  // work; then the work, then the parts.
  const auto job =
      static_cast<uint32_t>(ticket_.load(std::memory_order_relaxed) >> 32) + 1;
  ticket_.store(uint64_t{job} << 32 | kNoPartLeft, std::memory_order_seq_cst);
  work_.store(&work, std::memory_order_relaxed);
  parts_.store(parts, std::memory_order_relaxed);
  partsDone_.store(0, std::memory_order_relaxed);
  outOfMemory_.store(false, std::memory_order_relaxed);
  ticket_.store(uint64_t{job} << 32, std::memory_order_release);
  if (parts > 1 && sleepers_.load(std::memory_order_acquire) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobReady_.notify_all();
  }
  doParts(job);
  auto done = [&] {
    return partsDone_.load(std::memory_order_acquire) == parts;
  };
  if (!spinUntil(done)) {
    std::unique_lock<std::mutex> lock(mutex_);
    ownerSleeping_ = true;
    jobDone_.wait(lock, done);
    ownerSleeping_ = false;
  }
  return !outOfMemory_.load(std::memory_order_relaxed);
}
