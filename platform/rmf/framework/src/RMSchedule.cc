// One timer thread per schedule; operations run outside the lock so that
// they may add or remove operations themselves.
#include "rmf/RMSchedule.h"

#include <chrono>

#include "internal.h"

namespace tessel_rmf {

namespace {
int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
// The longest single wait: the wall clock may be set while we wait.
constexpr int64_t kMaxWaitNs = 1000000000LL;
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
  int64_t at = static_cast<int64_t>(when.tv_sec) * 1000000000LL + when.tv_nsec;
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
  std::lock_guard<std::mutex> g(_mutex);
  auto it = _whenById.find(id);
  if (it == _whenById.end()) return 0;
  _pending.erase(std::make_pair(it->second, id));
  _whenById.erase(it);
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
      _cv.wait_for(lk, std::chrono::nanoseconds(kMaxWaitNs));
      continue;
    }
    auto first = _pending.begin();
    int64_t wait = first->first.first - nowNs();
    if (wait > 0) {
      _cv.wait_for(lk, std::chrono::nanoseconds(wait < kMaxWaitNs ? wait : kMaxWaitNs));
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
