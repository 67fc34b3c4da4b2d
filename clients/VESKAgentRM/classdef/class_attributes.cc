// ManagementServerRccp: reading and writing the two persistent class
// attributes ("Variety", "LocalHostPrimaryNames") in the class table's row.
// Thread-safety: runs on request threads; single table operations are
// atomic, the notification and monitoring flag bytes are not locked.
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "qv_values.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

using ms_internal::ColumnBatch;

namespace {

// Answers reads and writes of the class's persistent attributes against row 0 of the class table.
// Both methods vet the ids one by one, gather the accepted ones in a ColumnBatch beside a parallel
// id list, then make a single table call, so a rejected id gets its error without stopping the
// rest. A null response marks an internal write, the one kind that can reach the table. After a
// successful store, the flag bytes shared with the notification and monitoring methods decide
// whether the new value and dynamic attribute 2 are announced.
bool validClassId(int id) { return id >= 0 && static_cast<unsigned>(id) < numPersClassAttrs; }

}  // namespace

// Errors for rejected ids go into the response during the loop, values after the read, and done()
// comes last on either path. For ids {1, 7, 1}, attribute 1 is read once, 7 fails as invalid and
// the second 1 is answered as repeated.
void ManagementServerRccp::getClassAttributeValues(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                                                   unsigned int count) {
  unsigned char seen = 0;
  ColumnBatch batch;
  std::vector<int> listed;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s: attribute id %d", pGetCAVName, id);
    cu_error_t* err = nullptr;
    // The range check must come first: an id outside the table may neither index persClassAttrs
    // nor be used as a shift count.
    if (!validClassId(id))
      err = pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, pGetCAVName, nullptr);
    else if (seen & (1u << id))
      err = pkg_error(98308, kMsgAttrRepeated, pGetCAVName, nullptr, persClassAttrs[id].pName);
    if (err != nullptr) {
      response->addError(id, err);
      cu_rel_error(err);
    } else {
      batch.addRead(persClassAttrs[id].pName, persClassAttrs[id].dataType);
      listed.push_back(id);
    }
    if (validClassId(id)) seen = static_cast<unsigned char>(seen | (1u << id));
  }
  if (!batch.empty()) {
    try {
      getClassTable()->getRow(0, batch.data(), batch.size());
      batch.ownValues();
      // Column i of the batch belongs to listed[i], because both grow together and rejected ids
      // enter neither.
      for (unsigned i = 0; i < batch.size(); ++i) {
        rm_attribute_value v;
        v.rm_attribute_id = listed[i];
        v.rm_data_type = static_cast<qv_data_type_t>(batch[i].dataType);
        v.rm_value = batch[i].value;
        response->addValues(&v, 1);
      }
    } catch (const std::exception& e) {
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: registry read failed: %s", pGetCAVName, e.what());
      // One read serves all listed ids, so its failure is answered for each of them with the same
      // error object, released after the loop.
      for (int id : listed) response->addError(id, err);
      cu_rel_error(err);
    }
  }
  response->done();
}

void ManagementServerRccp::setClassAttributeValues(tessel_rmf2v::RMAttributeIdResponse* response,
                                                   rm_attribute_value* values, unsigned int count) {
  unsigned char seen = 0;
  ColumnBatch writes;
  std::vector<int> written;
  std::vector<rm_attribute_value> notices;  // copies, released below
  for (unsigned int i = 0; i < count; ++i) {
    rm_attribute_value& v = values[i];
    const int id = v.rm_attribute_id;
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s: attribute id %d", pSetCAVName, id);
    cu_error_t* err = nullptr;
    if (!validClassId(id)) {
      err = pkg_common_error(tessel_rmf::RM_EINVALIDATTRID, pSetCAVName, nullptr);
    } else if (seen & (1u << id)) {
      err = pkg_error(98308, kMsgAttrRepeated, pSetCAVName, nullptr, persClassAttrs[id].pName);
    } else if (response != nullptr) {
      // both class attributes are unchangeable by a client
      err = pkg_error(65541, kMsgAttrReadOnly, pSetCAVName, nullptr, persClassAttrs[id].pName);
    } else if (v.rm_data_type != persClassAttrs[id].dataType) {
      err = pkg_common_error(tessel_rmf::RM_EWRONGDATATYPE, pSetCAVName, nullptr);
    } else if (id == MSC_Variety) {
      // Refused for internal callers too, which leaves MSC_LocalHostPrimaryNames as the one id
      // that can pass these checks.
      err = pkg_error(65541, kMsgAttrReadOnly, pSetCAVName, nullptr, persClassAttrs[id].pName);
    }
    if (err != nullptr) {
      if (response != nullptr) {
        response->addResult(id, err);
      } else if (VESK_TRACE_ERRORS()) {
        char* text = nullptr;
        cu_get_errmsg(err, &text);
        pTrace->recordf(0, "error occured - [%s]", text ? text : "");
        cu_rel_errmsg(text);
      }
      cu_rel_error(err);
      continue;
    }
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "which is called [%s]", persClassAttrs[id].pName);
    writes.add(persClassAttrs[id].pName, v.rm_data_type, v.rm_value);
    written.push_back(id);
    // Marked only on acceptance, unlike in the read: a rejected entry does not block a later good
    // one for the same id, while after an accepted entry the first value stands.
    seen = static_cast<unsigned char>(seen | (1u << id));
    // Copied before the write because the notice goes out after it. If the copy fails, the value
    // is still stored but not announced.
    if (itsNotificationFlags & (1u << id)) {
      rm_attribute_value copy;
      copy.rm_attribute_id = id;
      copy.rm_data_type = v.rm_data_type;
      if (qv_value_copy(v.rm_data_type, &v.rm_value, &copy.rm_value) == 0) notices.push_back(copy);
    }
  }

  bool stored = false;
  if (!writes.empty()) {
    try {
      getClassTable()->setRow(0, writes.data(), writes.size());
      stored = true;
      if (response != nullptr)
        for (int id : written) response->addResult(id, nullptr);
    } catch (const std::exception& e) {
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: registry write failed: %s", pSetCAVName, e.what());
      if (response != nullptr)
        for (int id : written) response->addResult(id, err);
      cu_rel_error(err);
      // Nothing was stored, so the copies are freed and the list emptied; otherwise the code below
      // would announce values the table does not hold.
      for (auto& n : notices) qv_value_free(n.rm_data_type, &n.rm_value);
      notices.clear();
    }
  }
  if (response != nullptr) response->done();
  if (!notices.empty()) {
    notifyPersistentClassAttrsModified(notices.data(), static_cast<unsigned>(notices.size()));
    for (auto& n : notices) qv_value_free(n.rm_data_type, &n.rm_value);
  }
  // Bit 2 (mask 4) is the monitoring flag of dynamic attribute 2. It is tested apart from the
  // notices, so the change is reported even when nobody subscribed to the persistent attribute.
  if (stored && (itsMonitoringFlags & (1u << 2))) {
    int configChanged = 2;
    reportDynAttributeValues(&configChanged, 1, nullptr);
  }
}
