// The keyed digest of sec_prepare_message / sec_process_message:
// HMAC-SHA256 of the data under the key.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "sec_internal.h"

namespace {

// Makes and checks a keyed digest of a message. Both entry points validate through checkArgs and
// compute through hmac, so they agree on what is accepted and how it is hashed.
// sec_prepare_message hands the result out in a buffer, while sec_process_message computes it
// afresh and compares.
int checkArgs(sec_buffer_t key, uint32_t options, sec_buffer_t data, sec_buffer_t digest) {
  if (options != SEC_OPT_KEYED_DIGEST) return SEC_E_OPTION;
  if (key == nullptr || key->length <= 0 || key->value == nullptr) return SEC_E_ARG;
  if (data == nullptr || data->length < 0 || (data->length > 0 && data->value == nullptr)) return SEC_E_ARG;
  if (digest == nullptr) return SEC_E_ARG;
  return SEC_S_OK;
}

bool hmac(sec_buffer_t key, sec_buffer_t data, unsigned char (&out)[SEC_DIGEST_LEN]) {
  static const unsigned char kEmpty = 0;
  unsigned int n = 0;
  // Empty data may come with a null value; HMAC then gets a valid pointer, from which length 0
  // reads nothing.
  const unsigned char* d = data->length > 0 ? static_cast<const unsigned char*>(data->value) : &kEmpty;
  return HMAC(EVP_sha256(), key->value, key->length, d, static_cast<size_t>(data->length), out, &n) !=
             nullptr &&
         n == SEC_DIGEST_LEN;
}

}  // namespace

extern "C" int sec_prepare_message(sec_buffer_t key, uint32_t options, sec_buffer_t data,
                                   sec_buffer_t digest) {
  int rc = checkArgs(key, options, data, digest);
  if (rc != SEC_S_OK) {
    // digest may itself be the null argument that was refused.
    if (digest != nullptr) digest->length = 0, digest->value = nullptr;
    return rc;
  }
  unsigned char mac[SEC_DIGEST_LEN];
  if (!hmac(key, data, mac)) {
    digest->length = 0;
    digest->value = nullptr;
    return SEC_E_KEY;
  }
  return qv_sec::fillBuffer(digest, mac, sizeof mac);
}

extern "C" int sec_process_message(sec_buffer_t key, uint32_t options, sec_buffer_t data,
                                   sec_buffer_t digest) {
  int rc = checkArgs(key, options, data, digest);
  if (rc != SEC_S_OK) return rc;
  // Must come before the comparison, which reads a full 32 bytes from digest->value.
  if (digest->length != SEC_DIGEST_LEN || digest->value == nullptr) return SEC_E_DIGEST;
  unsigned char mac[SEC_DIGEST_LEN];
  if (!hmac(key, data, mac)) return SEC_E_KEY;
  // An ordinary memcmp may stop at the first difference, and its timing would show how many
  // leading bytes match.
  return CRYPTO_memcmp(mac, digest->value, SEC_DIGEST_LEN) == 0 ? SEC_S_OK : SEC_E_DIGEST;
}
