// Helpers every subsystem of the daemon shares: the trace of the calling
// thread's pending Tolv error and the class control point's audit-log
// environment.
// Thread-safety: every function is reentrant; auditEnv is atomic.
#ifndef VESK_MS_SHARED_H
#define VESK_MS_SHARED_H

#include <atomic>
#include <string>

#include "clog.h"

namespace ms_internal {

// The class control point's audit-log environment for the static members
// (null before start-up and after tear-down: records are dropped).
extern std::atomic<clog_env_t*> auditEnv;

// Traces "TOLV error is [%s" with the calling thread's pending error text.
void traceTolvError();
// The calling thread's pending error text ("" when none).
std::string tolvErrorText();

}  // namespace ms_internal

#endif  // VESK_MS_SHARED_H
