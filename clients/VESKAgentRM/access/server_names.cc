// The one check of names that a management server sends back (primary and
// connectivity names) before they may reach an ACL file, a Tolv ACL, the
// listener script or the trusted-host list, and the check of the name a
// define gives its server.
// Thread-safety: pure function.
#include <string.h>

#include "ACLMaintInternal.h"
#include "cu_name.h"
#include "ms_internal.h"

namespace ms_internal {

bool serverNameIsSafe(const char* name) {
  // The rules of every name granted access (ACL file, Tolv ACLs, listener
  // script): safe characters, no '@', short enough for the file's 128-character
  // identities, and no identity of this node.
  return vesk_aclmaint::aclHostNameIsSafe(name, nullptr);
}

bool serverNameIsAllowed(const char* name) {
  if (name == nullptr) return false;
  return !vesk_aclmaint::aclWordIsReserved(name) && cu_text_is_utf8(name, strlen(name)) != 0;
}

}  // namespace ms_internal
