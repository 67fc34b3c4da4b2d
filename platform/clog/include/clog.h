/* Audit log: records with a message type and a catalogue message with its
 * inserts, sent to syslog and appended to $QV_ROOT/var/log/<component>.audit
 * (one line a record) so that tests can read them.
 * Thread-safety: every call is safe on any thread; one environment may be
 * used by several threads at once. */
#ifndef QV_CLOG_H
#define QV_CLOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clog_env clog_env_t;

/* Opens an environment for a component ("_VKD"), a syslog identity
 * ("vesk.client"), a catalogue and a message set. On success *env owns a new
 * environment (closed with clog_fini) and the result is 0; otherwise *env is
 * null and the result is non-zero (1 bad argument, 2 out of memory). */
int clog_init(clog_env_t** env, const char* component, const char* ident, const char* catalog, int msg_set);

/* Writes one record: source file, line and version, message type (4 for the
 * failures an administrator must see), message number and its default text
 * with positional inserts ("%1$s", "%2$d"), read as cu_pkg_error reads them.
 * A null env drops the record and answers 0. Result 0, or non-zero when the
 * record could not be built. */
int clog_rec(clog_env_t* env, const char* source_file, int line, const char* source_version, int msg_type,
             int msg_num, const char* default_text, ...);

/* Closes the environment; null is ignored. */
void clog_fini(clog_env_t* env);

#ifdef __cplusplus
}
#endif

#endif /* QV_CLOG_H */
