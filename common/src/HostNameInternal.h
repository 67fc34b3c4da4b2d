// Internal to HostNameUtils: the module trace and the one-block name arrays.
// Thread-safety: the functions touch only their arguments.
#ifndef VESK_COMMON_HOSTNAMEINTERNAL_H
#define VESK_COMMON_HOSTNAMEINTERNAL_H

#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "trace.h"

namespace VESK_COMMON {
namespace internal {

// Writes a module trace record when the module switch is on.
void tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Builds one malloc block: header, max(kNameSlots, names) slots, then a text
// area of max(textArea, needed) bytes holding the names packed (each cut to
// kNameBound characters). The whole block is zero-filled first. Null when
// memory is short.
qv_array* buildNameBlock(const std::vector<std::string>& names, size_t textArea);

}  // namespace internal
}  // namespace VESK_COMMON

#define VC_TRACE(...)                                                               \
  do {                                                                              \
    if (::VESK_COMMON::TRACE_ENABLED) ::VESK_COMMON::internal::tracef(__VA_ARGS__); \
  } while (0)

#endif  // VESK_COMMON_HOSTNAMEINTERNAL_H
