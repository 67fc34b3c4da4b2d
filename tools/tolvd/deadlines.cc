// The deadline thread: sleeps until the earliest deadline (or a new earlier
// one), runs what is due without the lock, and ends at stop().
// Thread-safety: see deadlines.h.
#include "deadlines.h"

#include <vector>

namespace tolvd {

Deadlines::~Deadlines() { stop(); }

uint64_t Deadlines::add(Clock::time_point when, std::function<void()> expire) {
  bool earliest;
  uint64_t id;
  {
    qv::MutexLock lock(mutex_);
    if (stopping_) return 0;
    id = next_id_++;
    earliest = due_.empty() || when < due_.begin()->first.first;
    due_.emplace(Key{when, id}, std::move(expire));
    when_.emplace(id, when);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  if (earliest) cv_.notify_one();
  return id;
}

void Deadlines::cancel(uint64_t id) {
  qv::MutexLock lock(mutex_);
  auto w = when_.find(id);
  if (w == when_.end()) return;
  due_.erase(Key{w->second, id});
  when_.erase(w);
}

void Deadlines::stop() {
  std::thread t;
  {
    qv::MutexLock lock(mutex_);
    stopping_ = true;
    due_.clear();
    when_.clear();
    t.swap(thread_);
  }
  cv_.notify_one();
  if (t.joinable()) t.join();
}

void Deadlines::run() {
  for (;;) {
    std::vector<std::function<void()>> fire;
    {
      qv::UniqueMutexLock lock(mutex_);
      if (stopping_) return;
      if (due_.empty()) {
        lock.wait(cv_);
        continue;
      }
      const auto now = Clock::now();
      while (!due_.empty() && due_.begin()->first.first <= now) {
        auto first = due_.begin();
        when_.erase(first->first.second);
        fire.push_back(std::move(first->second));
        due_.erase(first);
      }
      if (fire.empty()) {
        const auto next = due_.begin()->first.first;
        // Woken early by stop() or a deadline earlier than next.
        lock.waitUntil(cv_, next, [&]() REQUIRES(mutex_) {
          return stopping_ || due_.empty() || due_.begin()->first.first < next;
        });
        continue;
      }
    }
    for (auto& f : fire) f();
  }
}

}  // namespace tolvd
