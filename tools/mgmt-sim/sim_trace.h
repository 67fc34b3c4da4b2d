// The trace component "_MSM" of mgmt-sim (categories 0 Errors, 1 Info) and
// the two macros that test its level before a record is built. Keys are
// never traced.
// Thread-safety: as the trace library.
#ifndef MGMT_SIM_SIM_TRACE_H
#define MGMT_SIM_SIM_TRACE_H

#include "trace.h"

namespace mgmtsim {
// The component, made by simTrace() on first use.
tessel_base::TraceComponent* simTrace();
}  // namespace mgmtsim

#define SIM_ERR(...)                                                                        \
  do {                                                                                      \
    if (TR_ON(::mgmtsim::simTrace(), 0, 1)) ::mgmtsim::simTrace()->recordf(0, __VA_ARGS__); \
  } while (0)
#define SIM_INFO(...)                                                                       \
  do {                                                                                      \
    if (TR_ON(::mgmtsim::simTrace(), 1, 1)) ::mgmtsim::simTrace()->recordf(1, __VA_ARGS__); \
  } while (0)

#endif  // MGMT_SIM_SIM_TRACE_H
