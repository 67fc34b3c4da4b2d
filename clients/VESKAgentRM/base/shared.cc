// The helpers every subsystem shares; see ms_shared.h.
#include "VESKAgentRMErrors.h"
#include "cu.h"
#include "ms_internal.h"
#include "ms_shared.h"
#include "qv_values.h"

namespace ms_internal {

// Holds the shared audit-log pointer, turns the calling thread's pending Tolv error into text for
// traces, and frees the strings inside system information records.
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
  // Copied before the releases below, so the result doesn't depend on the library's buffer.
  std::string out = text ? text : "";
  cu_rel_errmsg(text);
  cu_rel_error(err);
  return out;
}

}  // namespace ms_internal

void ms_internal::freeSystemInformation(sdArray30& sd) {
  // Caps the count at 30 so a larger element_count can't lead past the array.
  const unsigned n = sd.element_count <= 30 ? sd.element_count : 30;
  for (unsigned i = 0; i < n; ++i) {
    qv_sd_element_t& e = sd.elements[i];
    if (e.data_type == QV_CHAR_PTR || e.data_type == QV_CHAR_PTR_ARRAY)
      qv_value_free(static_cast<qv_data_type_t>(e.data_type), &e.value);
  }
}
