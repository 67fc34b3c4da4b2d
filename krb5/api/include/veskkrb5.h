// Acceptance of a Kerberos keytab sent by a management server: the action
// input is decrypted with the node's private key, stored in a private work
// file and merged into the system's default keytab through the Kerberos 5
// library opened at run time. Everything is written to the transfer log
// "/var/log/vesk/process_krb5_key.log" (under QV_ROOT).
// Thread-safety: whole runs are serialised inside; any thread may call.
#ifndef VESK_KRB5_VESKKRB5_H
#define VESK_KRB5_VESKKRB5_H

#include "cu.h"
#include "qv_types.h"
#include "sec.h"

// Takes the structured data of the action "AcceptKRB5Key": exactly one
// element of type QV_BINARY_PTR holding the encrypted message.
// Answers 0 on success. Otherwise non-zero, and *error (when error is not
// null) receives a new error object the caller releases with cu_rel_error:
// 2657-047 for input of another shape (no log written), else "Transfer of
// KRB5 keytab completed with errors." pointing at the log.
int updatekeytab(cu_error_t** error, qv_structured_data* input);

// The whole operation on an encrypted message, with its log: 0 on success,
// 1 on failure; 2 when the log cannot be opened (nothing logged).
// REQUIRES: in not null.
int process_krb5_key(sec_buffer_t in);

// Removes the plaintext keytab work file that a run killed during its merge
// left behind (k5keytabs/keytab.tmp under QV_ROOT), so that the node's keys
// do not stay on disk until the next push. For the start of the daemon,
// before any request runs. 0 removed or absent, else the errno of unlink.
int removeKeytabWorkFile();

#endif  // VESK_KRB5_VESKKRB5_H
