// ms_access::updateTOLVACLs: the management server's entries in
// the Tolv ACLs of "ZARN.LPCommands". Thread-safety: calls are serialised by
// a mutex of their own (a leaf lock), so that two read-change-write cycles
// never overwrite each other.
#include <stdlib.h>

#include <vector>

#include "ACLMaintInternal.h"
#include "UpdateLocalTOLVACLs.h"
#include "VESKAgentRMErrors.h"
#include "ms_access.h"

using namespace vesk_aclmaint;

namespace {
// Held over one read-change-write of the Tolv ACLs.
qv::Mutex tolvACLMutex;
}  // namespace

int ms_access::updateTOLVACLs(const qv_array_t* hosts, int operation, const qv_value_t* nodeID) {
  if (VESK_TRACE_INFO()) pTrace->recordId(1, kTolvEntry, "updateTOLVACLs");
  int refused = 0;
  uint32_t count = hosts != nullptr ? hosts->element_count : 0;
  std::vector<char*> kept;
  for (uint32_t i = 0; i < count; ++i) {
    char* h = hosts->elements[i].ptr_char;
    if (aclHostNameIsSafe(h, nodeID)) {
      kept.push_back(h);
      continue;
    }
    refused = 1;
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0,
                      "updateTOLVACLs: refusing host name [%s]: empty, blank, control "
                      "character, leading '-', '@', too long or a local name",
                      traceableName(h).c_str());
    }
  }
  int rc = 0;
  if (!kept.empty() || (nodeID != nullptr && refused == 0)) {
    qv_array_t* safe = static_cast<qv_array_t*>(malloc(QV_ARRAY_SIZE(kept.size() + 1)));
    if (safe == nullptr) {
      rc = 1;
    } else {
      safe->element_count = static_cast<qv_uint32_t>(kept.size());
      safe->_pad = 0;
      for (size_t i = 0; i < kept.size(); ++i) safe->elements[i].ptr_char = kept[i];
      {
        qv::MutexLock hold(tolvACLMutex);
        rc = updateLocalTOLVACLs(safe, operation != 0, nodeID);
      }
      free(safe);
    }
  }
  if (VESK_TRACE_INFO()) pTrace->recordId(1, kTolvExit, "updateTOLVACLs");
  return rc | refused;
}

int ms_access::updateTOLVACLs(const char* host, int operation, const qv_value_t* nodeID) {
  qv_array_t one;
  one.element_count = 1;
  one._pad = 0;
  one.elements[0].ptr_char = const_cast<char*>(host);
  return updateTOLVACLs(&one, operation, nodeID);
}
