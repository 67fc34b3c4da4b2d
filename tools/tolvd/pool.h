// A fixed pool of worker threads that run posted tasks in order of posting,
// so that tolvd's threads do not grow with its sessions.
// Thread-safety: post() and stop() may be called from any thread (also from
// a task); the pool locks itself (a leaf lock).
#ifndef QV_TOLVD_POOL_H
#define QV_TOLVD_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "qv_mutex.h"

namespace tolvd {

class WorkerPool {
 public:
  // Starts threads workers (at least one).
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker; after stop(), tasks are dropped.
  void post(std::function<void()> task) EXCLUDES(mutex_);
  // Runs the tasks already posted, then ends the threads and waits for them
  // (except the calling thread when it is one of them).
  void stop() EXCLUDES(mutex_);
  size_t size() const { return size_; }

 private:
  void run() EXCLUDES(mutex_);

  const size_t size_;
  qv::Mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolvd

#endif  // QV_TOLVD_POOL_H
