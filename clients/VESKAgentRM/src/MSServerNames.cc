// The one check of names that a management server sends back (primary and
// connectivity names) before they may reach an ACL file, a Tolv ACL, the
// listener script or the trusted-host list.
// Thread-safety: pure function.
#include <strings.h>

#include "../aclmaint/ACLMaintInternal.h"
#include "ms_internal.h"

namespace ms_internal {

bool serverNameIsSafe(const char* name) {
  // blank, control characters, empty, leading '-'
  if (!vesk_aclmaint::hostNameIsSafe(name)) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '@') return false;  // would name a user identity in the ACL file
  // the ACL file's identity of the local host
  if (strcasecmp(name, "LOCALHOST") == 0) return false;
  return true;
}

}  // namespace ms_internal
