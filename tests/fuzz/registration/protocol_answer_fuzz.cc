// Fuzz target: the daemon's decoder of a server's "getSupportedProtocols"
// answer over any records a server can send. A mask comes out only from one
// error-free record whose first value starts with exchange version 1 and a
// QV_UINT64 mask; every other answer gives one of the refusal codes and no
// mask.
#include <stdlib.h>

#include <cstdint>

#include "answer_input.h"
#include "ms_tolv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzanswer::Reader r(data, size);
  const fuzzanswer::ActionAnswer a(r);
  uint64_t mask = 7;
  int detail = 0;
  const int rc = ms_internal::decodeProtocolAnswer(a.data(), a.count(), mask, &detail);
  uint64_t again = 7;
  if (ms_internal::decodeProtocolAnswer(a.data(), a.count(), again, nullptr) != rc || again != mask) abort();
  if (rc < 0 || rc > 5) abort();
  if (rc != 0) {
    if (mask != 0) abort();
    return 0;
  }
  if (a.count() != 1 || a.recs[0].lv_error.lv_errnum != 0 || a.recs[0].lv_count < 1) abort();
  const qv_structured_data_t* sd = a.recs[0].lv_data[0];
  if (sd->element_count < 2 || sd->elements[0].data_type != QV_UINT64 ||
      sd->elements[0].value.val_uint64 != 1 || sd->elements[1].data_type != QV_UINT64 ||
      sd->elements[1].value.val_uint64 != mask)
    abort();
  return 0;
}
