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
#include "ms_session.h"
#include "thread_budget.h"

namespace ms_define {

DefineContext::~DefineContext() {
  endSession();
  cu_rel_error(error);
  std::free(nodeIds);
  // When no name passes the filter, conn is raw itself and must not be freed twice; a filtered
  // conn shares raw's strings, so only its array goes.
  if (conn != raw) std::free(conn);
  std::free(raw);
  lv_free_response(reply);
}

void DefineContext::endSession() {
  if (session == nullptr) return;
  ms_internal::stopTOLVsession(session);
  // Makes a repeat call, such as the destructor's after _defineFail, do nothing.
  session = nullptr;
}

// Takes ownership of e: the first error is kept for the answer, a later one is released.
void DefineContext::fail(cu_error_t* e) {
  if (error == nullptr)
    error = e;
  else
    cu_rel_error(e);
}

void releaseBudget(ManagementServerRccp* rccp, DefineContext& c) {
  if (!c.budget) return;
  // Cleared so that a second call for the same define gives nothing back.
  c.budget = false;
  rccp->threads().giveBack();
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

int slotAddresses(const char* slotText, std::vector<std::string>& out) {
  out.clear();
  if (slotText == nullptr) return 1;
  MgmtSvrInfo info;
  if (info.Parse(slotText) != 0) return 1;
  // Null entries are skipped, so out can end up shorter than PELK_IP_Count, even empty, with 0
  // returned.
  for (int i = 0; i < info.PELK_IP_Count; ++i)
    if (info.PELKIPAddrs[i] != nullptr) out.emplace_back(info.PELKIPAddrs[i]);
  return 0;
}

}  // namespace ms_define
