// Deadlines of requests that wait without a thread: each has a time and a
// function run once at that time unless it is cancelled first. One thread,
// started with the first deadline, sleeps until the earliest one.
// Thread-safety: add() and cancel() may be called from any thread; the
// functions run on the deadline thread, without the lock (a leaf lock).
#ifndef QV_TOLVD_DEADLINES_H
#define QV_TOLVD_DEADLINES_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "qv_mutex.h"

namespace tolvd {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;
  Deadlines() = default;
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Runs expire at when (at once when it is past); returns an id for cancel.
  // After stop(), expire never runs and 0 is returned.
  uint64_t add(Clock::time_point when, std::function<void()> expire) EXCLUDES(mutex_);
  // Forgets the deadline id (no effect once it ran or for 0).
  void cancel(uint64_t id) EXCLUDES(mutex_);
  // Ends the thread; deadlines still waiting never run.
  void stop() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);

  using Key = std::pair<Clock::time_point, uint64_t>;
  qv::Mutex mutex_;
  std::condition_variable cv_;
  std::map<Key, std::function<void()>> due_ GUARDED_BY(mutex_);
  std::unordered_map<uint64_t, Clock::time_point> when_ GUARDED_BY(mutex_);
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace tolvd

#endif  // QV_TOLVD_DEADLINES_H
