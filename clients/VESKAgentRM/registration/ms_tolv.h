// Helpers of the registration code that define/ and consoles/ use too: the
// protocol version, the unauthenticated session bracket, the search of a
// class action's answer, and the decoders of the servers' answers (pure
// functions over response records, so that every result code can be reached
// from a table of answers).
// Thread-safety: every function is reentrant.
#ifndef VESK_MS_TOLV_H
#define VESK_MS_TOLV_H

#include <cstdint>
#include <string>

#include "cu.h"
#include "lv.h"
#include "qv_types.h"

// Bits of a server's protocol mask.
enum SupportedProtocols : uint64_t {
  SETACL = 1,
  SETACL2 = 2,
  REQNODEMGMT = 4,
  REQNODEMGMT2 = 8,
  REQNODEMGMT2_IP = 16,
  ALL_PROTOCOLS = 31
};

class ManagementServerRcp;

namespace ms_internal {

// Asks the server at hostname for its mask (result, 0 first): through its
// "getSupportedProtocols" action, or from the actions "ZARN.NodeAuthenticate"
// defines (5 with "RequestNodeManagement", else 1). 0 on success; 128 no
// session (pError, when given, gets id 3 with 2652-008) or the action could
// not be invoked; 512 any other failure. Usable when 0 with a mask not 0.
// (getSupportedProtocols of ms_internal.h is the replaceable seam over it.)
int querySupportedProtocols(const char* hostname, uint64_t& result, cu_error_t** pError);
// The same on an open session to the server at hostname, which stays open
// (a define goes on with its node management request on it): 0, 128 the
// action could not be invoked, 512 any other failure.
int querySupportedProtocols(lv_sess_hndl_t session, const char* hostname, uint64_t& result);
// Opens a discovery session to hostname (openDiscoverySession) and asks it
// (the session form above). A query whose connection broke or that got no
// answer in time (requestFailureMayPass) is asked again on a new session,
// with the retry policy, within this thread's retry budget. 0 with *session
// open (the caller ends it); else *session is null and the result is 128 (no
// session: *pError as openDiscoverySession sets it, or the action could not
// be invoked) or 512.
int discoverProtocols(const char* hostname, lv_sess_hndl_t* session, uint64_t& result, cu_error_t** pError);
// Whether class_name on the open session defines the class action
// action_name: 0 (answer in yesno), 1 the query failed, 2 no response,
// 3 the response carried an error, 4 more than one action listed.
int actionExists(lv_sess_hndl_t session, const char* class_name, const char* action_name, bool& yesno);
// The registration flow a define or console re-verification takes.
enum RegistrationFlow { FLOW_NODE_DEFINITION = 0, FLOW_SET_ACL = 1, FLOW_UNSUPPORTED = 2 };
// The flow for a manager type and mask; for FLOW_UNSUPPORTED *refusal (when
// given) is the trace text of the refusal.
RegistrationFlow chooseRegistrationFlow(int management_server_type, uint64_t supported_protocols,
                                        const char** refusal);

// The server's Tolv node ID from its "ZARN.HostPublic" resource. Session
// form: 0 with MSNodeID set; 1 query failed (thread error in *pError); 2 no
// response; 3 more than one; 4 resource not defined; 5 not found; 6 access
// denied; 7 other response error; 8 not one attribute; 9 not
// QV_UINT64_ARRAY; 10 not exactly one ID. Host form: as above, or 99 when
// no session opens (3, 2652-008 in *pError). pError may be null.
int getMSNodeID(lv_sess_hndl_t session, uint64_t& MSNodeID, cu_error_t** pError);
int getMSNodeID(const char* hostname, uint64_t& MSNodeID, cu_error_t** pError);

// One unauthenticated session start with local scope to target: 0 with
// *session open, else 1.
int openUnauthSession(const char* target, lv_sess_hndl_t* session);
// The same for protocol discovery: a failure is traced and audited
// (2652-008) and, when pError is given, *pError gets id 3 with 2652-008 (the
// caller releases it). 0 with *session open, else 1.
int openDiscoverySession(const char* hostname, lv_sess_hndl_t* session, cu_error_t** pError);

// Number of session-start records not yet freed (both parties counted once).
int sessionRecordsInUse();

// The answer of "getSupportedProtocols": 0 with mask set; 1 not exactly one
// record (count in *detail); 2 a record error (number in *detail); 3 no
// data or element 0 not QV_UINT64; 4 element 0 not 1; 5 element 1 missing
// or not QV_UINT64.
int decodeProtocolAnswer(const lv_class_action_rsp_2_t* rsp, uint32_t count, uint64_t& mask, int* detail);

// The answer of an action-definition query: 0 with yesno set, 2 no
// response, 3 an error other than "action not defined", 4 more than one
// action.
int decodeActionQuery(const lv_qdef_actions_rsp_t* rsp, uint32_t count, bool& yesno);

// The answer of the "ZARN.HostPublic" query: the results 0, 2..10 of
// getMSNodeID (0 with id set).
int decodeNodeIdAnswer(const lv_query_rsp_t* rsp, uint32_t count, uint64_t& id);

// The answer of "RequestNodeManagement" after the call succeeded: 0 usable
// (one record, no error, one data value), 7 no record, 12 not one data
// value, or by the record's error number 8, 9, 10, 11, 13, 666.
int decodeNodeMgmtAnswer(const lv_class_action_rsp_2_t* rsp, uint32_t count);

// Appends the attribute pairs of a node management answer (its elements from
// 3 on) to list after its first n elements, at most 30 in all (the rest is
// traced), sets the list's count and answers it. Unsigned identifiers of
// the pairs become signed ones, as the synchronisation reads them. A pair 7
// (the node ID is element 1 alone) and every pair 9 after the first (the
// primary names the grants were made for) are left out, traced.
// REQUIRES: n <= 30 and even.
unsigned appendReturnedPairs(const qv_structured_data_t* sd, sdArray30& list, unsigned n);

// Whether a failed node management request may have been stored by the
// server all the same: the call timed out or its connection broke once the
// request could be out (callRc LV_ETIMEOUT, LV_ECOMM), or the server's tolvd
// answered that its manager did not answer in time or went away with the
// request outstanding (callRc 0, errnum TOLV_ERMTIMEOUT, TOLV_ERMTERM). The
// server keeps one record per node ID, so asking again is safe.
bool nodeMgmtOutcomeUnknown(int callRc, int32_t errnum);
// True when this thread's last RequestNodeManagement failed with an outcome
// that is unknown (as above); false after any other end.
bool lastNodeMgmtOutcomeUnknown();

// 1 when the Tolv daemon of the open session says handle is valid, else 0.
int verifyHandle(void*& session, qv_resource_handle& handle);

// The re-registration of a "LocalHostname" change of rcp: the node is
// defined again with the server at hostname (protocols its mask) under
// newName; the row's grant record follows; a new server node ID and the
// answer's pairs are synchronised. Null on success (reregistered set),
// else the error. session: the protocol query's open session (or null),
// which the node definition takes for its request.
cu_error_t* reregisterWithNewLocalHostname(ManagementServerRcp& rcp, const char* hostname,
                                           const char* newName, uint64_t protocols, bool& reregistered,
                                           lv_sess_hndl_t* session);

}  // namespace ms_internal

// The protocol version a node management request carries: 0 for a cluster
// management server (manager type 1), 512 for any other type; plus 1 with
// REQNODEMGMT2 in the mask, plus 1 more for a console (type 0) with
// REQNODEMGMT2_IP.
int64_t computeProtocolVersion(int management_server_type, uint64_t supported_protocols);

// Looks through the first structured data of a class action response from
// element search_start on, stepping by 2, for an element whose 32-bit value is
// attribute_id; on a match copies the element after it into result (a
// shallow copy: the value stays owned by the response) and answers 0. 1 when
// there is none (also for a null response or one without data).
int find_CA_RESP(const lv_class_action_rsp_2_t* data, uint32_t attribute_id, uint32_t search_start,
                 qv_sd_element_t& result);

#endif  // VESK_MS_TOLV_H
