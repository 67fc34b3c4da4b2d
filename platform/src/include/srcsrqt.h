/* System resource controller: subsystem requests. The one subsystem known
 * here is "qvtolv" (the local Tolv daemon), and the one request its refresh,
 * which makes the daemon re-read its ACL file.
 * Thread-safety: every call may be made from any thread. */
#ifndef QV_SRCSRQT_H
#define QV_SRCSRQT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRC_SUBSYS_LEN 30 /* subsystem and object names: at most 29 characters */
#define SRC_HOST_LEN 256
#define SRC_SUBREQ_LEN 38 /* byte length of a request record */
#define SRC_REPLY_LEN 474 /* byte length of a reply */

#define SRC_OBJ_SUBSYSTEM 17 /* object code of a request about the subsystem */
#define SRC_ACT_REFRESH 5    /* action code: refresh */

#define SRC_END 0        /* *continued after the last reply */
#define SRC_NOCONTINUE 3 /* *continued given by the caller: one reply wanted */

/* Results of srcsrqt. */
#define SRC_OK 0
#define SRC_EARG -9001      /* a null or malformed argument */
#define SRC_ENOHOST -9002   /* a host other than the local one ("") */
#define SRC_ENOSUBSYS -9003 /* unknown subsystem name or pid */
#define SRC_ENOREQ -9004    /* a request this subsystem does not implement */
#define SRC_EDELIVER -9005  /* the subsystem could not be reached or refused */

/* A request record: object code, action code, two parameters, object name.
 * In its byte form (SRC_SUBREQ_LEN bytes) the four 16-bit fields are in the
 * host's byte order, then the 30 bytes of the name. */
typedef struct src_subreq {
  int16_t object;
  int16_t action;
  int16_t parm1;
  int16_t parm2;
  char objname[SRC_SUBSYS_LEN];
} src_subreq_t;

/* Decodes a request record of reqlen bytes. 0, or SRC_EARG for a null
 * argument, a length other than SRC_SUBREQ_LEN or a name without its
 * terminating zero byte. */
int src_parse_subreq(const char* subreq, int reqlen, src_subreq_t* out);

/* Sends the request subreq (reqlen bytes) to the subsystem name on host and
 * waits for the answer (the Tolv client's deadline bounds the wait).
 * host: "" for the local host. svr_pid: 0 (any). replen: in, the room in
 * replybuf (at least 1); out, the bytes written: a zero-terminated text
 * telling the outcome. startitalso: 0. continued: in SRC_NOCONTINUE; out
 * SRC_END. Answers SRC_OK when the subsystem has carried the request out. */
int srcsrqt(const char* host, const char* name, int32_t svr_pid, int16_t reqlen, const char* subreq,
            int16_t* replen, char* replybuf, int startitalso, int* continued);

#ifdef __cplusplus
}
#endif

#endif /* QV_SRCSRQT_H */
