// Entry points that start-up and the resource control point call in the
// distributed management-server table and the firmware polling. Those
// subsystems replace this file; until then each entry traces that it was
// called and does nothing else, so start-up runs in its full order.
// Thread-safety: no state.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"

void ManagementServerRccp::_SetDTOLVTable2AllManagementServerResourcesCB(void* arg) {
  (void)arg;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called (table publication not built yet)",
                    "_SetDTOLVTable2AllManagementServerResourcesCB");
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
