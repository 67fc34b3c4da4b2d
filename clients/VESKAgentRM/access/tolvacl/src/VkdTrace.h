// The program's trace component "_VKD" (categories 0 "Errors", 1 "Info"),
// found or created on first use. Thread-safety: safe from any thread.
#ifndef VESK_TOLVACL_VKDTRACE_H
#define VESK_TOLVACL_VKDTRACE_H

#include "trace.h"

namespace vesk_tolvacl {
constexpr uint32_t kErrors = 0;
constexpr uint32_t kInfo = 1;
tessel_base::TraceComponent* vkdTrace();
}  // namespace vesk_tolvacl

#define VKD_TRACE(cat, ...)                                       \
  do {                                                            \
    tessel_base::TraceComponent* vkd_ = vesk_tolvacl::vkdTrace(); \
    if (TR_ON(vkd_, (cat), 1)) vkd_->recordf((cat), __VA_ARGS__); \
  } while (0)

#endif
