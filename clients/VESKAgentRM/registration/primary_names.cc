// ManagementServerRccp: the cache of this node's primary host names, its
// comparison with the copy stored in the class table, and the trusted-host
// list update when the primary name changed.
// Thread-safety: _obj_lock guards the cache and the difference flag; it is
// a leaf lock except for the class-table access of the comparison and store.
#include <cstdlib>
#include <string>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "rmf/RMRegistry.h"

using ObjLock = qv::MutexLock;

void ManagementServerRccp::cacheLocalHostPrimaryNames() {
  qv_array* names = nullptr;
  const int rc = VESK_COMMON::fetchLocalHostPrimaryHostnames(&names, 0);
  if (rc != 0 || names == nullptr) {
    {
      ObjLock lock(_obj_lock);
      CachedLocalHostPrimaryNamesDifferFromRegistry = 127;
    }
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to fetch primary names of local host - not caching result");
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 24, vesk_msg_text(24));
    return;
  }
  {
    ObjLock lock(_obj_lock);
    std::free(_primaryNamesOfLocalHost);  // one block, as the host-name helpers make it
    _primaryNamesOfLocalHost = names;
  }
  const int differ = _CachedLocalHostPrimaryNamesDifferFromRegistry();
  std::string newName;
  {
    ObjLock lock(_obj_lock);
    CachedLocalHostPrimaryNamesDifferFromRegistry = differ == 0 ? 0 : 1;
    if (differ == 1) newName = _primaryNameLocked();
  }
  // the key is fetched and stored outside the lock: the fetch may wait
  if (differ == 1 && !newName.empty()) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "Since our primary hostname has changed, adding the new hostname into the THL file");
    qv_binary* key = nullptr;
    if (ms_keys::getLocalHostPK(key) == 0 && key != nullptr) {
      qv_sd_element_t element;
      element.data_type = QV_BINARY_PTR;
      element._pad = 0;
      element.value.ptr_binary = key;
      ms_keys::storePublicKey(newName.c_str(), element);
      std::free(key);
    }
  }
}

int ManagementServerRccp::_CachedLocalHostPrimaryNamesDifferFromRegistry() {
  ObjLock lock(_obj_lock);
  if (_primaryNamesOfLocalHost == nullptr) return 0;
  ms_internal::ColumnBatch batch;
  batch.addRead(persClassAttrs[MSC_LocalHostPrimaryNames].pName, QV_CHAR_PTR_ARRAY);
  try {
    getClassTable()->getRow(0, batch.data(), batch.size());
    batch.ownValues();
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "------->>>> %s called, but attribute %d (%s) not found since an exception was thrown!",
                      "_CachedLocalHostPrimaryNamesDifferFromRegistry", MSC_LocalHostPrimaryNames,
                      persClassAttrs[MSC_LocalHostPrimaryNames].pName);
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 17, vesk_msg_text(17));
    return 127;
  }
  qv_array* stored = batch[0].value.ptr_array;
  if (stored == nullptr || stored->element_count == 0) return 127;
  return VESK_COMMON::areEqual(_primaryNamesOfLocalHost, stored, QV_CHAR_PTR, 0) ? 0 : 1;
}

void ManagementServerRccp::storeCachedLocalHostPrimaryNames() {
  ObjLock lock(_obj_lock);
  if (_primaryNamesOfLocalHost == nullptr) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "_primaryNamesOfLocalHost == NULL, nothing done");
    return;
  }
  qv_value_t v;
  v.ptr_array = _primaryNamesOfLocalHost;
  if (_setClassAttributeInRegistry(MSC_LocalHostPrimaryNames, v) == 0)
    CachedLocalHostPrimaryNamesDifferFromRegistry = 0;
}

std::string ManagementServerRccp::_primaryNameLocked() const {
  if (_primaryNamesOfLocalHost == nullptr || _primaryNamesOfLocalHost->element_count == 0 ||
      _primaryNamesOfLocalHost->elements[0].ptr_char == nullptr)
    return "";
  return _primaryNamesOfLocalHost->elements[0].ptr_char;
}

std::string ManagementServerRccp::currentPrimaryName() {
  ObjLock lock(_obj_lock);
  return _primaryNameLocked();
}

int ManagementServerRccp::getPrimaryNamesDifferFlag() {
  ObjLock lock(_obj_lock);
  return CachedLocalHostPrimaryNamesDifferFromRegistry;
}
