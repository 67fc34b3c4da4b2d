// refreshtolv: the refresh request of the subsystem "qvtolv", sent with
// srcsrqt. Thread-safety: all buffers are on the caller's stack.
#include "refreshtolv.h"

#include <string.h>

#include "srcsrqt.h"

int refreshtolv() {
  char host[SRC_HOST_LEN];
  char subsys[SRC_SUBSYS_LEN];
  memset(host, 0, sizeof host);  // "": the local host
  memset(subsys, 0, sizeof subsys);
  strcpy(subsys, "qvtolv");

  src_subreq_t req;
  memset(&req, 0, sizeof req);
  req.object = SRC_OBJ_SUBSYSTEM;
  req.action = SRC_ACT_REFRESH;
  char record[SRC_SUBREQ_LEN];
  memcpy(record, &req.object, 2);
  memcpy(record + 2, &req.action, 2);
  memcpy(record + 4, &req.parm1, 2);
  memcpy(record + 6, &req.parm2, 2);
  memcpy(record + 8, req.objname, SRC_SUBSYS_LEN);

  char replyBuf[SRC_REPLY_LEN];
  memset(replyBuf, 0, sizeof replyBuf);
  int16_t replen = SRC_REPLY_LEN;
  int continued = SRC_NOCONTINUE;
  int rc = srcsrqt(host, subsys, 0, SRC_SUBREQ_LEN, record, &replen, replyBuf, 0, &continued);
  return rc == 0 ? 0 : -1;
}
