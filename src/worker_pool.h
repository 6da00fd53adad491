#ifndef LINEMERGE_WORKER_POOL_H_
#define LINEMERGE_WORKER_POOL_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The CPUs this process may run on (its affinity mask), at least 1.
int usableCpuCount();

// Runs the parts of one job at a time on several threads: the caller's and
// up to `threads - 1` helper threads that live as long as the pool.
//
// Jobs come in quick succession (a round of the append file is one), so an
// idle helper spins for a moment before it sleeps, and a job's caller spins
// for its last parts before it sleeps: waking a thread can take longer than
// a part.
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
  // Takes and does parts of job `job` until none is left, or another job
  // has begun.
  void doParts(uint32_t job);

  std::vector<pthread_t> helpers_;
  // The current job: its number in the high half of ticket_ and the next
  // part to take in the low half, so that a part is taken only of the job
  // it belongs to. work_ and parts_ are written before ticket_.
  std::atomic<const std::function<void(int)>*> work_{nullptr};
  std::atomic<int> parts_{0};
  std::atomic<uint64_t> ticket_{0};
  std::atomic<int> partsDone_{0};
  std::atomic<bool> outOfMemory_{false};
  std::atomic<bool> stopping_{false};
  // Sleeping helpers wait for a job on jobReady_, a sleeping owner for the
  // end of its job on jobDone_; both under mutex_.
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  std::atomic<int> sleepers_{0};
  bool ownerSleeping_ = false;  // Guarded by mutex_.
};

#endif  // LINEMERGE_WORKER_POOL_H_
