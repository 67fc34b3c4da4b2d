// Entry points that start-up and the resource control point call in the
// distributed management-server table and the node refresh. Those
// subsystems replace this file; until then each entry traces that it was
// called and does nothing else, so start-up runs in its full order.
// Thread-safety: no state.
#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "rmf/RMResponses.h"

void ManagementServerRccp::_SetDTOLVTable2AllManagementServerResourcesCB(void* arg) {
  (void)arg;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called (table publication not built yet)",
                    "_SetDTOLVTable2AllManagementServerResourcesCB");
}

void ManagementServerRccp::_RefreshNodeInfo_Action(tessel_rmf2v::RMActionResponse* response,
                                                   qv_structured_data*) {
  // The node refresh comes with the resource definition; until then the
  // action answers an error rather than a silent success.
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called (node refresh not built yet)", "_RefreshNodeInfo_Action");
  cu_error_t* err = pkg_error(8, 38, "_RefreshNodeInfo_Action", nullptr);
  response->addError(0, err);
  cu_rel_error(err);
}
