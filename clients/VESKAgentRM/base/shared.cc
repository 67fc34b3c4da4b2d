// The helpers every subsystem shares; see ms_shared.h.
#include "VESKAgentRMErrors.h"
#include "cu.h"
#include "ms_shared.h"

namespace ms_internal {

std::atomic<clog_env_t*> auditEnv{nullptr};

void traceTolvError() {
  if (!VESK_TRACE_ERRORS()) return;
  pTrace->recordf(0, "TOLV error is [%s", tolvErrorText().c_str());
}

std::string tolvErrorText() {
  cu_error_t* err = nullptr;
  char* text = nullptr;
  cu_get_error(&err);
  cu_get_errmsg(err, &text);
  std::string out = text ? text : "";
  cu_rel_errmsg(text);
  cu_rel_error(err);
  return out;
}

}  // namespace ms_internal
