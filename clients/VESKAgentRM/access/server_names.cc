// The one check of names that a management server sends back (primary and
// connectivity names) before they may reach an ACL file, a Tolv ACL, the
// listener script or the trusted-host list.
// Thread-safety: pure function.
#include "ACLMaintInternal.h"
#include "ms_internal.h"

namespace ms_internal {

bool serverNameIsSafe(const char* name) {
  // The rules of every name granted access (ACL file, Tolv ACLs, listener
  // script): safe characters, no '@', short enough for the file's 128-character
  // identities, and no identity of this node.
  return vesk_aclmaint::aclHostNameIsSafe(name, nullptr);
}

}  // namespace ms_internal
