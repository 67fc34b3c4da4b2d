// Fuzz target: any bytes as a stored column value. Decoding never reads out of
// bounds; what decodes re-encodes to the same bytes and copies cleanly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv_column_codec.h"

using namespace qv_select;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv_data_type_t t;
  qv_value_t v;
  if (decodeValue(data, size, &t, &v) != 0) return 0;
  std::string again;
  if (encodeValue(t, v, &again) != 0) std::abort();
  if (again != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  qv_value_t c;
  if (copyValue(t, v, &c) != 0) std::abort();
  if (isPointerType(t)) {
    std::free(c.ptr_array);
    std::free(v.ptr_array);
  }
  return 0;
}
