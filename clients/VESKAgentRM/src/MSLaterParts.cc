// Entry points of the firmware polling and of the older console protocol
// (the console's "setACL"/"clearACL"), which come with console polling and
// replace this file. Until then polling entries trace that they were called,
// and the console-protocol calls fail with a clear trace, so a console
// define or undefine through that protocol ends with its error.
// Thread-safety: no state.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "rmf/RMResponses.h"

int ManagementServerRccp::_OXELDefine(MgmtSvrInfo*, const char*, const char*, qv_array*, uint64_t) {
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "%s called: the older console protocol (setACL) is not served by this build",
                    "_OXELDefine");
  return 1;
}

int ManagementServerRcp::OXELUndefine(uint64_t) {
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "%s called: the older console protocol (clearACL) is not served by this build",
                    "OXELUndefine");
  return 1;
}

void ManagementServerRccp::_RTASCallBack(void* arg) {
  (void)arg;
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called (firmware polling not built yet)", "_RTASCallBack");
}

void ManagementServerRccp::_scheduleNextPoll() {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called, interval %d (firmware polling not built yet)", "_scheduleNextPoll",
                    _RTASPollingInterval);
}

void ManagementServerRccp::_SetRTASPollingInterval_Action(tessel_rmf2v::RMActionResponse* response,
                                                          qv_structured_data*) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called (firmware polling not built yet)", "_SetRTASPollingInterval_Action");
  cu_error_t* err = pkg_error(8, 38, "_SetRTASPollingInterval_Action", nullptr);
  response->addError(1, err);
  cu_rel_error(err);
}
