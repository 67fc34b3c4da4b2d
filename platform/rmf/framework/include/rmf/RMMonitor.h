// Samples counter and quantity attributes of a class at their reporting
// intervals and reports them through the class control point's
// reportDynAttributeValues with no response (that is, as notifications).
// Thread-safety: every member may be called from any thread.
#ifndef RMF_RMMONITOR_H
#define RMF_RMMONITOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rmf/RMTypes.h"

namespace tessel_rmf {

class RMSchedule;

class RMMonitor {
 public:
  // REQUIRES: rccp outlives the monitor.
  explicit RMMonitor(tessel_rmf2v::RMRccp* rccp);
  ~RMMonitor();
  RMMonitor(const RMMonitor&) = delete;
  RMMonitor& operator=(const RMMonitor&) = delete;

  // Starts (or re-times) sampling of a class attribute every intervalSeconds
  // (at least 1). Throws tessel_base::CException for a negative identifier.
  void startSampling(int32_t attributeId, uint32_t intervalSeconds);
  // Stops sampling; harmless when not sampled.
  void stopSampling(int32_t attributeId);
  bool isSampling(int32_t attributeId);

 private:
  struct Sample;
  static void tick(void* arg);
  void schedule(Sample* s);

  tessel_rmf2v::RMRccp* _rccp;
  std::mutex _mutex;                    // guards _samples, _all and each Sample's fields
  std::map<int32_t, Sample*> _samples;  // active samples by attribute
  // every Sample ever made; freed only by the destructor, after the
  // schedule has stopped, so a running tick never sees a freed one
  std::vector<std::unique_ptr<Sample>> _all;
  std::unique_ptr<RMSchedule> _schedule;
};

}  // namespace tessel_rmf

#endif  // RMF_RMMONITOR_H
