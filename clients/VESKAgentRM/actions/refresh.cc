// The class action "RefreshNodeInfo": registers the node again with one or
// every cluster management server and stores what each answered.
// Thread-safety: runs on a request thread; talks to the servers in turn.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_actions.h"
#include "ms_claims.h"
#include "ms_define.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "node_definition.h"
#include "qv_select.h"
#include "qv_values.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMResponses.h"
#include "rmf/RMRmcp.h"

namespace {

constexpr const char* kAction = "RefreshNodeInfo";
constexpr int kActionId = 0;

void sendError(tessel_rmf2v::RMActionResponse* response, cu_error_t* err) {
  response->addError(kActionId, err);
  cu_rel_error(err);
}

// The input's host name, or null when the input is not (name, 0). The
// operation is declared QV_UINT32; a QV_INT32 0 is taken as well.
const char* refreshTarget(const qv_structured_data* in) {
  if (in == nullptr || in->element_count != 2) return nullptr;
  const qv_sd_element_t& h = in->elements[0];
  const qv_sd_element_t& op = in->elements[1];
  if (h.data_type != QV_CHAR_PTR || h.value.ptr_char == nullptr || *h.value.ptr_char == '\0') return nullptr;
  if ((op.data_type != QV_INT32 && op.data_type != QV_UINT32) || op.value.val_uint32 != 0) return nullptr;
  return h.value.ptr_char;
}

}  // namespace

// One resource's refresh; true when the table must be republished.
static bool refreshOne(ManagementServerRccp* self, tessel_rmf2v::RMActionResponse* response,
                       ManagementServerRcp* rcp) {
  // a copy: an undefine may delete the resource object during the calls below
  const qv_resource_handle handle = *rcp->getResourceHandle();
  PRAValue host(MS_Hostname), local(MS_LocalHostname), stored(MS_MgmtSvrNodeID);
  rcp->_getAttributeFromRegistry(host);
  rcp->_getAttributeFromRegistry(local);
  rcp->_getAttributeFromRegistry(stored);
  const char* hostname = host.rm_value.ptr_char ? host.rm_value.ptr_char : "";
  // the protocol query's session carries the node management request too
  lv_sess_hndl_t session = nullptr;
  struct EndUnlessHanded {
    lv_sess_hndl_t& s;
    ~EndUnlessHanded() {
      if (s != nullptr) ms_internal::stopTOLVsession(s);
    }
  } endSession{session};
  uint64_t mask = 0;
  if (ms_internal::discoverProtocols(hostname, &session, mask, nullptr) != 0 || mask == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Unable to determine Management Server code level - taking no overt action");
    clog_rec(self->getClogEnv(), __FILE__, __LINE__, "1", 4, 28, vesk_msg_text(28), hostname);
    sendError(response, pkg_error(4, kMsgNoVeskLevel, "_RefreshNodeInfo_Action", nullptr, hostname));
    return false;
  }
  qv_array* conn = nullptr;
  const uint64_t flags = (mask & REQNODEMGMT2_IP) ? uint64_t{0} : uint64_t{VESK_COMMON::RESOLVE_NAMES};
  const int frc = VESK_COMMON::fetchConnectivityNames(hostname, &conn, flags);
  if (frc != 0 || conn == nullptr || conn->element_count == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to determine connectivity name(s) to %s, aborting", hostname);
    clog_rec(self->getClogEnv(), __FILE__, __LINE__, "1", 4, 41, vesk_msg_text(41), hostname);
    std::free(conn);
    sendError(response, pkg_error(4, kMsgNoConnectivityName, "_RefreshNodeInfo_Action", nullptr, hostname));
    return false;
  }
  MgmtSvrInfo none;  // an empty record: no slot data for a cluster server
  lv_class_action_rsp_2_t* reply = nullptr;
  uint32_t count = 0;
  cu_error_t* err = nullptr;
  // the row's grant record follows what this registration grants; a row
  // removed meanwhile is granted nothing
  const int drc =
      ms_define::defineNode(*self, hostname, VESK_TYPE, local.rm_value.ptr_char, conn, mask, &reply, &count,
                            &none, &err, true, nullptr, nullptr, nullptr, &handle, true, &session);
  std::free(conn);
  if (drc != 0) {
    char* text = nullptr;
    cu_get_errmsg(err, &text);
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error from DefineNode() is [%s]", text ? text : "");
    sendError(response, pkg_error(19, kMsgRefreshFailed, "_RefreshNodeInfo_Action", nullptr, hostname,
                                  text ? text : ""));
    cu_rel_errmsg(text);
    cu_rel_error(err);
    lv_free_response(reply);
    return false;
  }
  cu_rel_error(err);
  bool republish = false;
  const qv_structured_data_t* sd = reply && count > 0 && reply->lv_data ? reply->lv_data[0] : nullptr;
  if (sd != nullptr && sd->element_count > 1) {
    sdArray30 list;
    std::memset(&list, 0, sizeof list);
    unsigned n = 0;
    if (sd->elements[1].value.val_uint64 != stored.rm_value.val_uint64) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(
            1, "Management Servers NodeID changed - storing value returned from RequestNodeManagement()");
      republish = true;
      list.elements[n].data_type = QV_INT32;
      list.elements[n++].value.val_int32 = MS_MgmtSvrNodeID;
      list.elements[n++] = sd->elements[1];
    }
    n = ms_internal::appendReturnedPairs(sd, list, n);
    bool changed = false;
    if (n > 0) rcp->SyncAttributes(&list, n, true, changed);
    republish = republish || changed;
  }
  lv_free_response(reply);
  return republish;
}

void ms_actions::refreshNodeInfo(ManagementServerRccp& rccp, tessel_rmf2v::RMActionResponse* response,
                                 qv_structured_data* input) {
  // the registrations share one budget, and none takes effect after the
  // requester stopped waiting
  const ms_internal::DefineBudget budget(response->deadline());
  const char* target = refreshTarget(input);
  if (target == nullptr) {
    sendError(response, pkg_error(98310, kMsgBadActionInput, "_RefreshNodeInfo_Action", nullptr, kAction));
    return;
  }
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Got %d values, refreshing for hostname [%s] and operation %d", 2, target,
                    input->elements[1].value.val_int32);
  // the host name is outside text: one quoted literal, never a condition
  std::string sel = std::strcmp(target, "*") == 0
                        ? std::string("ManagerType==\"VESK\"")
                        : "Hostname==" + qv_select::quoteLiteral(target) + " & ManagerType==\"VESK\"";
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "selecting resources using [%s]", sel.c_str());
  std::vector<qv_resource_handle> handles;
  std::vector<std::string> hosts;
  tessel_rmf::RMTable* rows = nullptr;
  tessel_rmf::RMTableMetadata* md = nullptr;
  try {
    const char* cols[] = {"ResourceHandle", "Hostname"};
    rows = rccp.getResourceTablePtr()->select(cols, 2, sel.c_str());
    md = rows->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      tessel_rmf::RMColumnValue c[2] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, {}},
                                        {"Hostname", QV_CHAR_PTR, {}}};
      c[0].value.ptr_rsrc_handle = nullptr;
      c[1].value.ptr_char = nullptr;
      rows->getRow(i, c, 2);
      if (c[0].value.ptr_rsrc_handle != nullptr) {
        handles.push_back(*c[0].value.ptr_rsrc_handle);
        hosts.emplace_back(c[1].value.ptr_char ? c[1].value.ptr_char : "");
      }
      std::free(c[0].value.ptr_rsrc_handle);
      std::free(c[1].value.ptr_char);
    }
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "selection [%s] failed: %s", sel.c_str(), e.what());
  }
  std::free(md);
  if (rows) rccp.getRmcp()->getTree()->closeTable(rows);
  if (handles.empty() && VESK_TRACE_INFO()) pTrace->recordf(1, "No resources found");
  bool republish = false;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "Refreshing node info for Management server at [%s]", hosts[i].c_str());
    // an undefine of this resource waits for the refresh, or the refresh
    // for it (and then finds no object)
    const ms_define::ResourceClaim claim(handles[i]);
    auto* rcp = dynamic_cast<ManagementServerRcp*>(rccp.findRcpByHandle(&handles[i]));
    if (rcp == nullptr) {
      sendError(response, pkg_error(16, kMsgBadHandle, "_RefreshNodeInfo_Action", nullptr));
      continue;
    }
    republish = refreshOne(&rccp, response, rcp) || republish;
  }
  qv_structured_data_t* out = qv_sd_new(1);
  out->elements[0].data_type = QV_INT32;
  out->elements[0].value.val_int32 = 1;
  response->addResult(out);
  std::free(out);
  if (republish) rccp.publishTable();
}
