/* Common utilities: error objects with catalogue message, default text and
 * positional inserts ("%1$s", "%2$d"), and the calling thread's pending error.
 * Thread-safety: every call is safe on any thread; the pending error is
 * per thread. */
#ifndef QV_CU_H
#define QV_CU_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum cu_arg_type {
  CU_ARG_INT32 = 1,
  CU_ARG_UINT32 = 2,
  CU_ARG_INT64 = 3,
  CU_ARG_UINT64 = 4,
  CU_ARG_FLOAT64 = 5,
  CU_ARG_CHAR_STR = 6
} cu_arg_type_t;

typedef struct cu_error_arg {
  cu_arg_type_t cu_arg_type;
  union {
    int32_t cu_arg_int32;
    uint32_t cu_arg_uint32;
    int64_t cu_arg_int64;
    uint64_t cu_arg_uint64;
    double cu_arg_float64;
    char* cu_arg_char_str; /* owned by the error object */
  } cu_arg_value;
} cu_error_arg_t;

typedef struct cu_error {
  int32_t cu_error_id;
  char* cu_ffdc_id; /* may be null */
  char* cu_msg_cat; /* catalogue file name, may be null */
  int32_t cu_msg_set;
  int32_t cu_msg_num;
  char* cu_msg_default; /* default text with positional inserts */
  uint32_t cu_arg_cnt;
  cu_error_arg_t* cu_args;
} cu_error_t;

/* Packages a new error object. The inserts that follow default_text are read
 * as the text's conversions ask for them, in position order: %N$s takes a
 * const char* (null is shown as "(null)"), %N$d/%N$i an int, %N$u/%N$x an
 * unsigned int, %N$ld/%N$lld an int64_t, %N$lu/%N$llu/%N$llx a uint64_t,
 * %N$f/%N$g a double; unnumbered conversions count from 1 in order.
 * On success *err owns a new object that the caller releases with
 * cu_rel_error and the result is 0; on allocation failure *err is null and
 * the result is -1. */
int cu_pkg_error(cu_error_t** err, int32_t error_id, const char* ffdc_id, const char* msg_cat,
                 int32_t msg_set, int32_t msg_num, const char* default_text, ...);
int cu_vpkg_error(cu_error_t** err, int32_t error_id, const char* ffdc_id, const char* msg_cat,
                  int32_t msg_set, int32_t msg_num, const char* default_text, va_list inserts);

/* Sets the calling thread's pending error (replacing any earlier one) from
 * the same arguments as cu_pkg_error. Result 0, or -1 on allocation failure. */
int cu_set_error(int32_t error_id, const char* ffdc_id, const char* msg_cat, int32_t msg_set, int32_t msg_num,
                 const char* default_text, ...);
/* Sets the pending error to a copy of err (null clears it). */
int cu_set_error_obj(const cu_error_t* err);
/* Clears the calling thread's pending error. */
void cu_clear_error(void);

/* Gives the caller a copy of the thread's pending error, or an error with
 * identifier 0 and an empty text when none is pending. Release with
 * cu_rel_error. */
int cu_get_error(cu_error_t** err);

/* Formats the message text of err with its inserts. *msg is a new heap
 * string released with cu_rel_errmsg; a null err gives an empty string. */
int cu_get_errmsg(const cu_error_t* err, char** msg);

void cu_rel_error(cu_error_t* err);
void cu_rel_errmsg(char* msg);

/* Deep copy; null for a null argument or on allocation failure. */
cu_error_t* cu_dup_error(const cu_error_t* err);

/* ---- Hardware identifier ---- */

/* The machine's 64-bit hardware identifier: the first 16 hexadecimal digits
 * of $QV_ROOT/etc/machine-id (or of /etc/machine-id when QV_ROOT is unset).
 * Stores it in *hwid and answers 0; answers -1 with *hwid = 0 when hwid is
 * null or the file is absent or not hexadecimal. */
int cu_get_hwid(uint64_t* hwid);

/* ---- Host look-ups (getaddrinfo / getnameinfo, IPv4 only) ---- */

struct hostent;
struct addrinfo;
struct sockaddr;

/* Result codes of the host look-ups. */
#define CU_HOST_OK 0
#define CU_HOST_EINVAL 4     /* null name, bad address length or family */
#define CU_HOST_ENOMEM 6     /* out of memory */
#define CU_HOST_TRY_AGAIN 36 /* temporary resolver failure: the platform's code, callers test for it */
#define CU_HOST_NOT_FOUND 37 /* the name or address is not known */
#define CU_HOST_FAILURE 38   /* any other resolver failure */

/* Resolves a host name (or dotted IPv4 text) to its IPv4 entry.
 * On 0, *host is the calling thread's entry: h_name the canonical name,
 * h_aliases the other names known (possibly none), h_addrtype AF_INET,
 * h_length 4, h_addr_list the distinct IPv4 addresses in resolver order.
 * It belongs to the library and stays valid until this thread's next
 * look-up; the caller never frees it. A name that is known but has no IPv4
 * address gives 0 with *host null. On failure *host is null, the result is
 * one of the codes above and the thread's pending error says why
 * (cu_get_error). REQUIRES: host not null. */
int cu_gethostbyname(const char* name, struct hostent** host);

/* Reverse look-up of an address: addr holds len bytes of family. Only
 * AF_INET with len 4 is served (else CU_HOST_EINVAL). On 0, *host is as
 * for cu_gethostbyname, with the address as the single h_addr_list entry. */
int cu_gethostbyaddr(const void* addr, int len, int family, struct hostent** host);

/* Seam for test processes: when the environment variable QV_HOSTS_FILE
 * names a file, the two look-ups above answer from that hosts(5) file alone
 * (its IPv4 lines; a name or address not in it is not found) and never ask
 * the system's resolver, so that no query leaves the machine. Unset, as on
 * a real node, they ask the system's resolver. Replaced resolver calls
 * (below) take precedence over the file. */

struct in_addr;

/* For callers that resolve on their own (connections by host name): with
 * QV_HOSTS_FILE set, *addr is name's first address from the file (or name
 * itself as dotted IPv4 text) and the answer is 1, or 0 when the file does
 * not have it; -1 when QV_HOSTS_FILE is unset (ask the system's resolver).
 * Sets no pending error. */
int cu_hosts_file_address(const char* name, struct in_addr* addr);

/* Seam for tests: the resolver calls behind the two look-ups. A null table
 * (or a null member) restores the system's getaddrinfo / freeaddrinfo /
 * getnameinfo. Not to be changed while look-ups run on other threads. */
typedef struct cu_resolver_ops {
  int (*get_addr_info)(const char* node, const struct addrinfo* hints, struct addrinfo** res);
  void (*free_addr_info)(struct addrinfo* res);
  int (*get_name_info)(const struct sockaddr* sa, unsigned int salen, char* host, unsigned int hostlen,
                       int flags);
} cu_resolver_ops_t;
void cu_set_resolver_ops(const cu_resolver_ops_t* ops);

#ifdef __cplusplus
}
#endif

#endif /* QV_CU_H */
