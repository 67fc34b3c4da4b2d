// Entry points of the older console protocol (the console's "setACL" and
// "clearACL"). Until that protocol is served the calls fail with a clear
// trace, so a console define or undefine through it ends with its error.
// Thread-safety: no state.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"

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
