// The daemon object of ZARN.VESKAgentRMd: the framework's daemon with the
// program's construction values; a refresh (SIGHUP) runs the next polling
// step of the class control point now.
// Thread-safety: as RMDaemon; the target is set before handleSRC runs.
#ifndef VESK_VESKAGENTRMDAEMON_H
#define VESK_VESKAGENTRMDAEMON_H

#include <cstddef>

#include "ManagementServer.h"
#include "console_polling.h"
#include "rmf/RMDaemon.h"

class VESKAgentRMDaemon : public tessel_rmf2v::RMDaemon {
 public:
  // Passes the five values and a trailing 0 to RMDaemon.
  VESKAgentRMDaemon(const char* pResourceManagerName, size_t traceFileSize, size_t maxDiskSpace,
                    const char* pDefaultTraceSpec, const char* pDefaultLongTraceSpec)
      : RMDaemon(pResourceManagerName, traceFileSize, maxDiskSpace, pDefaultTraceSpec, pDefaultLongTraceSpec,
                 0) {}
  // REQUIRES: rccp outlives handleSRC, or is null (a refresh then only traces).
  void setRefreshTarget(ManagementServerRccp* rccp) { _rccp = rccp; }
  void refresh() override {
    RMDaemon::refresh();
    if (_rccp != nullptr) _rccp->polling()._pollNow();
  }

 private:
  ManagementServerRccp* _rccp = nullptr;
};

#define VESK_TRACE_FILE_SIZE 262144u
#define VESK_MAX_DISK_SPACE 5242880u
#define VESK_DEFAULT_TRACE_SPEC "*:Errors=255,_RMF:Info=2,_VKD:Info=1"
#define VESK_DEFAULT_LONG_TRACE_SPEC "*:*=255"

#endif  // VESK_VESKAGENTRMDAEMON_H
