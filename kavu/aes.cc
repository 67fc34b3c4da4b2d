// The AES key call and cipher call: argument checks, the key object, and the
// choice between the portable and the AES-NI path.
// Thread-safety: keys are only read by Kavu_aes; no global mutable state.
#include "aes_internal.h"
#include "kavu_obj.h"
#include "kavu_sym.h"

int32_t Kavu_aesKey(void** key, void* context, int32_t flags, const uint8_t* keybytes, int32_t keylen,
                    int32_t blocklen) {
  if (key == nullptr || keybytes == nullptr || flags != 0) return KAVU_ERR_ARG;
  if (keylen != 16 && keylen != 24 && keylen != 32) return KAVU_ERR_ARG;
  if (blocklen != 16) return KAVU_ERR_ARG;
  auto* s =
      static_cast<kavu_aes::Schedule*>(Kavu_new(key, context, KAVU_T_AESKEY, sizeof(kavu_aes::Schedule)));
  if (s == nullptr) return KAVU_ERR_NOMEM;
  kavu_aes::expandKey(s, keybytes, keylen);
  // Unused round-key places hold no stale bytes of a reused block.
  for (int i = s->words; i < 120; ++i) s->enc[i] = s->dec[i] = 0;
  return KAVU_OK;
}

bool Kavu_aesHaveNI() { return kavu_aes::niAvailable(); }

bool Kavu_aesHaveVaes() { return kavu_aes::vaesAvailable(); }

int32_t Kavu_aesWith(int32_t impl, const void* key, int32_t direction, uint8_t* iv, const uint8_t* in,
                     uint8_t* out, int32_t len) {
  if (impl != KAVU_AES_AUTO && impl != KAVU_AES_PORTABLE && impl != KAVU_AES_NI && impl != KAVU_AES_VAES)
    return KAVU_ERR_ARG;
  if (impl == KAVU_AES_NI && !kavu_aes::niAvailable()) return KAVU_ERR_ARG;
  if (impl == KAVU_AES_VAES && !kavu_aes::vaesAvailable()) return KAVU_ERR_ARG;
  if (Kavu_typeOf(key) != KAVU_T_AESKEY) return KAVU_ERR_ARG;
  const auto* s = static_cast<const kavu_aes::Schedule*>(key);
  if (len < 0 || len % s->blocklen != 0) return KAVU_ERR_ARG;
  if (len == 0) return s->blocklen;
  if (in == nullptr) return KAVU_ERR_ARG;
  const bool encrypt = direction == KAVU_ENCRYPT;
  const bool autoNi = impl == KAVU_AES_AUTO && kavu_aes::niAvailable();
  const bool wide = impl == KAVU_AES_VAES || (autoNi && kavu_aes::vaesAvailable());
  if (impl == KAVU_AES_NI || impl == KAVU_AES_VAES || autoNi)
    kavu_aes::niCrypt(s, encrypt, iv, in, out, size_t(len), wide);
  else
    kavu_aes::portableCrypt(s, encrypt, iv, in, out, size_t(len));
  return s->blocklen;
}

int32_t Kavu_aes(const void* key, int32_t direction, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t len) {
  return Kavu_aesWith(KAVU_AES_AUTO, key, direction, iv, in, out, len);
}

namespace kavu_aes {

// The first Nk round-key words of the expansion are the key itself.
bool scheduleMatches(const Schedule* s, const uint8_t* keybytes, int32_t keylen) {
  const int nk = keylen / 4;
  if (s->words != (nk + 7) * 4) return false;  // (rounds + 1) * 4, rounds = Nk + 6
  uint32_t diff = 0;
  for (int i = 0; i < nk; ++i) {
    const uint8_t* p = keybytes + 4 * i;
    diff |= s->enc[i] ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
  return diff == 0;
}

}  // namespace kavu_aes
