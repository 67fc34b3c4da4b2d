// Fuzz target: Kavu_key_decodeMaterial on arbitrary DER; every item it
// returns must lie inside the input.
#include <cstdint>
#include <vector>

#include "kavu_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> der(data, data + size);
  Kavu_item items[KAVU_MAT_ITEMS];
  int32_t rc = Kavu_key_decodeMaterial(der.data(), static_cast<int32_t>(der.size()), items);
  for (const Kavu_item& i : items) {
    if (i.data == nullptr) continue;
    if (rc < 0 || i.data < der.data() || i.len < 0 || i.data + i.len > der.data() + der.size())
      __builtin_trap();
  }
  return 0;
}
