// ManagementServerRcp::getAttributeValues: reads persistent attributes of one
// resource's registry row in one call.
// Thread-safety: runs on any request thread; touches only this resource's row.
#include <cstring>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

using ms_internal::ColumnBatch;

void ManagementServerRcp::getAttributeValues(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                                             unsigned int count) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "ManagementServerRcp::getAttributeValues");
  // column index in the batch of each valid identifier, -1 when not listed
  std::vector<int> slot(numPersResAttrs, -1);
  ColumnBatch batch;
  std::vector<int> listed;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numPersResAttrs) {
      cu_error_t* err = pkg_error(98304, kMsgBadAttrId, pGetPAVName, nullptr);
      response->addError(id, err);
      cu_rel_error(err);
      continue;
    }
    if (slot[static_cast<unsigned>(id)] >= 0) continue;  // a repeated identifier is read once
    slot[static_cast<unsigned>(id)] = static_cast<int>(batch.size());
    batch.addRead(persResAttrs[id].pName, persResAttrs[id].dataType);
    listed.push_back(id);
  }

  if (!batch.empty()) {
    try {
      qv_value_t key;
      key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
      msRccp()->getResourceTablePtr()->getValuesByKey(key, batch.data(), batch.size());
      batch.ownValues();
      for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || static_cast<unsigned>(id) >= numPersResAttrs) continue;
        tessel_rmf::RMColumnValue& c = batch[static_cast<unsigned>(slot[static_cast<unsigned>(id)])];
        rm_attribute_value v;
        v.rm_attribute_id = id;
        v.rm_data_type = static_cast<qv_data_type_t>(c.dataType);
        v.rm_value = c.value;
        response->addValues(&v, 1);  // a repeated identifier yields its value again
      }
    } catch (const std::exception& e) {
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: registry read failed: %s", pGetPAVName, e.what());
      for (int id : listed) response->addError(id, err);
      cu_rel_error(err);
    }
  }
  response->done();
}
