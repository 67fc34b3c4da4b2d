// The node definition: a management server's registration of this node
// and the trust this node grants it in return. define/ implements it (the
// grant journal and ownership of define_state.h); the define and the
// refreshes of registration/, consoles/ and actions/ call it.
// Thread-safety: any request thread; the grants run under the grant lock.
#ifndef VESK_NODE_DEFINITION_H
#define VESK_NODE_DEFINITION_H

#include <cstdint>

#include "cu.h"
#include "lv.h"
#include "qv_types.h"

class ManagementServerRccp;
struct MgmtSvrInfo;
namespace ms_internal {
struct NodeGrants;
}

namespace ms_define {

// Registers the node with the server and makes the node trust it: grants
// the server's names access (ACL file, Tolv ACLs), registers its node ID
// as listener, stores its public key (when storePK) under its names. Names
// from the server are checked before anything is granted; an unsafe one
// fails the call with 4 and nothing of it is used. 0 success; 1 no session
// (3, 2652-008); 2 bad manager type (3, 2652-029); 3 listener registration
// failed (20, 2652-019); 4 the request failed (its error) or its answer
// lacks or carries bad names (20, 2652-025); 5 a key could not be stored
// (the thread's error, 24, 2652-041 for a bad name); 6 no local host name
// for a server that needs one (3, 2652-023 / 2652-034); 7 the grant
// journal could not be written (no error set; nothing granted); 8 the
// refreshed row is gone (the framework's error of an unknown handle;
// nothing granted); 9 a name of the
// server holds another server's key (24, 2652-043; nothing granted); 10 a
// refresh passed its deadline before its record was written (8, 2652-046;
// what it granted withdrawn). A request whose outcome is unknown (no
// answer in time) is asked again within the define's retry budget. A
// failure after access was granted withdraws what no other row holds
// before returning. The answer is left in *response / *response_count for
// the caller to free. On success *granted (when given) receives what was
// granted, so that a later failure of the caller can take it back. With
// journal (the define's new handle), what is about to be granted is
// recorded in the grant journal before the first grant; the caller clears
// that entry. With refresh, journal is the handle of an existing row: the
// row must still exist, its grant record becomes what this call granted
// and what it no longer grants is withdrawn (unless another row holds it).
// With session (*session an open session to the server, say the one of
// its protocol discovery), the request runs on it instead of a session of
// its own; the session is then defineNode's: it ends it after the request
// and sets *session to null. A call refused before the request (results 2
// and 6) leaves *session to the caller.
// REQUIRES: rccp's construction succeeded.
int defineNode(ManagementServerRccp& rccp, const char* management_server_hostname, int management_server_type,
               const char* localhostname, qv_array* connectivity_names, uint64_t supported_protocols,
               lv_class_action_rsp_2_t** response, uint32_t* response_count, MgmtSvrInfo* ms_info,
               cu_error_t** pError, bool storePK, const char* SFID, qv_array* msips,
               ms_internal::NodeGrants* granted = nullptr, const qv_resource_handle* journal = nullptr,
               bool refresh = false, lv_sess_hndl_t* session = nullptr);

}  // namespace ms_define

#endif  // VESK_NODE_DEFINITION_H
