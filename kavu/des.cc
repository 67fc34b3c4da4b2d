// The DES key call and cipher call: argument checks and the key object.
// Thread-safety: keys are only read by Kavu_des; no global mutable state.
#include <cstring>

#include "aes_internal.h"
#include "des_internal.h"
#include "kavu_obj.h"
#include "kavu_sym.h"

int32_t Kavu_desKey(void** key, void* context, int32_t /*flags: not examined*/, const uint8_t* keybytes,
                    int32_t keylen) {
  if (key == nullptr || keybytes == nullptr) return KAVU_ERR_ARG;
  if (keylen != 8 && keylen != 16 && keylen != 24) return KAVU_ERR_ARG;
  auto* s =
      static_cast<kavu_des::Schedule*>(Kavu_new(key, context, KAVU_T_DESKEY, sizeof(kavu_des::Schedule)));
  if (s == nullptr) return KAVU_ERR_NOMEM;
  s->keys = keylen / 8;
  for (int i = 0; i < 3; ++i) {
    if (i < s->keys)
      kavu_des::keySchedule(s->ks[i], keybytes + 8 * i);
    else
      for (auto& w : s->ks[i]) w = 0;  // no stale key bytes of a reused block
  }
  s->zero[0] = s->zero[1] = 0;
  return KAVU_OK;
}

int32_t Kavu_des(const void* key, int32_t direction, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t len) {
  if (Kavu_typeOf(key) != KAVU_T_DESKEY) return KAVU_ERR_ARG;
  if (len < 0 || len % 8 != 0) return KAVU_ERR_ARG;
  if (len == 0) return 8;
  if (in == nullptr) return KAVU_ERR_ARG;
  kavu_des::crypt(static_cast<const kavu_des::Schedule*>(key), direction == KAVU_ENCRYPT, iv, in, out,
                  size_t(len));
  return 8;
}

bool Kavu_symKeyMatches(const void* key, const uint8_t* keybytes, int32_t keylen) {
  if (key == nullptr || keybytes == nullptr) return false;
  const uint32_t type = Kavu_typeOf(key);
  if (type == KAVU_T_AESKEY) {
    if (keylen != 16 && keylen != 24 && keylen != 32) return false;
    return kavu_aes::scheduleMatches(static_cast<const kavu_aes::Schedule*>(key), keybytes, keylen);
  }
  if (type != KAVU_T_DESKEY || (keylen != 8 && keylen != 16 && keylen != 24)) return false;
  const auto* s = static_cast<const kavu_des::Schedule*>(key);
  if (s->keys != keylen / 8) return false;
  // the schedule does not hold the key bytes: make each one again and compare
  uint32_t diff = 0;
  uint32_t ks[32];
  for (int i = 0; i < s->keys; ++i) {
    kavu_des::keySchedule(ks, keybytes + 8 * i);
    for (int j = 0; j < 32; ++j) diff |= ks[j] ^ s->ks[i][j];
  }
  volatile uint32_t* wipe = ks;  // key material: not left on the stack
  for (int j = 0; j < 32; ++j) wipe[j] = 0;
  return diff == 0;
}
