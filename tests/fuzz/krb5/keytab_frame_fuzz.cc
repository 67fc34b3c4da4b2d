// Feeds arbitrary bytes as a keytab file to the framing check: it never
// reads past the input, and a count it gives is at most one entry per five
// bytes after the version (a length and at least one byte each).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keytab_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long n = vesk_krb5::keytabRecordCount(data, size);
  if (n < -1) abort();
  if (n > 0 && static_cast<size_t>(n) * 5 > size - 2) abort();
  return 0;
}
