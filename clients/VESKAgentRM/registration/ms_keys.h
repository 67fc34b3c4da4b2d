// The node's public key and the public keys of other hosts in the
// trusted-host list of the security library, as the node definition, the
// older console protocol and the primary-name cache use them.
// Thread-safety: every call may run on any thread; the security library
// serialises its own store.
#ifndef VESK_MS_KEYS_H
#define VESK_MS_KEYS_H

#include "qv_types.h"

namespace ms_keys {

// 0 with key a heap copy of this node's public key (caller frees), else the
// security library's code (retried 10 times, 2 s apart, while it answers
// "try again").
int getLocalHostPK(qv_binary*& key);
// Stores public_key (a QV_BINARY_PTR element) under each name in order: 0,
// or 1 at the first failed store (later names are not stored).
int storePublicKey(qv_array* hostnames, qv_sd_element_t& public_key);
int storePublicKey(const char* hostname, qv_sd_element_t& public_key);
// As above for count names; -1 without storing when a name is null or
// empty, 1 when out of memory.
int storePublicKey(char** hostnames, int count, qv_sd_element_t& public_key);
// Removes the trusted-host entry of hostname (result not examined).
void removePublicKey(const char* hostname);

}  // namespace ms_keys

#endif  // VESK_MS_KEYS_H
