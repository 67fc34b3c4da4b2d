// The attribute pairs of a node management answer as the synchronisation
// list takes them: the one filter every path that stores a server's answer
// (define, refresh, a "LocalHostname" change) goes through.
// Thread-safety: a pure function (it traces).
#include <cstdint>

#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_tolv.h"

namespace ms_internal {

unsigned appendReturnedPairs(const qv_structured_data_t* sd, sdArray30& list, unsigned n) {
  qv_uint32_t i = 3;
  bool primarySeen = false;
  for (; i < sd->element_count && n < 30; ++i) {
    qv_sd_element_t id = sd->elements[i];
    // The server numbers its pairs with unsigned identifiers and the
    // synchronisation reads signed ones: without this the server's names
    // would never reach the row.
    if (id.data_type == QV_UINT32 && id.value.val_uint32 <= INT32_MAX) id.data_type = QV_INT32;
    // The server's node ID is element 1 of the answer and its primary names
    // are the first pair 9, what its grants were made for: a pair that
    // would say otherwise is left out.
    const bool isId = id.data_type == QV_INT32;
    const bool nodeId = isId && id.value.val_int32 == MS_MgmtSvrNodeID;
    const bool extraPrimary = isId && id.value.val_int32 == MS_MgmtSvrPrimaryNames && primarySeen;
    if (isId && id.value.val_int32 == MS_MgmtSvrPrimaryNames) primarySeen = true;
    if (nodeId || extraPrimary) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "the server's answer carries a pair %d of its own at element %u; it is left out",
                        static_cast<int>(id.value.val_int32), static_cast<unsigned>(i));
      ++i;  // and its value
      continue;
    }
    list.elements[n++] = id;
    if (i + 1 < sd->element_count && n < 30) list.elements[n++] = sd->elements[++i];
  }
  if (i < sd->element_count && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "Too many values returned from RequestNodeManagement(), stoping at %d",
                    static_cast<int>(n));
  list.element_count = n;
  return n;
}

}  // namespace ms_internal
