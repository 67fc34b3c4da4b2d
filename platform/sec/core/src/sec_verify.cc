// Checks a signature made with sec_sign_with_node_key against a host's
// public key (SubjectPublicKeyInfo DER, as the trusted-host list keeps it).
// Thread-safety: no shared state.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "sec_internal.h"

extern "C" int sec_verify_signature(sec_buffer_t public_key, sec_buffer_t data, sec_buffer_t signature) {
  auto bad = [](sec_buffer_t b) {
    return b == nullptr || b->length < 0 || (b->length > 0 && b->value == nullptr);
  };
  if (bad(public_key) || bad(data) || bad(signature) || public_key->length == 0) return SEC_E_ARG;
  const unsigned char* p = static_cast<const unsigned char*>(public_key->value);
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, public_key->length);
  if (key == nullptr) return SEC_E_KEY;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int v = -1;
  if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) > 0)
    v = EVP_DigestVerify(ctx, static_cast<const unsigned char*>(signature->value),
                         static_cast<size_t>(signature->length),
                         static_cast<const unsigned char*>(data->value), static_cast<size_t>(data->length));
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return v == 1 ? SEC_S_OK : SEC_E_DIGEST;
}
