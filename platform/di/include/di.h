/* Distributed-table stand-in: the node's table of management servers (the
 * "MCP table"), replaced as a whole by each update and kept as one JSON file,
 * $QV_ROOT/var/qv/IW/mcp_table.json, written atomically (a reader or a crash
 * sees the old table or the new one, never a part).
 * Thread-safety: a handle is used by one thread; several handles may be
 * refreshed at once, and the last refresh wins. Every call answers 0 on
 * success; on failure it answers non-zero and sets the thread's pending
 * error (cu_get_error). */
#ifndef QV_DI_H
#define QV_DI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct di_table di_table_t;

/* The kind of table this stand-in serves (di_init_table's first argument). */
#define DI_MCP_TABLE 1

/* Result codes. */
#define DI_OK 0
#define DI_EINVAL 1 /* null handle or argument, unknown table kind */
#define DI_ENOMEM 2 /* out of memory */
#define DI_EWRITE 3 /* the table file could not be replaced */

/* Starts a new update of the table of the given kind; on success *handle owns
 * it (released with di_free_table). The update starts empty. */
int di_init_table(int kind, di_table_t** handle);

/* Empties the update (the table it replaces the node's with). */
int di_mcp_null_table(di_table_t* handle);

/* Adds one row: the server's node ID, its key (host name), this node's name
 * towards it and count addresses. The strings are only borrowed for the call;
 * null strings are refused (DI_EINVAL). */
int di_mcp_table_entry(di_table_t* handle, uint64_t node_id, const char* key, const char* local_hostname,
                       const char* const* ips, int count);

/* Replaces the node's table with the update (the handle stays usable). The
 * new file is flushed before it replaces the old one, the folder is not: a
 * power loss may bring the previous table back, which its publisher (the
 * daemon, at every start) replaces again. */
int di_refresh_table(di_table_t* handle);

/* Releases the handle; null answers DI_EINVAL. */
int di_free_table(di_table_t* handle);

/* Path of the table file (under QV_ROOT). */
#define DI_MCP_TABLE_PATH "/var/qv/IW/mcp_table.json"

#ifdef __cplusplus
}
#endif

#endif /* QV_DI_H */
