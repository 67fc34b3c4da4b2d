// The node's public key and the public keys of other hosts in the
// trusted-host list of the security library (ms_keys.h).
// Thread-safety: every call may run on any thread; the security library
// serialises its own store.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ManagementServer.h"
#include "SDSigning.h"
#include "VESKAgentRMErrors.h"
#include "cu_name.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "ms_shared.h"
#include "qv_retry.h"
#include "qv_values.h"
#include "sec.h"

namespace {

// The node key may be being made by another process: ten more tries, 2 s
// apart.
constexpr int kLocalKeyTries = 11;
constexpr int64_t kLocalKeyPauseMicros = 2000 * 1000;

// A host name that may key a trusted-host entry: not empty, no blank or
// control character, not beginning with '-' (names come from remote servers).
// No rule of its own: the store bounds the length.
bool acceptableHostName(const char* name) { return cuNameIsSafe(name, SIZE_MAX); }

}  // namespace

int ms_keys::getLocalHostPK(qv_binary*& key) {
  key = nullptr;
  sec_buffer_desc token = {0, nullptr};
  int rc = SEC_E_AGAIN;
  qv_os::retry(qv_os::fixedPolicy(kLocalKeyTries, kLocalKeyPauseMicros), [&] {
    rc = sec_get_localhost_token(SEC_TOKEN_PUBLIC, &token);
    return rc == SEC_E_AGAIN ? qv_os::Attempt::Again : qv_os::Attempt::Done;
  });
  if (rc != SEC_S_OK) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "sec_get_localhost_token() returned code %d", rc);
    ms_internal::traceTolvError();
    return rc;
  }
  qv_binary* copy = nullptr;
  const int crc = VESK_COMMON::sec2binary(&token, copy);
  std::free(token.value);
  if (crc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to copy the local public key");
    return SEC_E_NOMEM;
  }
  key = copy;
  return 0;
}

int ms_keys::storePublicKey(qv_array* hostnames, qv_sd_element_t& public_key) {
  if (hostnames == nullptr || public_key.data_type != QV_BINARY_PTR ||
      public_key.value.ptr_binary == nullptr) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "storePublicKey: no names or no key given");
    return 1;
  }
  sec_buffer_desc buf;
  VESK_COMMON::binary2sec(public_key.value.ptr_binary, &buf);
  std::vector<const char*> names;
  names.reserve(hostnames->element_count);
  for (qv_uint32_t i = 0; i < hostnames->element_count; ++i) {
    const char* name = hostnames->elements[i].ptr_char;
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "storing public key for host [%s]", name ? name : "<null>");
    if (!acceptableHostName(name)) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "storePublicKey: refused host name [%s]", name ? name : "<null>");
      return 1;
    }
    names.push_back(name);
  }
  if (names.empty()) return 0;
  // every name in one change of the list: one commit for the whole define
  const int rc = sec_store_host_tokens(names.data(), names.size(), &buf);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "sec_store_host_tokens(%zu names,<pkey>) returned error code %d. TOLV message follows",
                      names.size(), rc);
    ms_internal::traceTolvError();
    return 1;
  }
  return 0;
}

int ms_keys::storePublicKey(const char* hostname, qv_sd_element_t& public_key) {
  qv_array one;
  one.element_count = 1;
  one._pad = 0;
  one.elements[0].ptr_char = const_cast<char*>(hostname);
  return storePublicKey(&one, public_key);
}

int ms_keys::storePublicKey(char** hostnames, int count, qv_sd_element_t& public_key) {
  if (count < 0 || (count > 0 && hostnames == nullptr)) return -1;
  qv_array* list = static_cast<qv_array*>(std::calloc(1, QV_ARRAY_SIZE(count > 0 ? count : 1)));
  if (list == nullptr) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to allocate temp storage - aborting key store");
    return 1;
  }
  list->element_count = static_cast<qv_uint32_t>(count);
  for (int i = 0; i < count; ++i) {
    if (hostnames[i] == nullptr || hostnames[i][0] == '\0') {
      std::free(list);
      return -1;
    }
    list->elements[i].ptr_char = hostnames[i];
  }
  const int rc = storePublicKey(list, public_key);
  std::free(list);
  return rc;
}

void ms_keys::removePublicKey(const char* hostname) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "removing public key for host [%s]", hostname ? hostname : "<null>");
  (void)sec_delete_host_token(hostname);
}
