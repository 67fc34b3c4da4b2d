// Fuzz target: the daemon's decoder of an action-definition query answer
// (does the server define an action?) over any records a server can send.
// "Yes" needs an error-free record naming exactly one action; "no" an
// "action not defined" error or a record naming none; anything else is one
// of the refusal codes.
#include <stdlib.h>

#include <cstdint>

#include "answer_input.h"
#include "ms_tolv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzanswer::Reader r(data, size);
  const fuzzanswer::ActionDefsAnswer a(r);
  bool yes = true;
  const int rc = ms_internal::decodeActionQuery(a.data(), a.count(), yes);
  if (rc != 0 && rc != 2 && rc != 3 && rc != 4) abort();
  if (rc != 0) {
    if (yes) abort();
    return 0;
  }
  if (a.count() == 0) abort();
  const lv_qdef_actions_rsp_t& rec = a.recs[0];
  if (yes && (rec.lv_error.lv_errnum != 0 || rec.lv_action_count != 1)) abort();
  if (!yes && rec.lv_error.lv_errnum != TOLV_EACTNOTDEF &&
      (rec.lv_error.lv_errnum != 0 || rec.lv_action_count != 0))
    abort();
  return 0;
}
