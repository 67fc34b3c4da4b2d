// The protocol query used by a "LocalHostname" change, and the node
// re-registration it leads to. Protocol discovery and node definition are
// separate subsystems; until they are linked in here the query reports that
// the server's level cannot be learnt, so a change is refused with 2652-027.
// Thread-safety: the seam pointer is written only before requests run.
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"

namespace {

int noProtocolDiscovery(const char* hostname, uint64_t& protocols) {
  protocols = 0;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called for [%s]: protocol discovery is not available", "getSupportedProtocols",
                    hostname ? hostname : "<null>");
  return 1;
}

}  // namespace

namespace ms_internal {
ProtocolQuery getSupportedProtocols = noProtocolDiscovery;
}

cu_error_t* ManagementServerRcp::_reregisterWithNewLocalHostname(const char* hostname, const char* newName,
                                                                 uint64_t protocols, bool& reregistered) {
  reregistered = false;
  // Re-registration needs the node definition with the management server;
  // without it the level of the server counts as not determined.
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "node re-registration with [%s] as [%s] (protocols 0x%llx) is not available", hostname,
                    newName, (unsigned long long)protocols);
  clog_rec(msRccp()->getClogEnv(), __FILE__, __LINE__, "1", 4, 28, vesk_msg_text(28), hostname);
  return pkg_error(4, 28, pSetPAVName, nullptr, hostname);
}
