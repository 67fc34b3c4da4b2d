// The worker pool: threads that take posted tasks until stopped, and more
// threads while every one waits for another process.
// Thread-safety: see pool.h.
#include "pool.h"

namespace tolvd {

namespace {
// The pool whose thread this is (null on other threads).
thread_local WorkerPool* tl_pool = nullptr;
}  // namespace

WorkerPool::WorkerPool(size_t threads) : size_(threads > 0 ? threads : 1) {
  qv::MutexLock lock(mutex_);
  for (size_t i = 0; i < size_; ++i) addThread();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::addThread() {
  ++live_;
  threads_.emplace_back([this] { run(); });
}

bool WorkerPool::post(std::function<void()> task) {
  {
    qv::MutexLock lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    qv::MutexLock lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads added while the first ones are joined are joined too.
  for (;;) {
    {
      qv::MutexLock lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& t : threads)
      if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
          t.detach();
        else
          t.join();
      }
    threads.clear();
  }
}

WorkerPool::Blocking::Blocking() : pool_(tl_pool) {
  if (pool_ != nullptr) pool_->enterBlocking();
}

WorkerPool::Blocking::~Blocking() {
  if (pool_ != nullptr) pool_->leaveBlocking();
}

void WorkerPool::enterBlocking() {
  qv::MutexLock lock(mutex_);
  ++blocked_;
  // Every thread waits for another process or for work: one more takes
  // the tasks queued meanwhile.
  if (!stopping_ && live_ - blocked_ == 0 && live_ < size_ + kMaxExtra) addThread();
}

void WorkerPool::leaveBlocking() {
  qv::MutexLock lock(mutex_);
  --blocked_;
}

void WorkerPool::run() {
  tl_pool = this;
  for (;;) {
    std::function<void()> task;
    {
      qv::UniqueMutexLock lock(mutex_);
      // A thread past the pool's size ends once the waits that added it
      // are over and it has nothing to do.
      while (tasks_.empty() && !stopping_) {
        if (live_ - blocked_ > size_) {
          --live_;
          // Nobody joins it: it leaves the list and ends on its own.
          const auto self = std::this_thread::get_id();
          for (auto it = threads_.begin(); it != threads_.end(); ++it)
            if (it->get_id() == self) {
              it->detach();
              threads_.erase(it);
              break;
            }
          return;
        }
        ++idle_;
        lock.wait(cv_);
        --idle_;
      }
      if (tasks_.empty()) {
        --live_;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    tasks_run_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace tolvd
