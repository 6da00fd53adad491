#include "worker_pool.h"

#include <sched.h>

#include <cassert>
#include <new>

namespace {

// The helpers run short, flat loops; a small stack keeps a pool cheap in
// address space, which matters under a virtual memory limit.
constexpr size_t kHelperStack = 256 << 10;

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
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [&] { return stopping_ || job_ != seen; });
    if (stopping_) return;
    seen = job_;
    lock.unlock();
    doParts();
    lock.lock();
  }
}

void WorkerPool::doParts() {
  for (;;) {
    int part;
    const std::function<void(int)>* work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (nextPart_ >= parts_) return;
      part = nextPart_++;
      work = work_;
    }
    bool failed = false;
    try {
      (*work)(part);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outOfMemory_ = outOfMemory_ || failed;
    if (++partsDone_ == parts_) jobDone_.notify_all();
  }
}

bool WorkerPool::run(int parts, const std::function<void(int)>& work) {
  assert(parts >= 0);
  if (parts == 0) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    parts_ = parts;
    nextPart_ = 0;
    partsDone_ = 0;
    outOfMemory_ = false;
    ++job_;
  }
  if (parts > 1) jobReady_.notify_all();
  doParts();
  std::unique_lock<std::mutex> lock(mutex_);
  jobDone_.wait(lock, [&] { return partsDone_ == parts_; });
  work_ = nullptr;
  return !outOfMemory_;
}
