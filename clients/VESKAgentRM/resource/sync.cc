// ManagementServerRcp: storing the attribute list a management server
// returned (SyncAttributes), the manager type as an integer, the remembered
// console slot string and storage facility ID.
// Thread-safety: runs on request threads and the polling thread; the two
// setters are not locked (each resource is handled by one thread at a time).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"

namespace {

// True when a pointer value and every element of a string array are there.
bool valueIsComplete(const qv_sd_element_t& e) {
  if (e.data_type == QV_CHAR_PTR) return e.value.ptr_char != nullptr;
  if (e.data_type == QV_CHAR_PTR_ARRAY) {
    const qv_array* a = e.value.ptr_array;
    if (a == nullptr) return false;
    for (qv_uint32_t i = 0; i < a->element_count; ++i)
      if (a->elements[i].ptr_char == nullptr) return false;
  }
  return true;
}

}  // namespace

int ManagementServerRcp::SyncAttributes(sdArray30* data, unsigned int element_count,
                                        bool performNotifications, bool& requestDTOLVUpdate) {
  requestDTOLVUpdate = false;
  if (element_count % 2 != 0 || element_count == 0 || data == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Odd number of elements passed - got %d of them", (int)element_count);
    return -2;
  }
  // an sdArray30 holds at most 30 elements: never read past them
  if (element_count > 30) element_count = 30;
  bool registryChanged = false;
  rm_attribute_value changedList[MS_PersResAttrCount];
  unsigned changedCount = 0;
  for (unsigned int k = 0; k + 1 < element_count; k += 2) {
    const qv_sd_element_t& idElem = data->elements[k];
    qv_sd_element_t& valElem = data->elements[k + 1];
    if (idElem.data_type != QV_INT32) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "bad attribute ID type (%d) for element [%d], skipping", (int)idElem.data_type,
                        (int)k);
      continue;
    }
    const int id = idElem.value.val_int32;
    if (id < MS_LocalHostname || id > MS_ClusterSNum) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "Syncng of attribute %d not supported, skipping it", id);
      continue;
    }
    // a value not of the attribute's type would be read as the wrong member
    if (valElem.data_type != static_cast<uint32_t>(persResAttrs[id].dataType)) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "value of attribute %d has type %d, expected %d, skipping", id,
                        (int)valElem.data_type, (int)persResAttrs[id].dataType);
      continue;
    }
    // a remote server may send a null text or list: nothing to compare or store
    if (!valueIsComplete(valElem)) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "value of attribute %d is null or holds a null element, skipping", id);
      continue;
    }
    bool changed = false;
    const int rc = _updateAttributeInRegistry(id, valElem.value, changed);
    if (rc != 0) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "error updating attribute %d, _updateAttributeInRegistry() returned %d", id, rc);
      continue;
    }
    if (!changed) continue;
    registryChanged = true;
    if (performNotifications && changedCount < MS_PersResAttrCount) {
      changedList[changedCount].rm_attribute_id = id;
      changedList[changedCount].rm_data_type = static_cast<qv_data_type_t>(valElem.data_type);
      changedList[changedCount].rm_value = valElem.value;
      ++changedCount;
    }
    if (id == MS_LocalHostname || id == MS_MgmtSvrNodeID) requestDTOLVUpdate = true;
  }
  if (registryChanged && performNotifications && changedCount > 0) {
    notifyPersistentResourceAttrsModified(changedList, changedCount);
    if (itsMonitoringFlags & 1u) {
      itsConfigChangedState = 1;
      int cc = 0;
      reportDynAttributeValues(&cc, 1, nullptr);
      itsConfigChangedState = 0;
    }
  }
  return 0;
}

int ManagementServerRcp::_getManagerTypeAsInt() const {
  PRAValue v(MS_ManagerType);
  if (_getAttributeFromRegistry(v) != 0 || v.rm_value.ptr_char == nullptr) return -1;
  for (int t = PELK_TYPE; t <= VESK_TYPE; ++t)
    if (std::strcmp(v.rm_value.ptr_char, msTypeNames[t]) == 0) return t;
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unknown ManagerType [%s]", v.rm_value.ptr_char);
  clog_rec(msRccp()->getClogEnv(), __FILE__, __LINE__, "1", 4, 30, vesk_msg_text(30));
  return -1;
}

void ManagementServerRcp::setRTASInfo(const char* rtas_info) {
  qv::MutexLock hold(_obj_lock);
  if (rtas_info == nullptr)
    _currentRTAS_string.clear();
  else
    _currentRTAS_string.assign(rtas_info, strnlen(rtas_info, kMaxRTASInfo));
  _currentRTAS_string.shrink_to_fit();
}

void ManagementServerRcp::setSFID(const char* newSFID) {
  std::free(_currentSFID);
  _currentSFID = newSFID ? strdup(newSFID) : nullptr;
}
