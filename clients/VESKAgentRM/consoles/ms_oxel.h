// The older console protocol: the registration of this node with a console
// over setACL and its withdrawal over clearACL, and the helpers both sides
// share: the signing key made from the slot's key text, the partition text,
// signing into element 0, and the record of what a grant gave (so that a
// rollback withdraws exactly that).
// Thread-safety: reentrant; a Granted is used by one thread.
#ifndef VESK_MS_OXEL_H
#define VESK_MS_OXEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "MgmtSvrInfo.h"
#include "lv.h"
#include "ms_internal.h"
#include "qv_types.h"

class ManagementServerRccp;
class ManagementServerRcp;
class SystemInfo;
struct strent;

namespace ms_oxel {

// Tries of the managed-node define before a grant is rolled back, and the
// pause between them.
constexpr int kManagedNodeTries = 3;
constexpr int64_t kManagedNodePauseMicros = 100 * 1000;

// Replaces info.Key with the bytes of info.SecretKey (old bytes wiped and
// released); Key.length is strlen(SecretKey) / 2.
void makeKey(MgmtSvrInfo& info);
// This partition's number as "%03d" (0 when unknown or sys is null).
std::string lparText(const SystemInfo* sys);
// Signs count elements from elements[first] with info.Key and puts the
// digest into elements[0] as QV_BINARY_PTR (a heap block, the previous one
// released). 0; 1 signing failed; 2 conversion failed (rc: the code).
int signInto(qv_sd_element_t* elements, int first, int count, MgmtSvrInfo& info, int& rc);

// What one setACL grant gave on this node: ACL entries for aclNames and
// trusted keys under keyNames. Without the console's lists both are the
// slot's host name.
struct Granted {
  Granted(const qv_array* primary, const qv_array* connectivity, const char* slotHost);
  // updateACLFileEntries over aclNames (operation 0 grant, 1 remove).
  int updateAcl(int operation, const strent* stanzas) const;
  // Removes the trusted key of every name in keyNames.
  void deleteKeys() const;
  // The grant as a row records it: ACL entries for aclNames, keys under
  // keyNames; no node ID and no listener (this protocol has neither).
  ms_internal::NodeGrants record() const;
  std::vector<std::string> aclNames, keyNames;
};

// ---- The registration with an older console (setACL / clearACL), for the
// class control point rccp ----

// Makes the console of info manage this node: "setACL" over an
// unauthenticated session (signed with the slot's shared key), the
// console's key stored, its names granted in the ACL file, then a
// "ZARN.ManagedNode" resource for this node over an authenticated session.
// 0 success; 2 no unauthenticated session; 3 setACL failed; 4 the answer
// does not verify or lacks its name lists (or they hold an unsafe name);
// 5 the key could not be stored; 6 no authenticated session; 7 the managed
// node could not be defined in 3 tries; 8 the ACL file update failed, or a
// rollback could not reach the console; 9 a name or the list is missing.
// After 6, 7 and 8 the ACL entries (6, 7), the console's grant and the key
// are withdrawn in that order; 2 to 5 and 9 leave nothing to withdraw; 10
// the grant journal could not be written (nothing granted). With journal
// (a define's handle) the grant is journaled before it is made; on 0
// *granted_out (if not null) holds what was granted, for the row's record.
int oxelDefine(ManagementServerRccp& rccp, MgmtSvrInfo& info, const char* primary_hostname,
               const char* connectivity_name, qv_array* connectivity_name_list, uint64_t supported_protocols,
               ms_internal::NodeGrants* granted_out = nullptr, const qv_resource_handle* journal = nullptr);
// Sends "setACL" (twice for a SETACL console whose connectivity name
// differs from primary_name). On 0 *response / *response_count hold the
// answer, the caller's to free. 2 digest conversion, 3 signing, 4 no local
// key, 5 call failed, 6 permission denied, 7 not exactly one answer.
int callSetACL(ManagementServerRccp& rccp, lv_sess_hndl_t& session, lv_class_action_rsp_2_t** response,
               uint32_t* response_count, MgmtSvrInfo& OXELinfo, const char* primary_name,
               const char* connectivity_name, qv_array* connectivity_name_list, uint64_t supported_protocols);
// Sends "clearACL" (first with connectivity_name, then for a SETACL
// console with a different primary_name once more). 0; 2 signing; 3
// conversion; 4 call failed; 5 permission denied; 6 the answer held data.
int callClearACL(ManagementServerRccp& rccp, lv_sess_hndl_t& session, MgmtSvrInfo& OXELInfo,
                 const char* primary_name, qv_array* primary_name_list, const char* connectivity_name,
                 qv_array* connectivity_name_list, uint64_t supported_protocols);
// 0 when data is (key, digest) and the digest verifies with the shared
// key of OXELinfo, else 1.
int validateSetACLResponse(const qv_structured_data_t* data, MgmtSvrInfo& OXELinfo);
// The console's "ZARN.ManagedNode" whose Hostname is localhostname: 1 one
// found (handle in hndl), 0 none, 2 access denied, -2 denied and not
// selected, -1 any other failure.
int getManagedNodesRH(lv_sess_hndl_t& session, const char* localhostname, qv_resource_handle& hndl);
// Defines the console's "ZARN.ManagedNode" for this node unless it
// exists: 0 exists or defined; 1 define call failed; 2 denied; 3 other.
int createManagedNode(ManagementServerRccp& rccp, lv_sess_hndl_t& session, MgmtSvrInfo& info,
                      const char* connectivity_hostname);

// "clearACL" with the first stored primary name and connectivity name of
// the console resource self (callClearACL's codes; 1 when either is
// missing).
int callClearACLFor(ManagementServerRcp& self, lv_sess_hndl_t& session, MgmtSvrInfo& OXELInfo,
                    uint64_t supported_protocols);
// Withdraws what the older console protocol granted for the console
// resource self: the console's "ZARN.ManagedNode" for this node, its grant
// ("clearACL", when the stored slot string gives the key) and its trusted
// key. 0; 3 no session; 4 the managed node could not be undefined; 5
// clearACL failed (the managed node is defined again and the key stays).
int oxelUndefine(ManagementServerRcp& self, uint64_t supported_protocols);

}  // namespace ms_oxel

#endif  // VESK_MS_OXEL_H
