// The node's side of a registration with a management server: the system
// information record it describes itself with, and the node management
// request that carries it. Both read the class control point's machine
// facts, node ID and primary names; neither changes the object.
// Thread-safety: any request thread.
#ifndef VESK_MS_REQUEST_H
#define VESK_MS_REQUEST_H

#include <cstdint>

#include "cu.h"
#include "lv.h"
#include "qv_types.h"
#include "sec.h"

class ManagementServerRccp;

namespace ms_internal {

// Fills sd with the system information record: (0), the partition pair
// (7, text) unless it is left out, (20, node ID), (34, client level or
// "unknown"), (1001, cached primary names or an empty array). The strings
// and the names array are heap copies owned by sd (release with
// freeSystemInformation). protocols is not used.
// REQUIRES: rccp's construction succeeded.
void getSystemInformation(ManagementServerRccp& rccp, sdArray30& sd, int manager_type, uint64_t protocols);

// Asks the server to manage this node (class action "RequestNodeManagement"
// of "ZARN.NodeAuthenticate") on session, or on a session of its own when
// session is null. 0 on success with *response / *response_count the answer;
// the answer, when one arrived, is the caller's on every path (free with
// lv_free_response). Other results and the errors put in *pError: 1 no
// session (3, 2652-008); 2 console level without secretKey; 4/5 the digest
// could not be converted/made; 6 invocation failed (8, 2652-010); 7 no
// response; 8, 9, 10, 11, 13, 666 the server answered an error (8,
// 2652-010); 12 not exactly one data value; 14 the answer's digest does not
// verify (21, 2652-020); 15 no local public key (18, 2652-013); 16 the mask
// holds no level of the request (18, 2652-037). For a console it sets the
// partition type (_LPAR_TYPE) from the mask.
int requestNodeManagement(ManagementServerRccp& rccp, const char* management_server_hostname,
                          int management_server_type, const char* localhostname, qv_array* connectivity_names,
                          uint64_t supported_protocols, lv_class_action_rsp_2_t** response,
                          uint32_t* response_count, sec_buffer_s* secretKey, cu_error_t** pError,
                          lv_sess_hndl_t session, const char* SFID);

}  // namespace ms_internal

#endif  // VESK_MS_REQUEST_H
