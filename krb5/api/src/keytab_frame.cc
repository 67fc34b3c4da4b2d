// The framing of a keytab file (version bytes, then length-prefixed
// records), read before the Kerberos library sees the file, so that a
// keytab cut short is refused instead of merged in part.
// Thread-safety: pure function.
#include <cstdint>

#include "keytab_internal.h"

namespace vesk_krb5 {

long keytabRecordCount(const unsigned char* p, size_t n) {
  if (p == nullptr || n < 2 || p[0] != 5 || (p[1] != 1 && p[1] != 2)) return -1;
  const bool bigEndian = p[1] == 2;  // version 1 is in the writer's order: this host's
  long records = 0;
  size_t at = 2;
  while (at < n) {
    if (n - at < 4) return -1;  // a length cut short
    uint32_t u;
    if (bigEndian) {
      u = (uint32_t)p[at] << 24 | (uint32_t)p[at + 1] << 16 | (uint32_t)p[at + 2] << 8 | p[at + 3];
    } else {
      u = (uint32_t)p[at + 3] << 24 | (uint32_t)p[at + 2] << 16 | (uint32_t)p[at + 1] << 8 | p[at];
    }
    at += 4;
    const int32_t size = (int32_t)u;
    if (size == 0) return records;  // the library's end of the entries
    // a negative length is a hole of that many bytes left by a removal
    const uint64_t len = size < 0 ? (uint64_t)(-(int64_t)size) : (uint64_t)size;
    if (len > n - at) return -1;  // a record cut short
    at += (size_t)len;
    if (size > 0) ++records;
  }
  return records;
}

}  // namespace vesk_krb5
