// The decrypt, store and merge step of a keytab run.
// Thread-safety: one run at a time (keytab_accept.cc serialises).
#ifndef VESK_KRB5_KEYTAB_INTERNAL_H
#define VESK_KRB5_KEYTAB_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#include "sec.h"

namespace vesk_krb5 {

// Folder of the work file and its path, under QV_ROOT.
constexpr const char* kKeytabDir = "/var/qv/IW/sec/krb5/vesk/k5keytabs/";
constexpr const char* kWorkFile = "keytab.tmp";

// The number of entries (records of positive length) in the n bytes of a
// keytab file at p, or -1 when they are no whole keytab: no version bytes
// 0x05 0x01/0x02, or a length or record cut short. A zero length ends the
// entries, as it does for the Kerberos library; holes (negative lengths)
// are skipped.
long keytabRecordCount(const unsigned char* p, size_t n);

// Decrypts in with the node's private key, writes the plaintext keytab to
// the work file (0600, in folders of mode 0700) and merges its entries into
// the default keytab; entries the keytab already holds with the same key are
// not added again. A plaintext that is no whole keytab is refused before
// anything is merged; every entry is read back from the default keytab
// after it is added, and the merge fails (1) when one is not found there
// or the library read fewer entries than the file holds. The work file is
// removed after a merge and kept after a failure past its writing. 0 on
// success, 1 on failure (logged).
int DecKeytab(FILE* log, sec_buffer_t in);

}  // namespace vesk_krb5

#endif  // VESK_KRB5_KEYTAB_INTERNAL_H
