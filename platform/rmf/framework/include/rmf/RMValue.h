// Owned copies of Tolv values for the framework: deep copy and release of a
// value of any type code on the C heap.
// Thread-safety: values are plain data; no shared state.
#ifndef RMF_RMVALUE_H
#define RMF_RMVALUE_H

#include <cstdint>

#include "qv_types.h"

namespace tessel_rmf2v {

// True for the type codes whose value is held by pointer (8 and above).
bool rm_type_is_pointer(int32_t type);

// Deep copy of a value of the given type into *out. Pointer values are
// copied into new C-heap blocks that the owner frees with rm_value_free.
// Returns 0, or -1 (unknown type, allocation failure) with *out zeroed.
int rm_value_copy(int32_t type, const qv_value_t& in, qv_value_t* out);

// Frees what a pointer value holds (arrays of strings, binaries, handles
// and structured data free their elements too) and zeroes *v.
void rm_value_free(int32_t type, qv_value_t* v);

// One owned typed value.
class RMValueHolder {
 public:
  RMValueHolder() { _v.val_uint64 = 0; }
  // Deep-copies v; throws tessel_base::CNoMemory on allocation failure.
  RMValueHolder(int32_t type, const qv_value_t& v);
  RMValueHolder(RMValueHolder&& o) noexcept;
  RMValueHolder& operator=(RMValueHolder&& o) noexcept;
  RMValueHolder(const RMValueHolder& o);
  RMValueHolder& operator=(const RMValueHolder& o);
  ~RMValueHolder() { rm_value_free(_type, &_v); }

  int32_t type() const { return _type; }
  const qv_value_t& value() const { return _v; }

 private:
  int32_t _type = QV_NONE;
  qv_value_t _v;
};

// One owned attribute value (identifier, type, value).
struct RMAttrValue {
  int32_t id;
  RMValueHolder value;
};

}  // namespace tessel_rmf2v

#endif  // RMF_RMVALUE_H
