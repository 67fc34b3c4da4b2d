// The worker pool: threads that take posted tasks and ready sockets until
// stopped, and more threads while every one waits for another process.
// Thread-safety: see pool.h.
#include "pool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tolvd {

namespace {
// The pool whose thread this is (null on other threads).
thread_local WorkerPool* tl_pool = nullptr;

// Announces n tasks (or the stop) to the workers waiting in the epoll set.
void signal(int fd, uint64_t n) {
  ssize_t w = write(fd, &n, sizeof(n));
  (void)w;  // a full counter already wakes every waiter
}
}  // namespace

WorkerPool::WorkerPool(size_t threads, InputHandler on_input)
    : size_(threads > 0 ? threads : 1), on_input_(std::move(on_input)) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  epoll_event ev{};
  ev.events = EPOLLIN;  // level-triggered: every announced task wakes a worker
  ev.data.u64 = 0;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  qv::MutexLock lock(mutex_);
  for (size_t i = 0; i < size_; ++i) addThread();
}

WorkerPool::~WorkerPool() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool WorkerPool::onWorker() const { return tl_pool == this; }

void WorkerPool::addThread() {
  ++live_;
  threads_.emplace_back([this] { run(); });
}

bool WorkerPool::post(std::function<void()> task) {
  bool announce = false;
  {
    qv::MutexLock lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    // A worker that is not idle looks at the tasks before it waits again.
    announce = idle_ > 0;
  }
  if (announce) signal(wake_fd_, 1);
  return true;
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    qv::MutexLock lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      // Enough announcements for every thread there can be.
      signal(wake_fd_, size_ + kMaxExtra + 1);
    }
  }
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
  // the tasks queued and the sockets ready meanwhile.
  if (!stopping_ && live_ - blocked_ == 0 && live_ < size_ + kMaxExtra) addThread();
}

void WorkerPool::leaveBlocking() {
  qv::MutexLock lock(mutex_);
  --blocked_;
}

uint64_t WorkerPool::waitForWork() {
  epoll_event ev{};
  const int n = epoll_wait(epoll_fd_, &ev, 1, -1);
  if (n != 1) return 0;
  if (ev.data.u64 != 0) return ev.data.u64;
  uint64_t one = 0;
  ssize_t r = read(wake_fd_, &one, sizeof(one));
  (void)r;  // another worker may have taken the announcement first
  return 0;
}

void WorkerPool::run() {
  tl_pool = this;
  for (;;) {
    std::function<void()> task;
    {
      qv::MutexLock lock(mutex_);
      if (tasks_.empty()) {
        if (stopping_) {
          --live_;
          return;
        }
        // A thread past the pool's size ends once the waits that added it
        // are over and it has nothing to do.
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
      } else {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
      tasks_run_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const uint64_t key = waitForWork();
    {
      qv::MutexLock lock(mutex_);
      --idle_;
    }
    if (key != 0 && on_input_) {
      on_input_(key);
      tasks_run_.fetch_add(1, std::memory_order_relaxed);  // a frame served counts as a task
    }
  }
}

}  // namespace tolvd
