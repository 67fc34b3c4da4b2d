// Helpers private to the framework: its own trace component "_RMF".
// Thread-safety: the component is created once and then only read.
#ifndef RMF_INTERNAL_H
#define RMF_INTERNAL_H

#include "trace.h"

namespace tessel_rmf {

// The framework's trace component "_RMF" (categories 0 "Errors", 1 "Info").
// Never null.
tessel_base::TraceComponent* rmfTrace();

}  // namespace tessel_rmf

#define RMF_TRACE_ERRORS() TR_ON(::tessel_rmf::rmfTrace(), 0, 1)
#define RMF_TRACE_INFO(lvl) TR_ON(::tessel_rmf::rmfTrace(), 1, (lvl))

#endif  // RMF_INTERNAL_H
