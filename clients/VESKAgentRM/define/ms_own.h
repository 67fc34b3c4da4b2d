// Ownership of the access a management server is granted on this node: a
// row's grant record says which ACL names, node ID, listener names and
// trusted-host key names the row holds; a withdrawal takes away only what no
// other row (and no define or refresh in progress) holds, and a key is never
// stored under a name that another server holds with a different key.
// Thread-safety: plain functions on values; the callers serialise the
// holdings they compute with the grants they make (_grantsMutex).
#ifndef VESK_MS_OWN_H
#define VESK_MS_OWN_H

#include <cstdint>
#include <map>
#include <string>

#include "ms_internal.h"

namespace ms_own {

// What a set of holders holds, each item with the host name of the first
// holder that holds it (for messages).
struct Holdings {
  std::map<std::string, std::string> names;  // ACL file stanzas and Tolv ACLs
  std::map<uint64_t, std::string> nodeIds;   // entries of the server's node ID
  std::map<std::string, std::string> listeners;
  std::map<std::string, std::string> keys;  // trusted-host entries
  // Adds what g holds on behalf of holder. A record holds its node ID when it
  // holds any ACL name or listener.
  void add(const std::string& holder, const ms_internal::NodeGrants& g);
};

// What of g no holder of h holds, to be withdrawn; nodeId tells whether the
// entries of g's node ID go as well.
struct Withdrawal {
  ms_internal::NodeGrants grants;
  bool nodeId = false;
  bool any() const { return grants.any() || nodeId; }
};
Withdrawal unheld(const ms_internal::NodeGrants& g, const Holdings& h);

// Everything of a and of b (node ID of b, listeners added when either is).
ms_internal::NodeGrants merged(const ms_internal::NodeGrants& a, const ms_internal::NodeGrants& b);

// The grant record of a row written before rows carried one: its host name
// and its primary names as ACL names, listeners and key names, under the
// row's node ID (what an undefine took away before).
ms_internal::NodeGrants derivedRecord(const char* hostname, const qv_array* primary, uint64_t nodeId);

}  // namespace ms_own

#endif  // VESK_MS_OWN_H
