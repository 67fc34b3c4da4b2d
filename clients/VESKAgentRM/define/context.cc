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
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_define.h"

namespace ms_define {

DefineContext::~DefineContext() {
  cu_rel_error(error);
  std::free(nodeIds);
  delete slot;
  if (conn != raw) std::free(conn);
  std::free(raw);
  lv_free_response(reply);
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
  for (; i < sd->element_count && n < 30; ++i) {
    list.elements[n] = sd->elements[i];
    // The server numbers its pairs with unsigned identifiers and the
    // synchronisation reads signed ones: without this the server's names
    // would never reach the row.
    if (n % 2 == 0 && list.elements[n].data_type == QV_UINT32 &&
        list.elements[n].value.val_uint32 <= INT32_MAX)
      list.elements[n].data_type = QV_INT32;
    ++n;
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
