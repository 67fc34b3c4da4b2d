// Decoding of a request record. Thread-safety: no shared state.
#include <string.h>

#include "srcsrqt.h"

// Copies the fields out with memcpy, so subreq needs no alignment; out is already filled when a
// name with no zero byte in its 30 bytes is refused.
extern "C" int src_parse_subreq(const char* subreq, int reqlen, src_subreq_t* out) {
  if (subreq == nullptr || out == nullptr) return SRC_EARG;
  if (reqlen != SRC_SUBREQ_LEN) return SRC_EARG;
  static_assert(sizeof(src_subreq_t) == SRC_SUBREQ_LEN, "record layout");
  memcpy(&out->object, subreq, 2);
  memcpy(&out->action, subreq + 2, 2);
  memcpy(&out->parm1, subreq + 4, 2);
  memcpy(&out->parm2, subreq + 6, 2);
  memcpy(out->objname, subreq + 8, SRC_SUBSYS_LEN);
  if (memchr(out->objname, '\0', SRC_SUBSYS_LEN) == nullptr) return SRC_EARG;
  return 0;
}
