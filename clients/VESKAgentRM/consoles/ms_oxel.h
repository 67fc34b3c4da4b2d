// Helpers of the older console protocol shared by its granting and its
// withdrawing side: the signing key made from the slot's key text, the
// partition text, signing into element 0, and the record of what a grant
// gave (so that a rollback withdraws exactly that).
// Thread-safety: reentrant; a Granted is used by one thread.
#ifndef VESK_MS_OXEL_H
#define VESK_MS_OXEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "MgmtSvrInfo.h"
#include "ms_internal.h"
#include "qv_types.h"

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

}  // namespace ms_oxel

#endif  // VESK_MS_OXEL_H
