// The cache of this node's primary host names, its comparison with the copy
// stored in the class table, and the trusted-host list update when the
// primary name changed.
// Thread-safety: _lock guards the cache and the difference flag; it is a
// leaf lock except for the class-table access of the comparison and store.
#include <cstdlib>
#include <string>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "primary_name_cache.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

using ObjLock = qv::MutexLock;

void PrimaryNameCache::refresh() {
  qv_array* names = nullptr;
  const int rc = VESK_COMMON::fetchLocalHostPrimaryHostnames(&names, 0);
  if (rc != 0 || names == nullptr) {
    {
      ObjLock lock(_lock);
      _differ = 127;
    }
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to fetch primary names of local host - not caching result");
    clog_rec(_owner.getClogEnv(), __FILE__, __LINE__, "1", 4, 24, vesk_msg_text(24));
    return;
  }
  {
    ObjLock lock(_lock);
    std::free(_names);  // one block, as the host-name helpers make it
    _names = names;
  }
  const int differ = differsFromRegistry();
  std::string newName;
  {
    ObjLock lock(_lock);
    _differ = differ == 0 ? 0 : 1;
    if (differ == 1) newName = _firstLocked();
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

int PrimaryNameCache::differsFromRegistry() {
  ObjLock lock(_lock);
  if (_names == nullptr) return 0;
  ms_internal::ColumnBatch batch;
  batch.addRead(persClassAttrs[MSC_LocalHostPrimaryNames].pName, QV_CHAR_PTR_ARRAY);
  try {
    _owner.getClassTable()->getRow(0, batch.data(), batch.size());
    batch.ownValues();
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "------->>>> %s called, but attribute %d (%s) not found since an exception was thrown!",
          "differsFromRegistry", MSC_LocalHostPrimaryNames, persClassAttrs[MSC_LocalHostPrimaryNames].pName);
    clog_rec(_owner.getClogEnv(), __FILE__, __LINE__, "1", 4, 17, vesk_msg_text(17));
    return 127;
  }
  qv_array* stored = batch[0].value.ptr_array;
  if (stored == nullptr || stored->element_count == 0) return 127;
  return VESK_COMMON::areEqual(_names, stored, QV_CHAR_PTR, 0) ? 0 : 1;
}

void PrimaryNameCache::store() {
  ObjLock lock(_lock);
  if (_names == nullptr) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "no primary names cached, nothing done");
    return;
  }
  qv_value_t v;
  v.ptr_array = _names;
  if (_owner._setClassAttributeInRegistry(MSC_LocalHostPrimaryNames, v) == 0) _differ = 0;
}

std::string PrimaryNameCache::_firstLocked() const {
  if (_names == nullptr || _names->element_count == 0 || _names->elements[0].ptr_char == nullptr) return "";
  return _names->elements[0].ptr_char;
}

std::string PrimaryNameCache::current() const {
  ObjLock lock(_lock);
  return _firstLocked();
}

int PrimaryNameCache::differFlag() const {
  ObjLock lock(_lock);
  return _differ;
}

bool PrimaryNameCache::cached() const {
  ObjLock lock(_lock);
  return _names != nullptr;
}

qv_array* PrimaryNameCache::copy() const {
  qv_value_t out;
  out.ptr_array = nullptr;
  ObjLock lock(_lock);
  if (_names != nullptr) {
    qv_value_t src;
    src.ptr_array = _names;
    if (qv_value_copy(QV_CHAR_PTR_ARRAY, &src, &out) != 0) out.ptr_array = nullptr;
  }
  return out.ptr_array;
}

void PrimaryNameCache::clear() {
  ObjLock lock(_lock);
  std::free(_names);  // one block with its strings
  _names = nullptr;
}
