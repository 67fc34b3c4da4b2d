// Owned Tolv values for the framework, on top of the value helpers.
#include "rmf/RMValue.h"

#include <utility>

#include "qv_values.h"
#include "rmf/RMExceptions.h"

namespace tessel_rmf2v {

// Sorts values by type code: a plain value lives inside qv_value_t, while a pointer type refers to
// a block that must be copied and released. A holder makes its own copy on construction and hands
// the block over on a move. The emptied holder is marked with QV_NONE and zero, so the same block
// is not freed twice.
bool rm_type_is_pointer(int32_t type) {
  return type >= 0 && qv_type_is_pointer(static_cast<uint32_t>(type)) != 0;
}

int rm_value_copy(int32_t type, const qv_value_t& in, qv_value_t* out) {
  if (out == nullptr) return -1;
  return qv_value_copy(static_cast<qv_data_type_t>(type), &in, out);
}

void rm_value_free(int32_t type, qv_value_t* v) {
  if (v != nullptr && rm_type_is_pointer(type)) qv_value_free(static_cast<qv_data_type_t>(type), v);
}

RMValueHolder::RMValueHolder(int32_t type, const qv_value_t& v) : _type(type) {
  _v.val_uint64 = 0;
  if (rm_value_copy(type, v, &_v) != 0) {
    _type = QV_NONE;
    throw tessel_base::CNoMemory();
  }
}

RMValueHolder::RMValueHolder(RMValueHolder&& o) noexcept : _type(o._type), _v(o._v) {
  o._type = QV_NONE;
  o._v.val_uint64 = 0;
}

RMValueHolder& RMValueHolder::operator=(RMValueHolder&& o) noexcept {
  if (this != &o) {
    rm_value_free(_type, &_v);
    _type = o._type;
    _v = o._v;
    o._type = QV_NONE;
    o._v.val_uint64 = 0;
  }
  return *this;
}

RMValueHolder::RMValueHolder(const RMValueHolder& o) : RMValueHolder(o._type, o._v) {}

RMValueHolder& RMValueHolder::operator=(const RMValueHolder& o) {
  if (this != &o) {
    // Copying first means a failed allocation throws while this holder still has its old value.
    RMValueHolder copy(o);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace tessel_rmf2v
