// Internal to the security library stand-in: where its files live and small
// file helpers.
// Thread-safety: the helpers touch only their arguments and the file system.
#ifndef QV_SEC_INTERNAL_H
#define QV_SEC_INTERNAL_H

#include <cstddef>
#include <string>
#include <vector>

#include "sec.h"

namespace qv_sec {

// "$QV_ROOT/var/qv/IW/sec" (QV_ROOT read at each call).
std::string stateDir();

// Creates stateDir() and its missing parents; the last component with mode
// 0700 (made owner-only even when it existed). SEC_S_OK or SEC_E_IO.
int ensureStateDir();

// Reads a whole file of at most maxBytes. SEC_S_OK, SEC_E_NOTFOUND when the
// file does not exist, SEC_E_IO otherwise.
int readFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& out);

// Writes bytes to path atomically: a unique temporary file in the same
// folder with mode 0600, fsync, rename over path, fsync of the folder.
// SEC_S_OK or SEC_E_IO (the temporary file is removed on failure).
int writeFileAtomic(const std::string& path, const unsigned char* data, size_t n);

// Fills buf with a malloc copy of n bytes. SEC_S_OK or SEC_E_NOMEM.
int fillBuffer(sec_buffer_t buf, const unsigned char* data, size_t n);

// Overwrites n bytes with zeros in a way the compiler keeps.
void wipe(void* p, size_t n);

}  // namespace qv_sec

#endif  // QV_SEC_INTERNAL_H
