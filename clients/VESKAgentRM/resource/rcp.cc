// The resource control point: construction and the registry attribute
// storage of one resource's row.
#include <cstdlib>
#include <cstring>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "rmf/RMRegistry.h"

using tessel_rmf::RMColumnValue;

ManagementServerRcp::ManagementServerRcp(const qv_resource_handle* pHandle, tessel_rmf2v::RMRccp* pRccp,
                                         unsigned int variety)
    : RMRcp(pHandle, pRccp, variety) {}

ManagementServerRcp::~ManagementServerRcp() {
  std::free(_currentSFID);
  _currentSFID = nullptr;
}

ManagementServerRccp* ManagementServerRcp::msRccp() const {
  return static_cast<ManagementServerRccp*>(getRccp());
}

int ManagementServerRcp::_getAttributeFromRegistry(PRAValue& v) const {
  static const char* fn = "_getAttributeFromRegistry";
  if (v.rm_attribute_id < 0 || v.rm_attribute_id >= MS_PersResAttrCount) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "%s called, but attribute id %d is not valid, returning 1", fn, v.rm_attribute_id);
    return 1;
  }
  try {
    RMColumnValue col = {persResAttrs[v.rm_attribute_id].pName, v.rm_data_type, {}};
    col.value.val_uint64 = 0;
    qv_value_t key;
    key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
    msRccp()->getResourceTablePtr()->getValuesByKey(key, &col, 1);
    v.rm_value = col.value;
    return 0;
  } catch (const std::exception&) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0,
                      "------->>>> %s called, but attribute %d (%s) not found since an exception was thrown!",
                      fn, v.rm_attribute_id, persResAttrs[v.rm_attribute_id].pName);
    clog_rec(msRccp()->getClogEnv(), __FILE__, __LINE__, "1", 4, 17, cu_mesgtbl_VESKAgentRM_set[17]);
    return 1;
  }
}

int ManagementServerRcp::_setAttributeInRegistry(int id, qv_value_t& value) {
  try {
    RMColumnValue col = {persResAttrs[id].pName, persResAttrs[id].dataType, value};
    qv_value_t key;
    key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
    msRccp()->getResourceTablePtr()->setValuesByKey(key, &col, 1);
    return 0;
  } catch (const std::exception&) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "Exception raised while setting value for attribute %d in registry", id);
    return 1;
  }
}

int ManagementServerRcp::_updateAttributeInRegistry(int id, qv_value_t& value, bool& changed) {
  changed = false;
  if (id < MS_LocalHostname || id > MS_ClusterSNum) {
    if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, "Updating of attribute %d not supported", id);
    return 1;
  }
  PRAValue cur(id);
  int rc = _getAttributeFromRegistry(cur);
  if (rc != 0) {
    if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, " _getAttributeFromRegistry() returned %d, aborting", rc);
    return 2;
  }
  const char* name = persResAttrs[id].pName;
  bool differ = false;
  if (id == MS_MgmtSvrNodeID) {
    differ = cur.rm_value.val_uint64 != value.val_uint64;
    if (differ && TR_ON(pTrace, 1, 1))
      pTrace->recordf(1, "attr '%s' has changed from [0x%016llx] to [0x%016llx]", name,
                      (unsigned long long)cur.rm_value.val_uint64, (unsigned long long)value.val_uint64);
  } else if (id == MS_ConnectivityNames || id == MS_MgmtSvrPrimaryNames) {
    differ = !VESK_COMMON::areEqual(cur.rm_value.ptr_array, value.ptr_array, QV_CHAR_PTR, 0);
    if (differ && TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "attr '%s' has changed", name);
  } else {
    const char* a = cur.rm_value.ptr_char ? cur.rm_value.ptr_char : "";
    const char* b = value.ptr_char ? value.ptr_char : "";
    differ = std::strcmp(a, b) != 0 || ((cur.rm_value.ptr_char == nullptr) != (value.ptr_char == nullptr));
    if (differ && TR_ON(pTrace, 1, 1))
      pTrace->recordf(1, "attr '%s' has changed from [%s] to [%s]", name, a, b);
  }
  if (!differ) {
    if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "no change in value of '%s'", name);
    return 0;
  }
  rc = _setAttributeInRegistry(id, value);
  if (rc == 0) {
    changed = true;
  } else if (TR_ON(pTrace, 0, 1)) {
    pTrace->recordf(0, "_setAttributeInRegistry() returned %d, aborting", rc);
  }
  return 0;
}
