// ManagementServerRccp: change notification of the persistent class
// attributes, monitoring of the three dynamic class attributes, and the two
// report routines that answer into a response or notify the framework.
// Thread-safety: runs on request threads; the flag bytes are not locked.
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_notify.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMMonitor.h"
#include "rmf/RMRegistry.h"

using ms_internal::ColumnBatch;

namespace {

// Keeps one bit per attribute id in two flag bytes, one for persistent attributes under
// notification and one for dynamic attributes being monitored, and reports only what is flagged.
// Enabling and starting pass a check and a report callback to shared ms_internal helpers;
// disabling and stopping clear the bits here and answer each id. Both report routines skip ids
// whose bit is clear, so a bit must be set before its value can go out. They add to a given
// response without calling done() on it, or notify the framework when it is null.
bool validPers(int id) { return id >= 0 && static_cast<unsigned>(id) < numPersClassAttrs; }
bool validDyn(int id) { return id >= 0 && static_cast<unsigned>(id) < numDynClassAttrs; }
// Only counters and quantities involve the monitor's sampling. The index is not checked here, so
// callers test validDyn first.
bool sampled(int id) {
  return dynClassAttrs[id].varType == tessel_rmf2v::TOLV_COUNTER ||
         dynClassAttrs[id].varType == tessel_rmf2v::TOLV_QUANTITY;
}

}  // namespace

// The first callback accepts an id by returning null. The second reports current values through
// reportPersAttributeValues, which yields nothing for an id whose bit in itsNotificationFlags is
// not yet set.
void ManagementServerRccp::enablePersClassAttrsNotification(tessel_rmf2v::RMAttributeValueResponse* response,
                                                            int* ids, unsigned int count) {
  ms_internal::enableNotification(
      response, ids, count, &itsNotificationFlags,
      [](int id) -> cu_error_t* {
        if (validPers(id)) return nullptr;
        return pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, "enablePersClassAttrsNotification", nullptr);
      },
      [this](int* list, unsigned n, tessel_rmf2v::RMAttributeValueResponse* r) {
        reportPersAttributeValues(list, n, r);
      });
}

void ManagementServerRccp::disablePersClassAttrsNotification(tessel_rmf2v::RMAttributeIdResponse* response,
                                                             int* ids, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    cu_error_t* err = nullptr;
    // Clearing a bit that is already clear also counts as success. With flags 3, disabling id 0
    // leaves 3 & ~1 = 2, so attribute 1 stays enabled.
    if (validPers(id))
      itsNotificationFlags = static_cast<unsigned char>(itsNotificationFlags & ~(1u << id));
    else
      err = pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, "disablePersClassAttrsNotification", nullptr);
    response->addResult(id, err);
    cu_rel_error(err);
  }
  response->done();
}

void ManagementServerRccp::startMonitoringClassAttrs(tessel_rmf2v::RMAttributeValueResponse* response,
                                                     rm_monitoring_data* data, unsigned int count) {
  ms_internal::startMonitoring(
      response, data, count, &itsMonitoringFlags,
      [this](const rm_monitoring_data& d) -> cu_error_t* {
        const int id = d.rm_attribute_id;
        if (!validDyn(id))
          return pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, "startMonitoringClassAttrs", nullptr);
        // Other attribute types need no sampling; acceptance alone is enough for them, and their
        // values go out when reportDynAttributeValues is called.
        if (!sampled(id)) return nullptr;
        try {
          getMonitor()->startSampling(id, d.rm_reporting_interval);
        } catch (const std::exception& e) {
          // The exception is turned into this id's error, so a sampling failure is returned to the
          // helper as a refusal instead of unwinding through it.
          return tessel_rmf::RMMapExceptionToError(e);
        }
        return nullptr;
      },
      [this](int* list, unsigned n, tessel_rmf2v::RMAttributeValueResponse* r) {
        reportDynAttributeValues(list, n, r);
      });
}

void ManagementServerRccp::stopMonitoringClassAttrs(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                                    unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    cu_error_t* err = nullptr;
    // A valid id that is not being monitored falls through both branches and is answered with a
    // null error, so stopping twice is harmless.
    if (!validDyn(id)) {
      err = pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, "stopMonitoringClassAttrs", nullptr);
    } else if (itsMonitoringFlags & (1u << id)) {
      if (sampled(id)) {
        try {
          getMonitor()->stopSampling(id);
        } catch (const std::exception& e) {
          err = tessel_rmf::RMMapExceptionToError(e);
        }
      }
      // Cleared even when stopSampling failed: the caller gets the error, but
      // reportDynAttributeValues no longer reports the attribute.
      itsMonitoringFlags = static_cast<unsigned char>(itsMonitoringFlags & ~(1u << id));
    }
    response->addResult(id, err);
    cu_rel_error(err);
  }
  response->done();
}

void ManagementServerRccp::reportDynAttributeValues(int* ids, unsigned int count,
                                                    tessel_rmf2v::RMAttributeValueResponse* response) {
  unsigned char seen = 0;
  // Room for one entry per dynamic class attribute. The seen mask keeps duplicates out, so n
  // cannot exceed numDynClassAttrs; the array must grow if that table does.
  rm_attribute_value values[3];
  unsigned n = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    // Unknown, repeated and unmonitored ids are dropped without an error. With flags 4, ids {0, 2,
    // 2} yield a single entry for id 2. The validity test guards the shifts after it.
    if (!validDyn(id) || (seen & (1u << id)) || !(itsMonitoringFlags & (1u << id))) continue;
    seen = static_cast<unsigned char>(seen | (1u << id));
    values[n].rm_attribute_id = id;
    values[n].rm_data_type = QV_NONE;
    // The wider member is cleared before the 32-bit one is set to 1; in the other order, the
    // clearing would wipe the 1 where the two share storage.
    values[n].rm_value.val_uint64 = 0;
    values[n].rm_value.val_uint32 = 1;
    ++n;
  }
  if (n == 0) return;
  if (response != nullptr)
    response->addValues(values, n);
  else
    notifyDynamicClassAttrsModified(values, n);
}

// Values are read from row 0 at the time of the call, not taken from the caller. An exception from
// getRow is not caught here and reaches the caller.
void ManagementServerRccp::reportPersAttributeValues(int* ids, unsigned int count,
                                                     tessel_rmf2v::RMAttributeValueResponse* response) {
  unsigned char seen = 0;
  ColumnBatch batch;
  std::vector<int> wanted;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    if (!validPers(id) || (seen & (1u << id)) || !(itsNotificationFlags & (1u << id))) continue;
    seen = static_cast<unsigned char>(seen | (1u << id));
    batch.addRead(persClassAttrs[id].pName, persClassAttrs[id].dataType);
    wanted.push_back(id);
  }
  // With nothing flagged, the table is not read and neither a response entry nor a notification is
  // produced.
  if (wanted.empty()) return;
  getClassTable()->getRow(0, batch.data(), batch.size());
  batch.ownValues();
  std::vector<rm_attribute_value> out(wanted.size());
  for (unsigned i = 0; i < wanted.size(); ++i) {
    out[i].rm_attribute_id = wanted[i];
    out[i].rm_data_type = static_cast<qv_data_type_t>(batch[i].dataType);
    // This copies only the value structure, so whatever it points to still belongs to the batch,
    // which must outlive the call that hands out the values.
    out[i].rm_value = batch[i].value;
  }
  if (response != nullptr)
    response->addValues(out.data(), static_cast<unsigned>(out.size()));
  else
    notifyPersistentClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}
