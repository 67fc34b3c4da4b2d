// A pool of worker threads that run posted tasks in order of posting, so
// that tolvd's threads do not grow with its sessions. Idle workers wait in
// the pool's epoll set, so that a socket armed there wakes one of them
// directly (no hand-off from another thread): the pool's input handler runs
// on it with the key the socket was armed with. Client requests wait for a
// manager without a thread (Server::rmAwait); the few calls that still
// block a worker (ACL and subscription calls to a manager) mark the wait
// with Blocking: while every worker waits so, the pool adds a thread, up to
// a bound, and the extra threads end once the waits are over.
// Thread-safety: post() and stop() may be called from any thread (also from
// a task); the pool locks itself (a leaf lock).
#ifndef QV_TOLVD_POOL_H
#define QV_TOLVD_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "qv_mutex.h"

namespace tolvd {

class WorkerPool {
 public:
  // Runs on a worker when a socket armed in epollFd() with key (never 0)
  // is ready; sockets are armed EPOLLONESHOT, so one worker has it.
  using InputHandler = std::function<void(uint64_t key)>;
  // Starts threads workers (at least one); on_input may be empty when
  // nothing is armed in the pool's epoll set.
  explicit WorkerPool(size_t threads, InputHandler on_input = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker; after stop(), tasks are dropped (false).
  bool post(std::function<void()> task) EXCLUDES(mutex_);
  // Runs the tasks already posted, then ends the threads and waits for them
  // (except the calling thread when it is one of them).
  void stop() EXCLUDES(mutex_);
  size_t size() const { return size_; }
  // The epoll set whose ready sockets the workers serve (-1 when it could
  // not be made: nothing can be armed then). Owned by the pool.
  int epollFd() const { return epoll_fd_; }
  // True on this pool's own threads.
  bool onWorker() const;
  // Tasks and ready sockets served to their end so far.
  uint64_t tasksRun() const { return tasks_run_.load(std::memory_order_relaxed); }

  // Marks the calling task's wait for another process (no effect outside
  // a pool's thread).
  class Blocking {
   public:
    Blocking();
    ~Blocking();
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

   private:
    WorkerPool* pool_;
  };

 private:
  void run() EXCLUDES(mutex_);
  void enterBlocking() EXCLUDES(mutex_);
  void leaveBlocking() EXCLUDES(mutex_);
  void addThread() REQUIRES(mutex_);
  // Waits in the epoll set (without the lock): the key of a ready socket,
  // or 0 for an announced task (or none).
  uint64_t waitForWork() EXCLUDES(mutex_);

  static constexpr size_t kMaxExtra = 256;  // threads added for waits, at most
  const size_t size_;
  size_t live_ GUARDED_BY(mutex_) = 0;     // threads running run()
  size_t blocked_ GUARDED_BY(mutex_) = 0;  // of them, in a Blocking wait
  size_t idle_ GUARDED_BY(mutex_) = 0;     // of them, waiting for a task
  const InputHandler on_input_;
  // Posted tasks are announced through wake_fd_ (a semaphore eventfd in the
  // epoll set, key 0) to idle workers only: a busy one looks at tasks_
  // before it waits again.
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  qv::Mutex mutex_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> tasks_run_{0};
};

}  // namespace tolvd

#endif  // QV_TOLVD_POOL_H
