// The protocol query used by a "LocalHostname" change, and the node
// re-registration it leads to: the node is defined again with the server
// under its new name, the access of an old server node ID is withdrawn and
// the returned attributes are synchronised.
// Thread-safety: the seam pointer is written only before requests run; the
// rest runs on the request thread of the change.
#include <cstring>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "node_definition.h"

namespace {

int askServer(const char* hostname, uint64_t& protocols, lv_sess_hndl_t* session) {
  return ms_internal::discoverProtocols(hostname, session, protocols, nullptr);
}

}  // namespace

namespace ms_internal {
ProtocolQuery getSupportedProtocols = askServer;
}

cu_error_t* ms_internal::reregisterWithNewLocalHostname(ManagementServerRcp& rcp, const char* hostname,
                                                        const char* newName, uint64_t protocols,
                                                        bool& reregistered, lv_sess_hndl_t* session) {
  reregistered = false;
  const int type = rcp._getManagerTypeAsInt();
  PRAValue oldId(MS_MgmtSvrNodeID);
  const bool haveOldId = rcp._getAttributeFromRegistry(oldId) == 0;
  PRAValue conn(MS_ConnectivityNames);
  qv_array* connNames = rcp._getAttributeFromRegistry(conn) == 0 ? conn.rm_value.ptr_array : nullptr;

  lv_class_action_rsp_2_t* reply = nullptr;
  uint32_t count = 0;
  cu_error_t* err = nullptr;
  // the row's grant record follows this registration: what the server no
  // longer gets (its old node ID's entries) goes, what another row holds stays
  const int rc = ms_define::defineNode(*rcp.msRccp(), hostname, type, newName, connNames, protocols, &reply,
                                       &count, nullptr, &err, true, nullptr, nullptr, nullptr,
                                       rcp.getResourceHandle(), true, session);
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "DefineNode() returned rc=%d", rc);
  if (rc != 0) {
    lv_free_response(reply);
    if (err == nullptr) err = pkg_error(20, kMsgDefineFailed, pSetPAVName, nullptr, hostname);
    return err;
  }
  if (err != nullptr) cu_rel_error(err);
  reregistered = true;

  const qv_structured_data_t* sd = reply->lv_data[0];
  const uint64_t newId = sd->elements[1].value.val_uint64;
  if (!haveOldId || oldId.rm_value.val_uint64 != newId) {
    // the server answers under another node ID (its old entries went with
    // the registration): the row takes the new one, and the answer's pairs
    // through the filter of every define
    sdArray30 list;
    std::memset(&list, 0, sizeof list);
    unsigned n = 0;
    list.elements[n].data_type = QV_INT32;
    list.elements[n++].value.val_int32 = MS_MgmtSvrNodeID;
    list.elements[n++] = sd->elements[1];
    n = ms_internal::appendReturnedPairs(sd, list, n);
    if (n % 2 != 0) --n;  // an unpaired last element is not synchronised
    bool flag = false;
    (void)rcp.SyncAttributes(&list, n, true, flag);
  }
  lv_free_response(reply);
  return nullptr;
}
