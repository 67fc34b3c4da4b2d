// ManagementServerRcp::_SyncData_Action: a management server pushes
// identifier/value pairs to this node and gets the node's system
// information back.
// Thread-safety: a request thread; SyncAttributes writes the registry row.
#include <cstring>

#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_request.h"
#include "rmf/RMResponses.h"

namespace {

void syncDataError(tessel_rmf2v::RMActionResponse* response) {
  cu_error_t* err = nullptr;
  cu_pkg_error(&err, 8, nullptr, VESK_CATALOG, VESK_MSG_SET, kMsgBadActionInput,
               vesk_msg_text(kMsgBadActionInput), "SyncData");
  response->addError(0, err);
  cu_rel_error(err);
}

}  // namespace

void ManagementServerRcp::_SyncData_Action(tessel_rmf2v::RMActionResponse* response,
                                           qv_structured_data* input) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "_SyncData_Action");
  if (input == nullptr || input->element_count == 0) {
    syncDataError(response);
    return;
  }
  const qv_sd_element_t& version = input->elements[0];
  const int v = version.value.val_int32;
  if (v != 1) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Parameter version of %d not supported", v);
    syncDataError(response);
    return;
  }
  // the pairs after the version; an sdArray30 holds at most 30 of them
  sdArray30 pairs;
  std::memset(&pairs, 0, sizeof pairs);
  unsigned n = input->element_count - 1;
  if (n > 30) n = 30;
  for (unsigned i = 0; i < n; ++i) pairs.elements[i] = input->elements[i + 1];
  pairs.element_count = n;
  bool dtolv = false;
  const int rc = SyncAttributes(&pairs, n, true, dtolv);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "_SyncAttributes() returned %d", rc);
    syncDataError(response);
  }
  sdArray30 sd;
  std::memset(&sd, 0, sizeof sd);
  ManagementServerRccp* rccp = msRccp();
  ms_internal::getSystemInformation(*rccp, sd, _getManagerTypeAsInt(), _MSSupportedProtocols);
  response->addResult(reinterpret_cast<qv_structured_data*>(&sd));
  ms_internal::freeSystemInformation(sd);
  if (dtolv) rccp->publishTable();
}
