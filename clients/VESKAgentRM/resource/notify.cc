// ManagementServerRcp: change-notification switches, monitoring of
// "ConfigChanged", the two report routines and the resource action.
// Thread-safety: runs on request threads; the flag bytes are read and
// written without a lock (a switch and a report may race harmlessly).
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_notify.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

using ms_internal::ColumnBatch;

namespace {

bool validPersId(int id) { return id >= 0 && static_cast<unsigned>(id) < numPersResAttrs; }
bool validDynId(int id) { return id >= 0 && static_cast<unsigned>(id) < numDynResAttrs; }

// Error of an identifier for the notification and monitoring switches, or
// null when it is valid and applies to the variety.
cu_error_t* switchError(int id, bool dynamic, unsigned int variety, const char* func) {
  if (dynamic ? !validDynId(id) : !validPersId(id))
    return pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, func, nullptr);
  const unsigned char* varieties = dynamic ? dynResAttrs[id].varieties : persResAttrs[id].varieties;
  if (!ms_internal::inVariety(varieties, variety))
    return pkg_common_error(tessel_rmf::RM_ENOTINVARIETY, func, nullptr);
  return nullptr;
}

}  // namespace

void ManagementServerRcp::enablePersResourceAttrsNotification(
    tessel_rmf2v::RMAttributeValueResponse* response, int* ids, unsigned int count) {
  ms_internal::enableNotification(
      response, ids, count, itsNotificationFlags,
      [this](int id) { return switchError(id, false, getResourceVariety(), pEnablePRANName); },
      [this](int* list, unsigned n, tessel_rmf2v::RMAttributeValueResponse* r) {
        reportPersAttributeValues(list, n, r);
      });
}

void ManagementServerRcp::disablePersResourceAttrsNotification(tessel_rmf2v::RMAttributeIdResponse* response,
                                                               int* ids, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    cu_error_t* err = switchError(id, false, getResourceVariety(), pDisablePRANName);
    if (err == nullptr) ms_internal::clearBit(itsNotificationFlags, id);
    response->addResult(id, err);
    cu_rel_error(err);
  }
  response->done();
}

void ManagementServerRcp::startMonitoringResourceAttrs(tessel_rmf2v::RMAttributeValueResponse* response,
                                                       rm_monitoring_data* data, unsigned int count) {
  // "ConfigChanged" is a state variable: reported on change, never sampled
  ms_internal::startMonitoring(
      response, data, count, &itsMonitoringFlags,
      [this](const rm_monitoring_data& d) {
        return switchError(d.rm_attribute_id, true, getResourceVariety(), pStartMRAName);
      },
      [this](int* list, unsigned n, tessel_rmf2v::RMAttributeValueResponse* r) {
        reportDynAttributeValues(list, n, r);
      });
}

void ManagementServerRcp::stopMonitoringResourceAttrs(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                                      unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    cu_error_t* err = switchError(id, true, getResourceVariety(), pStopMRAName);
    if (err == nullptr) itsMonitoringFlags = static_cast<unsigned char>(itsMonitoringFlags & ~(1u << id));
    response->addResult(id, err);
    cu_rel_error(err);
  }
  response->done();
}

void ManagementServerRcp::reportPersAttributeValues(int* ids, unsigned int count,
                                                    tessel_rmf2v::RMAttributeValueResponse* response) {
  unsigned char seen[kMSAttrBitmapBytes] = {};
  std::vector<int> wanted;
  ColumnBatch batch;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    if (!validPersId(id) || ms_internal::bitIsSet(seen, id) ||
        !ms_internal::bitIsSet(itsNotificationFlags, id))
      continue;
    ms_internal::setBit(seen, id);
    wanted.push_back(id);
    if (id != MS_ResourceHandle) batch.addRead(persResAttrs[id].pName, persResAttrs[id].dataType);
  }
  if (wanted.empty()) return;
  if (!batch.empty()) {
    qv_value_t key;
    key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
    msRccp()->getResourceTablePtr()->getValuesByKey(key, batch.data(), batch.size());
    batch.ownValues();
  }
  std::vector<rm_attribute_value> out;
  unsigned col = 0;
  for (int id : wanted) {
    rm_attribute_value v;
    v.rm_attribute_id = id;
    if (id == MS_ResourceHandle) {
      v.rm_data_type = QV_RSRC_HANDLE_PTR;
      v.rm_value.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
    } else {
      v.rm_data_type = static_cast<qv_data_type_t>(batch[col].dataType);
      v.rm_value = batch[col].value;
      ++col;
    }
    out.push_back(v);
  }
  if (response != nullptr)
    response->addValues(out.data(), static_cast<unsigned>(out.size()));
  else
    notifyPersistentResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void ManagementServerRcp::reportDynAttributeValues(int* ids, unsigned int count,
                                                   tessel_rmf2v::RMAttributeValueResponse* response) {
  bool built = false;
  rm_attribute_value v;
  for (unsigned int i = 0; i < count && !built; ++i) {
    if (!validDynId(ids[i]) || !(itsMonitoringFlags & (1u << ids[i]))) continue;
    v.rm_attribute_id = ids[i];
    v.rm_data_type = QV_UINT32;
    v.rm_value.val_uint64 = 0;
    v.rm_value.val_uint32 = itsConfigChangedState;
    built = true;  // the one dynamic attribute is reported once per call
  }
  if (!built) return;
  if (response != nullptr)
    response->addValues(&v, 1);
  else
    notifyDynamicResourceAttrsModified(&v, 1);
}

void ManagementServerRcp::invokeAction(tessel_rmf2v::RMActionResponse* response, int actionId,
                                       qv_structured_data* input) {
  if (actionId == MSA_SyncData) {
    _SyncData_Action(response, input);
  } else {
    cu_error_t* err = pkg_common_error(tessel_rmf::RM_EINVALIDACTIONID, "invokeAction", nullptr);
    response->addError(actionId, err);
    cu_rel_error(err);
  }
  response->done();
}
