// Sampling of counter and quantity attributes on one schedule.
#include "rmf/RMMonitor.h"

#include <time.h>

#include "rmf/RMExceptions.h"
#include "rmf/RMRccp.h"
#include "rmf/RMSchedule.h"

namespace tessel_rmf {

// Samples attributes periodically by chaining one-shot timed operations: each tick books the next
// one, then asks the class control point to report the attribute. _mutex guards the map of current
// samples and their active flags. A stopped Sample leaves _samples but stays in _all, because a
// tick that has already started may still hold its pointer.
struct RMMonitor::Sample {
  RMMonitor* monitor;
  int32_t id;
  uint32_t interval;
  void* handle;
  bool active;
};

RMMonitor::RMMonitor(tessel_rmf2v::RMRccp* rccp) : _rccp(rccp), _schedule(new RMSchedule) {}

RMMonitor::~RMMonitor() {
  _schedule.reset();  // no tick runs after this
}

// Call with _mutex held: this writes handle, which stopSampling reads under that lock.
void RMMonitor::schedule(Sample* s) {
  struct timespec when;
  clock_gettime(CLOCK_REALTIME, &when);
  when.tv_sec += s->interval;
  s->handle = _schedule->addOperation("RMMonitor::tick", &RMMonitor::tick, s, when);
}

void RMMonitor::tick(void* arg) {
  auto* s = static_cast<Sample*>(arg);
  RMMonitor* m = s->monitor;
  int32_t id;
  {
    std::lock_guard<std::mutex> g(m->_mutex);
    if (!s->active) return;  // stopped meanwhile
    id = s->id;
    m->schedule(s);
  }
  int ids[1] = {id};
  // Runs without _mutex, so a report may itself start or stop sampling without deadlocking.
  m->_rccp->reportDynAttributeValues(ids, 1, nullptr);
}

void RMMonitor::startSampling(int32_t attributeId, uint32_t intervalSeconds) {
  if (attributeId < 0)
    throw tessel_base::CException("RMMonitor: invalid attribute identifier", RM_EINVALIDATTRID);
  std::lock_guard<std::mutex> g(_mutex);
  auto it = _samples.find(attributeId);
  if (it != _samples.end()) {
    it->second->active = false;
    _schedule->removeOperation(it->second->handle);
    _samples.erase(it);
  }
  // An interval of 0 becomes 1; otherwise each tick would be due again at once.
  _all.emplace_back(new Sample{this, attributeId, intervalSeconds < 1 ? 1 : intervalSeconds, nullptr, true});
  Sample* s = _all.back().get();
  schedule(s);
  _samples.emplace(attributeId, s);
}

void RMMonitor::stopSampling(int32_t attributeId) {
  std::lock_guard<std::mutex> g(_mutex);
  auto it = _samples.find(attributeId);
  if (it == _samples.end()) return;
  // removeOperation cannot cancel a tick that is already running; the cleared flag makes that tick
  // return before it books another.
  it->second->active = false;
  _schedule->removeOperation(it->second->handle);
  _samples.erase(it);
}

bool RMMonitor::isSampling(int32_t attributeId) {
  std::lock_guard<std::mutex> g(_mutex);
  return _samples.count(attributeId) != 0;
}

}  // namespace tessel_rmf
