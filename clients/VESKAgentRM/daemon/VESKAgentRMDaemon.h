// The daemon object of ZARN.VESKAgentRMd: the framework's daemon with the
// program's construction values; it adds nothing to it.
// Thread-safety: as RMDaemon.
#ifndef VESK_VESKAGENTRMDAEMON_H
#define VESK_VESKAGENTRMDAEMON_H

#include <cstddef>

#include "rmf/RMDaemon.h"

class VESKAgentRMDaemon : public tessel_rmf2v::RMDaemon {
 public:
  // Passes the five values and a trailing 0 to RMDaemon.
  VESKAgentRMDaemon(const char* pResourceManagerName, size_t traceFileSize, size_t maxDiskSpace,
                    const char* pDefaultTraceSpec, const char* pDefaultLongTraceSpec)
      : RMDaemon(pResourceManagerName, traceFileSize, maxDiskSpace, pDefaultTraceSpec, pDefaultLongTraceSpec,
                 0) {}
};

#define VESK_TRACE_FILE_SIZE 262144u
#define VESK_MAX_DISK_SPACE 5242880u
#define VESK_DEFAULT_TRACE_SPEC "*:Errors=255,_RMF:Info=2,_VKD:Info=1"
#define VESK_DEFAULT_LONG_TRACE_SPEC "*:*=255"

#endif  // VESK_VESKAGENTRMDAEMON_H
