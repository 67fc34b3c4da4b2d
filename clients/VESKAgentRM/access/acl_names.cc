// Checks of host names from outside and the node ID text.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "ACLMaintInternal.h"
#include "HostNameUtils.h"
#include "cu_name.h"

namespace vesk_aclmaint {

bool hostNameIsSafe(const char* h) { return cuNameIsSafe(h, SIZE_MAX); }

bool aclWordIsReserved(const char* h) {
  if (h == nullptr) return false;
  for (const char* word : {"ANYONE", "LOCALHOST", "DEFAULT", "OTHER"})
    if (strcasecmp(h, word) == 0) return true;
  return false;
}

bool aclHostNameIsSafe(const char* h, const qv_value_t* nodeID) {
  if (!hostNameIsSafe(h) || strchr(h, '@') != nullptr || strlen(h) > kMaxAclHostName) return false;
  if (aclWordIsReserved(h)) return false;
  if (!VESK_COMMON::isValidNonLocalMachineName(h)) return false;
  if (nodeID != nullptr && strcasecmp(h, nodeIdText(nodeID).c_str()) == 0) return false;
  char self[256] = {0};
  if (gethostname(self, sizeof self - 1) == 0 && self[0] != '\0') {
    if (strcasecmp(h, self) == 0) return false;
    const char* dot = strchr(self, '.');
    if (dot != nullptr && strlen(h) == static_cast<size_t>(dot - self) &&
        strncasecmp(h, self, static_cast<size_t>(dot - self)) == 0)
      return false;
  }
  return true;
}

std::string traceableName(const char* h) { return h == nullptr ? "(null)" : cuPrintable(h); }

std::string nodeIdText(const qv_value_t* nodeID) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(nodeID->val_uint64));
  return buf;
}

}  // namespace vesk_aclmaint
