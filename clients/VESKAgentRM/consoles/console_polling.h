// The firmware polling of the console slots as the class control point holds
// it: the slot source a step reads, the polling scheduler, the interval, and
// the step it has scheduled; the class action "SetRTASPollingInterval".
// Thread-safety: a step runs on the scheduler's thread; the interval and the
// scheduled step each under their own leaf mutex, neither held while the
// other is taken.
#ifndef VESK_CONSOLE_POLLING_H
#define VESK_CONSOLE_POLLING_H

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "ManagementServer.h"
#include "qv_mutex.h"
#include "slot_source.h"

namespace tessel_rmf {
class RMSchedule;
}

class ConsolePolling {
 public:
  // REQUIRES: rccp outlives this object.
  explicit ConsolePolling(ManagementServerRccp& rccp);
  // First waits for a step that runs and drops the pending one, so no step
  // sees the slot source or the class control point go.
  ~ConsolePolling();
  ConsolePolling(const ConsolePolling&) = delete;
  ConsolePolling& operator=(const ConsolePolling&) = delete;

  // Start-up: source becomes the slot source, the interval the default;
  // when hasSlots, the first step runs firstDelay seconds from now.
  void start(std::unique_ptr<SlotSource> source, bool hasSlots, int firstDelay);

  // One polling step (arg: this object), as the scheduler runs it.
  static void _RTASCallBack(void* arg);
  // Makes the next polling step run now on the schedule thread, in place
  // of the one scheduled (refreshConfig, SIGHUP to the daemon); the step
  // schedules the one after it as usual.
  void _pollNow() EXCLUDES(_callback_mutex);
  // Schedules the next polling step _RTASPollingInterval seconds from now,
  // replacing a step already scheduled; nothing when the interval is below 1.
  void _scheduleNextPoll() EXCLUDES(_callback_mutex, _RTASPollingInterval_mutex);
  // As _scheduleNextPoll, interval seconds from now.
  void _schedulePollIn(int interval) EXCLUDES(_callback_mutex);
  // A negative interval or the one in force changes nothing; otherwise it is
  // stored, the scheduled step removed and the next one scheduled (none for 0).
  void _setRTASPollingInterval(int interval) EXCLUDES(_callback_mutex, _RTASPollingInterval_mutex);
  // Seconds between polling steps (0: polling off).
  int getRTASPollingInterval() EXCLUDES(_RTASPollingInterval_mutex);
  // Whether the machine has firmware console slots.
  bool machineSupportsRTAS() const { return _machine_supports_RTAS; }
  // The scheduler's handle of the next polling step, or null when none is
  // scheduled.
  void* scheduledPoll() EXCLUDES(_callback_mutex);
  // Puts source in the place of the slot source the polling step reads (the
  // firmware reader from start-up on); call while no polling step runs.
  void replaceSlotSource(std::unique_ptr<SlotSource> source);
  // The body of class action 1 "SetRTASPollingInterval": adds its result
  // (the interval in force) or its error (98310), does not complete.
  void _SetRTASPollingInterval_Action(tessel_rmf2v::RMActionResponse* response, qv_structured_data* input);

 private:
  // Passes 1 to 4 of a polling step over the slot strings; current holds the
  // console resources and keeps those that did not answer.
  void _pollSlots(const std::list<std::string>& slots, RcpMap& current);

  ManagementServerRccp& _rccp;
  std::unique_ptr<SlotSource> RTAS;  // the slots a polling step reads, when built
  std::atomic<bool> _machine_supports_RTAS{false};
  qv::Mutex _RTASPollingInterval_mutex;
  int _RTASPollingInterval GUARDED_BY(_RTASPollingInterval_mutex) = 300;
  qv::Mutex _callback_mutex;
  void* _callback GUARDED_BY(_callback_mutex) = nullptr;  // the scheduled polling step
  std::unique_ptr<tessel_rmf::RMSchedule> _scheduler;     // firmware polls
};

#endif  // VESK_CONSOLE_POLLING_H
