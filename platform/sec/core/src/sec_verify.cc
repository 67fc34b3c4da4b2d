// Checks a signature made with sec_sign_with_node_key against a host's
// public key (SubjectPublicKeyInfo DER, as the trusted-host list keeps it).
// Parsed keys are kept by their exact DER bytes: parsing costs far more than
// a check, and the same bytes always parse to the same key, so a kept key is
// never out of date (a changed key is other bytes, parsed afresh).
// Thread-safety: the kept keys are guarded by a mutex; a parsed key is only
// read by the checks, which OpenSSL allows from several threads at once.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sec_internal.h"

namespace {

constexpr size_t kMaxKeptKeys = 64;  // all are dropped when one more comes

std::mutex gKeysMutex;
std::map<std::string, std::shared_ptr<EVP_PKEY>> gKeys;  // by DER bytes

// The parsed key of der; null when it does not parse.
std::shared_ptr<EVP_PKEY> publicKey(const unsigned char* der, int n) {
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  {
    std::lock_guard<std::mutex> lock(gKeysMutex);
    auto it = gKeys.find(bytes);
    if (it != gKeys.end()) return it->second;
  }
  const unsigned char* p = der;
  EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, n);
  if (raw == nullptr) return nullptr;
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  std::lock_guard<std::mutex> lock(gKeysMutex);
  if (gKeys.size() >= kMaxKeptKeys) gKeys.clear();
  gKeys.emplace(std::move(bytes), key);
  return key;
}

}  // namespace

extern "C" int sec_verify_signature(sec_buffer_t public_key, sec_buffer_t data, sec_buffer_t signature) {
  auto bad = [](sec_buffer_t b) {
    return b == nullptr || b->length < 0 || (b->length > 0 && b->value == nullptr);
  };
  if (bad(public_key) || bad(data) || bad(signature) || public_key->length == 0) return SEC_E_ARG;
  std::shared_ptr<EVP_PKEY> key =
      publicKey(static_cast<const unsigned char*>(public_key->value), public_key->length);
  if (!key) return SEC_E_KEY;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int v = -1;
  if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) > 0)
    v = EVP_DigestVerify(ctx, static_cast<const unsigned char*>(signature->value),
                         static_cast<size_t>(signature->length),
                         static_cast<const unsigned char*>(data->value), static_cast<size_t>(data->length));
  EVP_MD_CTX_free(ctx);
  return v == 1 ? SEC_S_OK : SEC_E_DIGEST;
}
