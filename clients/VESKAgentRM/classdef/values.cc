// PRAValue / PCAValue: one attribute value of a registry row that owns its
// pointed-to data.
#include <cstdlib>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "qv_values.h"

namespace {

void initValue(rm_attribute_value* v, int id, const tessel_rmf2v::RMPersAttrDefs* defs, unsigned int n) {
  v->rm_attribute_id = id;
  v->rm_data_type = (id >= 0 && static_cast<unsigned int>(id) < n)
                        ? static_cast<qv_data_type_t>(defs[id].dataType)
                        : QV_UNKNOWN;
  v->rm_value.val_uint64 = 0;
}

void releaseValue(rm_attribute_value* v, const char* who, const tessel_rmf2v::RMPersAttrDefs* defs,
                  unsigned int n) {
  if (!qv_type_is_pointer(v->rm_data_type) || v->rm_value.ptr_char == nullptr) return;
  if (TR_ON(pTrace, 1, 1)) {
    const char* name = (v->rm_attribute_id >= 0 && static_cast<unsigned int>(v->rm_attribute_id) < n)
                           ? defs[v->rm_attribute_id].pName
                           : "?";
    pTrace->recordf(1, "%s::~%s() called - freeing indirect data for attribute %s", who, who, name);
  }
  // a registry read stores one block per value (an array with its strings)
  std::free(v->rm_value.ptr_char);
  v->rm_value.ptr_char = nullptr;
}

}  // namespace

PRAValue::PRAValue(int id) { initValue(this, id, persResAttrs, numPersResAttrs); }
PRAValue::PRAValue() { initValue(this, -1, persResAttrs, numPersResAttrs); }
PRAValue::~PRAValue() { releaseValue(this, "PRAValue", persResAttrs, numPersResAttrs); }

PCAValue::PCAValue(int id) { initValue(this, id, persClassAttrs, numPersClassAttrs); }
PCAValue::PCAValue() { initValue(this, -1, persClassAttrs, numPersClassAttrs); }
PCAValue::~PCAValue() { releaseValue(this, "PCAValue", persClassAttrs, numPersClassAttrs); }
