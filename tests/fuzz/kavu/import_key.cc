// Fuzz target: Kavu_importKey of every kind on arbitrary DER (first byte
// picks the kind); an imported key is used once in each direction.
#include <cstdint>
#include <vector>

#include "kavu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  void* ctx = nullptr;
  if (Kavu_getUnseededSwContext(&ctx) != 0) return 0;
  std::vector<uint8_t> der(data + 1, data + size);
  void* key = nullptr;
  int32_t kind = 1 + data[0] % 3;
  if (Kavu_importKey(&key, ctx, kind, der.data(), static_cast<int32_t>(der.size())) == 0) {
    int32_t k = Kavu_getSize(key);
    // Bound the work per input: operations on huge moduli are slow, not wrong.
    if (k > 0 && k <= 256) {
      std::vector<uint8_t> in(static_cast<size_t>(k), 0x42), out(static_cast<size_t>(k));
      if (Kavu_rsaEncrypt(key, 0, 0, in.data(), k, out.data()) != k) __builtin_trap();
      if (Kavu_typeOf(key) == KAVU_T_RSAPRIV) {
        int32_t rc = Kavu_rsaDecrypt(key, 0x60, 0, in.data(), k, out.data());
        if (rc > k) __builtin_trap();
      }
    }
  }
  Kavu_dispose(&key);
  Kavu_dispose(&ctx);
  return 0;
}
