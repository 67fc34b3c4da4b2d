// Layout of RSA key bodies (see internal.h) and the key size query.
// Pure functions over key objects.
#include "bn.h"
#include "internal.h"
#include "kavu_key.h"

// Bytes needed for the arrangement that layoutWords walks; the two must change together. Example:
// nlen 32, elen 1, plen 16 take 3 + 32 + 1 + 1 + 32 = 69 words for a public key, and 32 + 1 + 80 +
// 34 = 147 more for a private one, 864 bytes in all.
size_t rsa_bodySize(bool priv, int32_t nlen, int32_t elen, int32_t plen) {
  size_t w = 3 + static_cast<size_t>(nlen) + elen + 1 + nlen;
  if (priv)
    w += static_cast<size_t>(nlen) + 1 + 5 * static_cast<size_t>(plen) + 2 * (1 + static_cast<size_t>(plen));
  return w * sizeof(uint32_t);
}

static RsaView layoutWords(uint32_t* w, bool priv) {
  // Zeroed so that a public key's view has plen 0 and null private pointers.
  RsaView v{};
  v.k = static_cast<int32_t>(w[0]);
  v.nlen = static_cast<int32_t>(w[1]);
  v.elen = static_cast<int32_t>(w[2]);
  uint32_t* cur = w + 3;
  v.n = cur;
  cur += v.nlen;
  v.e = cur;
  cur += v.elen;
  if (priv) {
    v.d = cur;
    cur += v.nlen;
    v.plen = static_cast<int32_t>(*cur++);
    v.p = cur;
    v.q = v.p + v.plen;
    v.dP = v.q + v.plen;
    v.dQ = v.dP + v.plen;
    v.qInv = v.dQ + v.plen;
    cur = v.qInv + v.plen;
    v.pN0 = cur++;
    v.pRR = cur;
    cur += v.plen;
    v.qN0 = cur++;
    v.qRR = cur;
    cur += v.plen;
  }
  v.nN0 = cur++;
  v.nRR = cur;
  return v;
}

RsaView rsa_layout(void* body, bool priv, int32_t k, int32_t nlen, int32_t elen, int32_t plen) {
  uint32_t* w = static_cast<uint32_t*>(body);
  w[0] = static_cast<uint32_t>(k);
  w[1] = static_cast<uint32_t>(nlen);
  w[2] = static_cast<uint32_t>(elen);
  // plen sits behind the three sizes, n, e and d, and must be stored before layoutWords reads it
  // to place the primes.
  if (priv) w[3 + 2 * nlen + elen] = static_cast<uint32_t>(plen);
  return layoutWords(w, priv);
}

// The view points into the key's own body, so it is valid only while the key lives, and callers
// must not write through it. key must be a non-null RSA key.
RsaView rsa_view(const void* key) {
  return layoutWords(static_cast<uint32_t*>(const_cast<void*>(key)), Kavu_typeOf(key) == KAVU_T_RSAPRIV);
}

int32_t Kavu_getSize(const void* key) {
  uint32_t t = Kavu_typeOf(key);
  if (t == KAVU_T_RSAPUB || t == KAVU_T_RSAPRIV) return static_cast<const int32_t*>(key)[0];
  if (t == KAVU_T_AESKEY) return static_cast<const int32_t*>(key)[0];
  return KAVU_ERR_TYPE;
}
