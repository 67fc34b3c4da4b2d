// Fuzz target: the daemon's decoder of the server's "ZARN.HostPublic"
// NodeIDs answer over any records a server can send. A node ID comes out
// only from one error-free record of one QV_UINT64_ARRAY attribute holding
// exactly one value; every other answer gives one of the refusal codes and
// leaves the ID as it was.
#include <stdlib.h>

#include <cstdint>

#include "answer_input.h"
#include "ms_tolv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzanswer::Reader r(data, size);
  const fuzzanswer::QueryAnswer a(r);
  constexpr uint64_t kBefore = 0x5a5a5a5a5a5a5a5aull;
  uint64_t id = kBefore;
  const int rc = ms_internal::decodeNodeIdAnswer(a.data(), a.count(), id);
  if (rc < 0 || rc == 1 || rc > 10) abort();
  if (rc != 0) {
    if (id != kBefore) abort();
    return 0;
  }
  if (a.count() != 1 || a.recs[0].lv_error.lv_errnum != 0 || a.recs[0].lv_attr_count != 1) abort();
  const lv_attribute_t& at = a.recs[0].lv_attrs[0];
  if (at.lv_at_dtype != QV_UINT64_ARRAY || at.lv_at_value.ptr_array == nullptr ||
      at.lv_at_value.ptr_array->element_count != 1 || at.lv_at_value.ptr_array->elements[0].val_uint64 != id)
    abort();
  return 0;
}
