// Fuzz target: asn1_scan over arbitrary data with the library's own patterns
// (first byte picks one) and, after a NUL, with an arbitrary pattern.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavu_asn1.h"

static const char* const kPatterns[] = {
    "30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])",
    "30(02[4]30(06[0]X[1+])04[2]A0?[3])",
    "30(30(06[0]X[1+])03(00*[2]))",
    "30(020100 02[0&]02[1&]02[2&]02[3&]02[4&]02[5&]02[6&]02[7&])",
    "30(30(06092A864886F70D010101 0500)03(0030(02[0&]02[1&])))",
    "X[0+]",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Kavu_asn1elem el[KAVU_ASN1_MAXCAP];
  Kavu_item it[KAVU_ASN1_MAXCAP];
  const size_t np = sizeof(kPatterns) / sizeof(kPatterns[0]);
  // Copy so that reads past the end are caught as heap overflows.
  std::vector<uint8_t> body(data + 1, data + size);
  int32_t rc = asn1_scan(kPatterns[data[0] % np], body.data(), static_cast<int32_t>(body.size()), el, it);
  if (rc >= 0 && static_cast<size_t>(rc) != body.size()) __builtin_trap();
  const void* nul = std::memchr(data, 0, size);
  if (nul != nullptr) {
    size_t plen = static_cast<const uint8_t*>(nul) - data;
    std::string pattern(reinterpret_cast<const char*>(data), plen);
    std::vector<uint8_t> rest(static_cast<const uint8_t*>(nul) + 1, data + size);
    asn1_scan(pattern.c_str(), rest.data(), static_cast<int32_t>(rest.size()), el, it);
  }
  return 0;
}
