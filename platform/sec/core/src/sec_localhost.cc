// The node's key pair: RSA-1024 made at the first request of any process and
// kept as PKCS#8 DER in "node.key" (mode 0600) of the state folder. The file
// is read on each request; the public key derived from it is kept per
// process by the digest of the bytes read, so a changed key (other bytes)
// is derived afresh and the old one is never given out again.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "qv_os.h"
#include "sec_internal.h"

namespace qv_sec {
namespace {

constexpr int kBits = 1024;
constexpr size_t kMaxKeyFile = 16384;

std::mutex gMakeMutex;  // one maker per process; other processes: the file lock

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// DER bytes from OpenSSL, wiped before they are freed.
struct Der {
  unsigned char* p = nullptr;
  int n = 0;
  ~Der() {
    if (p) OPENSSL_clear_free(p, static_cast<size_t>(n));
  }
};

std::string keyPath() { return stateDir() + "/node.key"; }

// Parses stored PKCS#8 DER into a key; null when it is not an RSA key.
Pkey parsePrivate(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return nullptr;
  Pkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key || p != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

int makeKey() {
  std::lock_guard<std::mutex> lock(gMakeMutex);
  std::string lockPath = stateDir() + "/node.lock";
  qv_os::Env* os = qv_os::env();
  int lfd = -1;
  if (os->open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &lfd) != 0) return SEC_E_IO;
  if (int err = os->tryLock(lfd)) {
    os->close(lfd);
    return err == EAGAIN || err == EACCES ? SEC_E_AGAIN : SEC_E_IO;  // another process is making it
  }
  int rc = SEC_S_OK;
  if (::access(keyPath().c_str(), F_OK) != 0) {  // not made meanwhile
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kBits) > 0 &&
              EVP_PKEY_keygen(ctx, &raw) > 0;
    EVP_PKEY_CTX_free(ctx);
    Pkey key(raw);
    PKCS8_PRIV_KEY_INFO* info = ok ? EVP_PKEY2PKCS8(key.get()) : nullptr;
    Der der;
    if (info) der.n = i2d_PKCS8_PRIV_KEY_INFO(info, &der.p);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!ok || der.n <= 0)
      rc = SEC_E_KEY;
    else
      rc = writeFileAtomic(keyPath(), der.p, static_cast<size_t>(der.n));
  }
  os->unlock(lfd);
  os->close(lfd);
  return rc;
}

// The stored private key DER, made first when there is none.
int loadKeyDer(std::vector<unsigned char>& der) {
  int rc = ensureStateDir();
  if (rc != SEC_S_OK) return rc;
  rc = readFile(keyPath(), kMaxKeyFile, der);
  if (rc == SEC_E_NOTFOUND) {
    rc = makeKey();
    if (rc == SEC_S_OK) rc = readFile(keyPath(), kMaxKeyFile, der);
  }
  return rc;
}

using Sha256 = std::array<unsigned char, 32>;

bool digestOf(const std::vector<unsigned char>& der, Sha256* out) {
  unsigned int n = 0;
  return EVP_Digest(der.data(), der.size(), out->data(), &n, EVP_sha256(), nullptr) == 1 && n == out->size();
}

// The public key DER of the private key DER der (SEC_S_OK or SEC_E_KEY).
// The last one derived is kept with the digest of the bytes it came from.
int publicOf(const std::vector<unsigned char>& der, std::string* pub) {
  static std::mutex keptMutex;
  static Sha256 keptDigest{};
  static std::string keptPublic;  // empty: nothing kept
  Sha256 digest{};
  const bool digested = digestOf(der, &digest);
  if (digested) {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (!keptPublic.empty() && digest == keptDigest) {
      *pub = keptPublic;
      return SEC_S_OK;
    }
  }
  Pkey key = parsePrivate(der);
  if (!key || EVP_PKEY_get_bits(key.get()) != kBits) return SEC_E_KEY;
  Der out;
  out.n = i2d_PUBKEY(key.get(), &out.p);
  if (out.n <= 0) return SEC_E_KEY;
  pub->assign(reinterpret_cast<const char*>(out.p), static_cast<size_t>(out.n));
  if (digested) {
    std::lock_guard<std::mutex> lock(keptMutex);
    keptDigest = digest;
    keptPublic = *pub;
  }
  return SEC_S_OK;
}

}  // namespace
}  // namespace qv_sec

using namespace qv_sec;

extern "C" int sec_make_localhost_key(void) {
  int rc = ensureStateDir();
  if (rc != SEC_S_OK) return rc;
  return ::access(keyPath().c_str(), F_OK) == 0 ? SEC_S_OK : makeKey();
}

extern "C" int sec_get_localhost_token(int kind, sec_buffer_t token) {
  if (token == nullptr) return SEC_E_ARG;
  token->length = 0;
  token->value = nullptr;
  if (kind != SEC_TOKEN_PRIVATE && kind != SEC_TOKEN_PUBLIC) return SEC_E_ARG;

  std::vector<unsigned char> der;
  int rc = loadKeyDer(der);
  if (rc != SEC_S_OK) return rc;
  if (kind == SEC_TOKEN_PUBLIC) {
    std::string pub;
    rc = publicOf(der, &pub);
    wipe(der.data(), der.size());
    if (rc != SEC_S_OK) return rc;
    return fillBuffer(token, reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  }
  Pkey key = parsePrivate(der);
  if (!key || EVP_PKEY_get_bits(key.get()) != kBits) {
    wipe(der.data(), der.size());
    return SEC_E_KEY;
  }
  std::vector<unsigned char> tok(SEC_TOKEN_HEADER_LEN + der.size());
  const uint32_t version = 1, keyKind = SEC_KEY_KIND_RSA1024;
  for (int i = 0; i < 4; ++i) {
    tok[i] = static_cast<unsigned char>(version >> (24 - 8 * i));
    tok[4 + i] = static_cast<unsigned char>(keyKind >> (24 - 8 * i));
  }
  std::copy(der.begin(), der.end(), tok.begin() + SEC_TOKEN_HEADER_LEN);
  wipe(der.data(), der.size());
  rc = fillBuffer(token, tok.data(), tok.size());
  wipe(tok.data(), tok.size());
  return rc;
}

extern "C" int sec_sign_with_node_key(sec_buffer_t data, sec_buffer_t signature) {
  if (signature == nullptr) return SEC_E_ARG;
  signature->length = 0;
  signature->value = nullptr;
  if (data == nullptr || data->length < 0 || (data->length > 0 && data->value == nullptr)) return SEC_E_ARG;
  // The parsed key is kept per process for its file (path, inode, change
  // time): parsing it costs far more than a signature.
  static std::mutex cacheMutex;
  static std::string cachedPath;
  static struct stat cachedStat {};
  static Pkey cached;
  std::lock_guard<std::mutex> lock(cacheMutex);
  struct stat st {};
  const std::string path = keyPath();
  bool fresh = cached && path == cachedPath && ::stat(path.c_str(), &st) == 0 &&
               st.st_ino == cachedStat.st_ino && st.st_ctim.tv_sec == cachedStat.st_ctim.tv_sec &&
               st.st_ctim.tv_nsec == cachedStat.st_ctim.tv_nsec;
  if (!fresh) {
    std::vector<unsigned char> der;
    int rc = loadKeyDer(der);
    if (rc != SEC_S_OK) return rc;
    Pkey parsed = parsePrivate(der);
    wipe(der.data(), der.size());
    if (!parsed) return SEC_E_KEY;
    cached = std::move(parsed);
    cachedPath = path;
    if (::stat(path.c_str(), &cachedStat) != 0) cachedStat = {};
  }
  EVP_PKEY* key = cached.get();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  std::vector<unsigned char> sig;
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) > 0 &&
            EVP_DigestSign(ctx, nullptr, &n, static_cast<const unsigned char*>(data->value),
                           static_cast<size_t>(data->length)) > 0;
  if (ok) {
    sig.resize(n);
    ok = EVP_DigestSign(ctx, sig.data(), &n, static_cast<const unsigned char*>(data->value),
                        static_cast<size_t>(data->length)) > 0;
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return SEC_E_KEY;
  return fillBuffer(signature, sig.data(), n);
}
