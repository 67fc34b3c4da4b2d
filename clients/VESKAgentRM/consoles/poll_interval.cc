// The polling interval and the scheduling of the next polling step, and the
// class action "SetRTASPollingInterval" that changes the interval.
// Thread-safety: the interval and the scheduled step each under their own
// leaf mutex; neither is held while the other is taken.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "console_polling.h"
#include "rmf/RMResponses.h"
#include "rmf/RMSchedule.h"

void ConsolePolling::_scheduleNextPoll() { _schedulePollIn(getRTASPollingInterval()); }

void ConsolePolling::_schedulePollIn(int interval) {
  if (interval < 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "%s called, but polling is set to %d seconds, so not scheduling next poll",
                      "_scheduleNextPoll", interval);
    return;
  }
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called, scheduling next poll in %d seconds", "_scheduleNextPoll", interval);
  struct timespec when;
  getCurrentTime(&when);
  when.tv_sec += interval;
  qv::MutexLock hold(_callback_mutex);
  if (_scheduler != nullptr) {
    if (_callback != nullptr) {
      _scheduler->removeOperation(_callback);
      _callback = nullptr;
    }
    _callback = _scheduler->addOperation("_RTASCallBack", _RTASCallBack, this, when);
  }
}

void ConsolePolling::_pollNow() {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called, running the next poll now", "_pollNow");
  struct timespec when;
  getCurrentTime(&when);
  qv::MutexLock hold(_callback_mutex);
  if (_scheduler != nullptr) {
    if (_callback != nullptr) _scheduler->removeOperation(_callback);
    _callback = _scheduler->addOperation("_RTASCallBack", _RTASCallBack, this, when);
  }
}

void ConsolePolling::_setRTASPollingInterval(int interval) {
  {
    qv::MutexLock hold(_RTASPollingInterval_mutex);
    if (interval < 0 || interval == _RTASPollingInterval) return;
    _RTASPollingInterval = interval;
  }
  {
    qv::MutexLock hold(_callback_mutex);
    if (_callback != nullptr && _scheduler != nullptr) {
      _scheduler->removeOperation(_callback);
      _callback = nullptr;
    }
  }
  _scheduleNextPoll();
}

int ConsolePolling::getRTASPollingInterval() {
  qv::MutexLock hold(_RTASPollingInterval_mutex);
  return _RTASPollingInterval;
}

void* ConsolePolling::scheduledPoll() {
  qv::MutexLock hold(_callback_mutex);
  return _callback;
}

void ConsolePolling::_SetRTASPollingInterval_Action(tessel_rmf2v::RMActionResponse* response,
                                                    qv_structured_data* input) {
  const int count = input ? static_cast<int>(input->element_count) : 0;
  const int type = count == 1 ? static_cast<int>(input->elements[0].data_type) : -1;
  bool bad = count != 1 || type != QV_UINT32;
  if (bad) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Wrong number (%d) or type (%d) of parms sent to %s", count, type,
                      "_SetRTASPollingInterval_Action");
  } else {
    const int seconds = static_cast<int>(input->elements[0].value.val_uint32);
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "passed %d seconds as the new polling interval", seconds);
    if (seconds < 0 || !_machine_supports_RTAS) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Invalid value %d passed, ignoring", seconds);
      bad = true;
    } else if (seconds == 0 || seconds >= 5) {
      _setRTASPollingInterval(seconds);
    }
  }
  if (bad) {
    cu_error_t* err = pkg_error(98310, kMsgBadActionInput, "_SetRTASPollingInterval_Action", nullptr,
                                "SetRTASPollingInterval");
    response->addError(1, err);
    cu_rel_error(err);
    return;
  }
  sdArray10 out;
  out.element_count = 1;
  out.elements[0].data_type = QV_INT32;
  out.elements[0].value.val_int32 = getRTASPollingInterval();
  response->addResult(reinterpret_cast<qv_structured_data*>(&out));
}
