// The worker pool: threads that take posted tasks until stopped.
// Thread-safety: see pool.h.
#include "pool.h"

namespace tolvd {

WorkerPool::WorkerPool(size_t threads) : size_(threads > 0 ? threads : 1) {
  for (size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> task) {
  {
    qv::MutexLock lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::stop() {
  {
    qv::MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      qv::UniqueMutexLock lock(mutex_);
      while (tasks_.empty() && !stopping_) lock.wait(cv_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tolvd
