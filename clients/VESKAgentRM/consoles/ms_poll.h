// The points where the firmware polling step meets the rest of the daemon:
// probing a console address, re-verifying a console resource, defining and
// undefining a console resource, and the peer-domain checks. Each is one
// function pointer, set to the real routine; a test may replace one to
// watch the polling step's decisions and restore it afterwards.
// Thread-safety: the table is read on every polling step; change it only
// while no step runs.
#ifndef VESK_MS_POLL_H
#define VESK_MS_POLL_H

#include <string>

#include "ManagementServer.h"
#include "MgmtSvrInfo.h"

namespace ms_poll {

struct Hooks {
  // 0 when a Tolv session to address opens (it is ended at once).
  int (*probe)(const char* address);
  // The console resource's re-verification against its present slot string.
  int (*verify)(ManagementServerRcp* rcp, const char* slot, bool& update_needed, const char* goodIP);
  // Defines a console resource for a new console (Hostname = address).
  void (*define)(ManagementServerRccp* rccp, const char* slot, const char* address);
  // Undefines one console resource.
  void (*undefine)(ManagementServerRccp* rccp, qv_resource_handle* handle);
  int (*isMMLPAR)();
  int (*checkPeerDomain)(ManagementServerRccp* rccp);
  int (*setupPeerDomain)(ManagementServerRccp* rccp);
};

// The table in force.
Hooks& hooks();
// The real routines.
Hooks defaultHooks();

// The one internal path of a polling define: the class's own defineResource
// with a null response, the slot string as the one option and the
// attributes Hostname = address, ManagerType = "PELK".
void defineConsole(ManagementServerRccp* rccp, const char* slot, const char* address);
// The one internal path of a polling removal: the class's own
// undefineResources with a null response and this one handle.
void undefineConsole(ManagementServerRccp* rccp, qv_resource_handle* handle);

// State of the two-node peer domain with the primary console: 0 none, 1
// offline, 2 online with the one node found online, 3 two nodes of which one
// online, 4 both online, 127 anything else (failed calls, a Name other than
// the storage facility identifier, no or no online node).
int checkPeerDomainStatus(ManagementServerRccp* rccp);
// Asks rccp's console resources, in ascending order of Hostname, to set the
// domain up until one succeeds: 0 done (or not a peer-domain partition), 1
// otherwise.
int setupPeerDomain(ManagementServerRccp* rccp);
// "setupMMPeerDomain" on the console resource of PELK_rsrc_hndl, signed
// with its slot string's key: 0 the console set the domain up, else 1.
int invokeSetupPeerDomain(ManagementServerRccp* rccp, const char* pelk_name,
                          qv_resource_handle* PELK_rsrc_hndl);

// Polls without an answer after which a console resource is removed:
// one day at the default interval.
constexpr unsigned kFailedContactLimit = 86400 / 300;

// Compares the console's present slot string (and the facts derived from
// it) with what the console resource self remembers and redoes the node's
// registration with the console when something changed. 0 unchanged or
// re-registered; 1 not a console resource, bad slot string, primary names
// unknown or the registration failed; 2 no connectivity name; 3 no
// protocol bits. DTOLV_Info_needs_update is true exactly when a
// registration succeeded.
int verifyConsole(ManagementServerRcp& self, const char* rtas_info, bool& DTOLV_Info_needs_update,
                  const char* goodIP);
// The registration step of verifyConsole; newLocalName is the new local
// name when the connectivity names changed, else null.
int fullDiscovery(ManagementServerRcp& self, MgmtSvrInfo& info, const char* rtas_info, qv_array* names,
                  const char* newLocalName, uint64_t bits, bool requirePrimaryHostnames, int namesFlag,
                  const char* currentSFID, bool& DTOLV_Info_needs_update);

}  // namespace ms_poll

// 1 when this partition keeps a peer domain with its console, else 0.
int isMMLPAR();
// The machine's storage facility identifier (caller frees), or null.
char* fetchStorageFacilityID();

#endif  // VESK_MS_POLL_H
