// RSA block decryption: key material to a Kavu key, raw RSA per block, the
// block framing check (0x00 ... 0xFF) and the payload copy.
// Thread-safety: works only on its arguments and objects it makes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kavu_key.h"
#include "kavu_obj.h"
#include "kavu_rsa.h"
#include "mss_internal.h"

namespace mss {
namespace {

// Objects and scratch of one decryption, released (and wiped) on every path.
struct Scratch {
  void* ctx = nullptr;
  void* rsa = nullptr;
  uint8_t* der = nullptr;
  size_t derLen = 0;
  uint8_t* block = nullptr;
  size_t blockLen = 0;
  ~Scratch() {
    wipeFree(der, derLen);
    wipeFree(block, blockLen);
    Kavu_dispose(&rsa);
    Kavu_dispose(&ctx);
  }
};

}  // namespace

int rsaDecryptBlocks(const sec_key_s* key, const uint8_t* blocks, size_t nblocks, int32_t k, uint8_t* dst,
                     size_t dstlen) {
  Scratch s;
  int32_t rc = Kavu_getUnseededSwContext(&s.ctx);
  if (rc != 0) return errCrypto("Kavu_getUnseededSwContext", rc, MSS_HERE);

  // The security service's own forms (first byte 0x12 / 0x11) need the
  // security library's conversion calls, which this platform does not
  // offer: its keys are DER. Such a key is refused as not being DER material.
  if (key->value[0] == 0x12 || key->value[0] == 0x11)
    return errKeyMaterial(key->type, KAVU_ERR_MATERIAL, MSS_HERE);
  s.derLen = size_t(key->length);
  s.der = static_cast<uint8_t*>(std::malloc(s.derLen));
  if (s.der == nullptr) return errNoMem("rsaDecryptBlocks", s.derLen);
  std::memcpy(s.der, key->value, s.derLen);

  Kavu_item items[KAVU_MAT_ITEMS];
  const int32_t cls = Kavu_key_decodeMaterial(s.der, int32_t(s.derLen), items);
  if (cls != KAVU_MAT_RSA_PRIVATE && cls != KAVU_MAT_RSA_PUBLIC)
    return errKeyMaterial(key->type, cls, MSS_HERE);
  const bool priv = cls == KAVU_MAT_RSA_PRIVATE;
  rc = Kavu_importKey(&s.rsa, s.ctx, priv ? KAVU_IMPORT_PKCS8 : KAVU_IMPORT_SPKI, s.der, int32_t(s.derLen));
  if (rc != 0) return errCrypto("Kavu_importKey", rc, MSS_HERE);

  const int32_t size = Kavu_getSize(s.rsa);
  if (size < 3) return errCrypto("Kavu_getSize", size, MSS_HERE);
  s.blockLen = size_t(size);
  s.block = static_cast<uint8_t*>(std::malloc(s.blockLen));
  if (s.block == nullptr) return errNoMem("rsaDecryptBlocks", s.blockLen);

  size_t copied = 0;
  for (size_t i = 0; i < nblocks; ++i) {
    const uint8_t* in = blocks + i * size_t(k);
    rc = priv ? Kavu_rsaDecrypt(s.rsa, KAVU_RSA_RAW, 0, in, k, s.block)
              : Kavu_rsaEncrypt(s.rsa, KAVU_RSA_RAW, 0, in, k, s.block);
    if (rc != size || size != k) return errCrypto("Kavu_rsa*crypt", rc, MSS_HERE);
    if (s.block[0] != 0x00 || s.block[k - 1] != 0xFF) return errDecrypted(MSS_HERE);
    const size_t take = std::min(size_t(k - 2), dstlen - copied);
    std::memcpy(dst + copied, s.block + 1, take);
    copied += take;
  }
  return 0;
}

}  // namespace mss
