// The DES key call and cipher call: argument checks and the key object.
// Thread-safety: keys are only read by Kavu_des; no global mutable state.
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
