// The safe-name rule (cu_name.h).
// Thread-safety: pure function.
#include "cu_name.h"

extern "C" int cu_name_is_safe(const char* name, size_t len, size_t max_len) {
  if (name == nullptr || len == 0 || len > max_len || name[0] == '-') return 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7f) return 0;
  }
  return 1;
}
