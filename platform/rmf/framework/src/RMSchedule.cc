// One timer thread per schedule; operations run outside the lock so that
// they may add or remove operations themselves. The thread sleeps until the
// earliest due operation, or until woken by add/stop when none is pending:
// an idle schedule never wakes.
#include "rmf/RMSchedule.h"

#include <chrono>
#include <cstdint>

#include "internal.h"

namespace tessel_rmf {

namespace {
int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
// A wall-clock time in ns since the epoch; times past the year 2262 are
// held at the largest value (pending, in effect never due) instead of
// overflowing.
int64_t toNs(const struct timespec& t) {
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000LL - 1;
  constexpr int64_t kMinSec = INT64_MIN / 1000000000LL + 1;
  int64_t sec = static_cast<int64_t>(t.tv_sec);
  if (sec > kMaxSec) return INT64_MAX;
  if (sec < kMinSec) return INT64_MIN;
  return sec * 1000000000LL + t.tv_nsec;
}
// Due times are wall-clock times. A wait until a system_clock time point is
// an absolute CLOCK_REALTIME wait, so setting the clock moves the wake-up
// with it and no periodic re-check is needed.
std::chrono::system_clock::time_point wallTime(int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}
}  // namespace

RMSchedule::RMSchedule() {
  _thread = std::thread([this] { run(); });
}

RMSchedule::~RMSchedule() {
  {
    std::lock_guard<std::mutex> g(_mutex);
    _stopping = true;
    _pending.clear();
    _whenById.clear();
  }
  _cv.notify_all();
  if (_thread.joinable()) _thread.join();
}

void* RMSchedule::addOperation(const char* name, Operation fn, void* arg, const struct timespec& when) {
  if (fn == nullptr) return nullptr;
  int64_t at = toNs(when);
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(_mutex);
    id = _nextId++;
    _pending.emplace(std::make_pair(at, id), Entry{name ? name : "", fn, arg});
    _whenById[id] = at;
  }
  if (RMF_TRACE_INFO(2))
    rmfTrace()->recordf(1, "RMSchedule: added operation %s as %llu", name ? name : "",
                        (unsigned long long)id);
  _cv.notify_all();
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

int RMSchedule::removeOperation(void* handle) {
  uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  bool wasFirst;
  {
    std::lock_guard<std::mutex> g(_mutex);
    auto it = _whenById.find(id);
    if (it == _whenById.end()) return 0;
    auto key = std::make_pair(it->second, id);
    wasFirst = _pending.begin()->first == key;
    _pending.erase(key);
    _whenById.erase(it);
  }
  // the timer thread sleeps until the earliest time: give it the new one
  if (wasFirst) _cv.notify_all();
  return 1;
}

size_t RMSchedule::pendingCount() {
  std::lock_guard<std::mutex> g(_mutex);
  return _pending.size();
}

void RMSchedule::run() {
  std::unique_lock<std::mutex> lk(_mutex);
  while (!_stopping) {
    if (_pending.empty()) {
      _cv.wait(lk);  // addOperation and the destructor notify
      continue;
    }
    auto first = _pending.begin();
    int64_t due = first->first.first;
    if (due > nowNs()) {
      // woken early by an earlier addition, a removal or the stop
      _cv.wait_until(lk, wallTime(due));
      continue;
    }
    Entry e = first->second;
    _whenById.erase(first->first.second);
    _pending.erase(first);
    lk.unlock();
    if (RMF_TRACE_INFO(2)) rmfTrace()->recordf(1, "RMSchedule: running operation %s", e.name.c_str());
    try {
      e.fn(e.arg);
    } catch (const std::exception& ex) {
      if (RMF_TRACE_ERRORS())
        rmfTrace()->recordf(0, "RMSchedule: operation %s threw [%s]", e.name.c_str(), ex.what());
    } catch (...) {
      if (RMF_TRACE_ERRORS()) rmfTrace()->recordf(0, "RMSchedule: operation %s threw", e.name.c_str());
    }
    lk.lock();
  }
}

}  // namespace tessel_rmf
