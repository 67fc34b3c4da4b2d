// The node's key pair: RSA-1024 made at the first request of any process and
// kept as PKCS#8 DER in "node.key" (mode 0600) of the state folder. The
// public key derived from it is kept per process with the digest of the
// bytes read and the file's stamp (device, inode, size, change and
// modification times): while the stamp is the same the file is not read
// again; a changed key (a new file, other bytes) is derived afresh and the
// old one is never given out again.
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

#include "qv_mutex.h"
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

// What tells one key file from another without reading it.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  long long mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path (a link is not followed, as the
// read does not): false when there is none.
bool stampOf(const std::string& path, FileStamp* out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->size = st.st_size;
  out->mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  out->ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return true;
}

// The last public key derived, with what it was derived from.
struct KeptPublic {
  qv::Mutex mutex;
  Sha256 digest GUARDED_BY(mutex){};
  std::string pub GUARDED_BY(mutex);       // empty: nothing kept
  FileStamp stamp GUARDED_BY(mutex);       // of the file the bytes were read from
  bool stamped GUARDED_BY(mutex) = false;  // stamp belongs to pub
};

KeptPublic& kept() {
  static KeptPublic* k = new KeptPublic;  // never destroyed: used until the process ends
  return *k;
}

// The kept public key when the key file still has the stamp it had when
// the key was derived.
bool keptForStamp(const FileStamp& now, std::string* pub) {
  KeptPublic& k = kept();
  qv::MutexLock lock(k.mutex);
  if (k.pub.empty() || !k.stamped || !(k.stamp == now)) return false;
  *pub = k.pub;
  return true;
}

// The public key DER of the private key DER der (SEC_S_OK or SEC_E_KEY),
// read from a file with the stamp before (null: unknown). The last one
// derived is kept with the digest of the bytes it came from.
int publicOf(const std::vector<unsigned char>& der, const FileStamp* before, std::string* pub) {
  KeptPublic& k = kept();
  Sha256 digest{};
  const bool digested = digestOf(der, &digest);
  if (digested) {
    qv::MutexLock lock(k.mutex);
    if (!k.pub.empty() && digest == k.digest) {
      *pub = k.pub;
      if (before != nullptr) {
        k.stamp = *before;
        k.stamped = true;
      }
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
    qv::MutexLock lock(k.mutex);
    k.digest = digest;
    k.pub = *pub;
    k.stamped = before != nullptr;
    if (before != nullptr) k.stamp = *before;
  }
  return SEC_S_OK;
}

// The node's public key: the kept one while the key file is unchanged,
// else read and derived (the key made first when there is none).
int publicKey(std::string* pub) {
  int rc = ensureStateDir();
  if (rc != SEC_S_OK) return rc;
  // stamped before the read: a change while it reads makes the next call read again
  FileStamp before;
  const bool stamped = stampOf(keyPath(), &before);
  if (stamped && keptForStamp(before, pub)) return SEC_S_OK;
  std::vector<unsigned char> der;
  rc = loadKeyDer(der);
  if (rc != SEC_S_OK) return rc;
  rc = publicOf(der, stamped ? &before : nullptr, pub);
  wipe(der.data(), der.size());
  return rc;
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

  if (kind == SEC_TOKEN_PUBLIC) {
    std::string pub;
    const int rc = publicKey(&pub);
    if (rc != SEC_S_OK) return rc;
    return fillBuffer(token, reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  }
  std::vector<unsigned char> der;
  int rc = loadKeyDer(der);
  if (rc != SEC_S_OK) return rc;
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
