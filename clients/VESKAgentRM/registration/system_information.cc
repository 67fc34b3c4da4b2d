// The system information record sent to management servers: attribute-id /
// value pairs of the node's "ZARN.ManagedNode" resource on the server.
// Thread-safety: any request thread; the primary-name cache is read under
// its lock and copied, so a refresh of the cache cannot free a record's list.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "ProductLevelCache.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_request.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_values.h"

namespace {

void put(sdArray30& sd, unsigned& n, qv_data_type_t type, qv_value_t v) {
  sd.elements[n].data_type = type;
  sd.elements[n]._pad = 0;
  sd.elements[n].value = v;
  ++n;
}
void putU32(sdArray30& sd, unsigned& n, uint32_t x) {
  qv_value_t v;
  v.val_uint64 = 0;
  v.val_uint32 = x;
  put(sd, n, QV_UINT32, v);
}
void putText(sdArray30& sd, unsigned& n, const std::string& s) {
  qv_value_t v;
  v.ptr_char = qv_string_dup(s.c_str());
  put(sd, n, QV_CHAR_PTR, v);
}

}  // namespace

namespace ms_internal {

void getSystemInformation(ManagementServerRccp& rccp, sdArray30& sd, int manager_type, uint64_t protocols) {
  (void)protocols;
  const SystemInfo* systemInfo = rccp.machineFacts();
  ProductLevelCache* clientLevel = rccp.clientLevelCache();
  std::string type, model, serial, level;
  unsigned long lparId = 0;
  if (systemInfo != nullptr) {
    // read but not sent: what the record used to carry
    systemInfo->getMachineType(type);
    systemInfo->getMachineModel(model);
    systemInfo->getSerialNumber(serial);
    if (systemInfo->getLPARId(lparId) != 0) lparId = 0;
    const int lrc =
        clientLevel != nullptr ? clientLevel->level(level) : systemInfo->getVESK_ClientVersion(level);
    if (lrc != 0) level.clear();
  }
  unsigned n = 0;
  putU32(sd, n, 0);

  const int lpar = getLPARType();
  const char* format = nullptr;
  if (manager_type == VESK_TYPE) {
    if (lpar == 1)
      format = "%d";
    else if (lpar == 0)
      format = "%03d";
  } else if (manager_type == PELK_TYPE) {
    format = lpar == 1 ? "%d" : "%03d";
  } else if (VESK_TRACE_ERRORS()) {
    pTrace->recordf(0, "Internal error in %s, line %d.", "_GetSystemInformation", __LINE__);
  }
  if (format != nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(lparId));
    putU32(sd, n, 7);
    putText(sd, n, text);
  } else if (manager_type == VESK_TYPE && VESK_TRACE_INFO()) {
    pTrace->recordf(
        1, "Dont know what kind of LPAR we are on, so not sending any LPARID in _GetSystemInformation()");
  }

  putU32(sd, n, 20);
  qv_value_t id;
  id.val_uint64 = rccp.getNodeID();
  put(sd, n, QV_UINT64, id);
  putU32(sd, n, 34);
  putText(sd, n, level.empty() ? "unknown" : level);
  putU32(sd, n, 1001);
  qv_value_t names;
  names.ptr_array = rccp.primaryNames().copy();
  if (names.ptr_array == nullptr) names.ptr_array = qv_array_new(0);
  put(sd, n, QV_CHAR_PTR_ARRAY, names);
  sd.element_count = n;
  sd._pad = 0;
}

}  // namespace ms_internal
