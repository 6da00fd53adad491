#ifndef LINEMERGE_WORKER_POOL_H_
#define LINEMERGE_WORKER_POOL_H_

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The CPUs this process may run on (its affinity mask), at least 1.
int usableCpuCount();

// Runs the parts of one job at a time on several threads: the caller's and
// up to `threads - 1` helper threads that live as long as the pool.
//
// Threads: run() is called by one thread at a time, the owner. The work it
// is given is called on all the pool's threads at once, each call with a
// part of its own; whatever the calls share they must only read, or guard.
// run() returns only when every call has returned, so what the calls wrote
// is then visible to the owner.
class WorkerPool {
 public:
  // A helper thread that cannot be started (no memory, a process limit) is
  // done without: the pool then runs on the threads it has, at worst on the
  // caller's alone. threads() tells how many it got.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that work on a job, the caller's included.
  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls work(part) once for every part in [0, parts), spread over the
  // threads, and returns when all calls are done. Returns false when a call
  // ran out of memory (threw std::bad_alloc); the job is then incomplete.
  bool run(int parts, const std::function<void(int)>& work);

 private:
  static void* helperMain(void* pool);
  void serveJobs();
  // Takes and does parts of the current job until none is left.
  void doParts();

  std::vector<pthread_t> helpers_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  // The current job; guarded by mutex_.
  const std::function<void(int)>* work_ = nullptr;
  int parts_ = 0;
  int nextPart_ = 0;
  int partsDone_ = 0;
  unsigned long job_ = 0;  // Counts jobs, so helpers see a new one.
  bool outOfMemory_ = false;
  bool stopping_ = false;
};

#endif  // LINEMERGE_WORKER_POOL_H_
