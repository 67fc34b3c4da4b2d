// The define context and the small helpers of define, undefine, refresh and
// table publication.
// Thread-safety: no shared state; the settings are read from the
// environment at each call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_define.h"

namespace ms_define {

DefineContext::~DefineContext() {
  endSession();
  cu_rel_error(error);
  std::free(nodeIds);
  if (conn != raw) std::free(conn);
  std::free(raw);
  lv_free_response(reply);
}

void DefineContext::endSession() {
  if (session == nullptr) return;
  ManagementServerRccp::stopTOLVsession(session);
  session = nullptr;
}

void DefineContext::fail(cu_error_t* e) {
  if (error == nullptr)
    error = e;
  else
    cu_rel_error(e);
}

void releaseBudget(ManagementServerRccp* rccp, DefineContext& c) {
  if (!c.budget) return;
  c.budget = false;
  rccp->doneRunning();
}

std::string inFlightKey(int managerType, const char* hostname) {
  return std::to_string(managerType) + "/" + (hostname ? hostname : "");
}

bool usableLocalName(const char* name, bool useNames) {
  if (useNames ? VESK_COMMON::isValidNonLocalMachineName(name)
               : VESK_COMMON::isValidNonLoopbackIPAddress(name))
    return true;
  const char* loop = std::getenv("QV_LOOPBACK_NODE");
  return !useNames && loop != nullptr && std::strcmp(loop, "1") == 0 && name != nullptr &&
         std::strncmp(name, "127.", 4) == 0;
}

unsigned appendReturnedPairs(const qv_structured_data_t* sd, sdArray30& list, unsigned n) {
  qv_uint32_t i = 3;
  bool primarySeen = false;
  for (; i < sd->element_count && n < 30; ++i) {
    qv_sd_element_t id = sd->elements[i];
    // The server numbers its pairs with unsigned identifiers and the
    // synchronisation reads signed ones: without this the server's names
    // would never reach the row.
    if (id.data_type == QV_UINT32 && id.value.val_uint32 <= INT32_MAX) id.data_type = QV_INT32;
    // The server's node ID is element 1 of the answer and its primary names
    // are the first pair 9, what its grants were made for: a pair that
    // would say otherwise is left out.
    const bool isId = id.data_type == QV_INT32;
    const bool nodeId = isId && id.value.val_int32 == MS_MgmtSvrNodeID;
    const bool extraPrimary = isId && id.value.val_int32 == MS_MgmtSvrPrimaryNames && primarySeen;
    if (isId && id.value.val_int32 == MS_MgmtSvrPrimaryNames) primarySeen = true;
    if (nodeId || extraPrimary) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "the server's answer carries a pair %d of its own at element %u; it is left out",
                        static_cast<int>(id.value.val_int32), static_cast<unsigned>(i));
      ++i;  // and its value
      continue;
    }
    list.elements[n++] = id;
    if (i + 1 < sd->element_count && n < 30) list.elements[n++] = sd->elements[++i];
  }
  if (i < sd->element_count && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "Too many values returned from RequestNodeManagement(), stoping at %d",
                    static_cast<int>(n));
  list.element_count = n;
  return n;
}

int slotAddresses(const char* slotText, std::vector<std::string>& out) {
  out.clear();
  if (slotText == nullptr) return 1;
  MgmtSvrInfo info;
  if (info.Parse(slotText) != 0) return 1;
  for (int i = 0; i < info.PELK_IP_Count; ++i)
    if (info.PELKIPAddrs[i] != nullptr) out.emplace_back(info.PELKIPAddrs[i]);
  return 0;
}

}  // namespace ms_define
