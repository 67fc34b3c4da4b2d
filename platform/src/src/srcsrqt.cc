// srcsrqt: delivers the refresh request of the subsystem "qvtolv" to the
// local Tolv daemon over a local Tolv session. Thread-safety: each call has
// its own session.
#include "srcsrqt.h"

#include <stdio.h>
#include <string.h>

#include "lv.h"

namespace {

// Turns a refresh request into one lv_refresh call on a short-lived session and reports the
// outcome as a return code and as text. Host, subsystem and record are checked before the session
// opens, so a refused request never reaches the daemon. From the host check on, each exit goes
// through reply, which changes *replen from the room available to the bytes used.
void reply(char* buf, int16_t* replen, const char* text) {
  if (buf == nullptr || replen == nullptr || *replen <= 0) return;
  int n = snprintf(buf, static_cast<size_t>(*replen), "%s", text);
  // snprintf returns the uncut length: with room for 5, "refreshed" gives 9, n becomes 4 and
  // *replen 5, counting the zero byte.
  if (n >= *replen) n = *replen - 1;
  *replen = static_cast<int16_t>(n + 1);
}

}  // namespace

extern "C" int srcsrqt(const char* host, const char* name, int32_t svr_pid, int16_t reqlen,
                       const char* subreq, int16_t* replen, char* replybuf, int startitalso, int* continued) {
  if (host == nullptr || name == nullptr || replen == nullptr || replybuf == nullptr ||
      continued == nullptr || *replen <= 0) {
    return SRC_EARG;
  }
  *continued = SRC_END;
  if (host[0] != '\0') {
    reply(replybuf, replen, "only the local host is served");
    return SRC_ENOHOST;
  }
  if (strncmp(name, "qvtolv", sizeof "qvtolv") != 0 || svr_pid != 0 || startitalso != 0) {
    reply(replybuf, replen, "unknown subsystem");
    return SRC_ENOSUBSYS;
  }
  src_subreq_t req;
  if (src_parse_subreq(subreq, reqlen, &req) != 0) {
    reply(replybuf, replen, "malformed request");
    return SRC_EARG;
  }
  if (req.object != SRC_OBJ_SUBSYSTEM || req.action != SRC_ACT_REFRESH) {
    reply(replybuf, replen, "request not supported");
    return SRC_ENOREQ;
  }
  lv_sess_hndl_t s = nullptr;
  // as root on the node's own daemon, whatever QV_SEC_MECH holds meanwhile
  if (lv_start_session_mech(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, "", &s) != 0) {
    reply(replybuf, replen, "the local Tolv daemon cannot be reached");
    return SRC_EDELIVER;
  }
  int rc = lv_refresh(s);
  lv_end_session(s);
  if (rc != 0) {
    reply(replybuf, replen, "the local Tolv daemon did not refresh");
    return SRC_EDELIVER;
  }
  reply(replybuf, replen, "refreshed");
  return SRC_OK;
}
