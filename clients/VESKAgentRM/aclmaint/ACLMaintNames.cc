// Checks of host names from outside and the node ID text.
#include <stdio.h>

#include "ACLMaintInternal.h"

namespace vesk_aclmaint {

bool hostNameIsSafe(const char* h) {
  if (h == nullptr || h[0] == '\0' || h[0] == '-') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(h); *p != '\0'; ++p) {
    // The bytes are compared unsigned: as signed char, those from 0x80 up would be negative and be
    // refused as control characters. Here they pass.
    if (*p <= 0x20 || *p == 0x7f) return false;
  }
  return true;
}

std::string traceableName(const char* h) {
  if (h == nullptr) return "(null)";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(h); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      char hex[8];
      // A tab becomes \x09. Blanks stay as they are, though hostNameIsSafe refuses them.
      snprintf(hex, sizeof hex, "\\x%02x", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

std::string nodeIdText(const qv_value_t* nodeID) {
  char buf[32];
  // The node ID must not be null. 0x1f40 gives "0x0000000000001f40".
  snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(nodeID->val_uint64));
  return buf;
}

}  // namespace vesk_aclmaint
