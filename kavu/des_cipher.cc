// DES and triple DES over 8-byte blocks, ECB and CBC. The halves are kept
// rotated left by one bit so that the expansion E becomes two masks of a
// word and its rotation; the initial and final permutations run once per
// block, also for triple DES. Thread-safety: works only on its arguments.
#include <cstring>

#include "des_internal.h"

namespace kavu_des {
namespace {

inline uint32_t ld(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void st(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t f(uint32_t r, const uint32_t* k) {
  uint32_t w = rotr(r, 4) ^ k[0];
  uint32_t v = SP[6][w & 0x3f] | SP[4][(w >> 8) & 0x3f] | SP[2][(w >> 16) & 0x3f] | SP[0][(w >> 24) & 0x3f];
  w = r ^ k[1];
  return v | SP[7][w & 0x3f] | SP[5][(w >> 8) & 0x3f] | SP[3][(w >> 16) & 0x3f] | SP[1][(w >> 24) & 0x3f];
}

// Sixteen rounds with the subkeys in encryption (Fwd) or reverse order,
// followed by the exchange of the halves that ends DES.
template <bool Fwd>
inline void des16(uint32_t& l, uint32_t& r, const uint32_t* ks) {
  if (Fwd) {
    for (int i = 0; i < 32; i += 4) {
      l ^= f(r, ks + i);
      r ^= f(l, ks + i + 2);
    }
  } else {
    for (int i = 30; i > 0; i -= 4) {
      l ^= f(r, ks + i);
      r ^= f(l, ks + i - 2);
    }
  }
  uint32_t t = l;
  l = r;
  r = t;
}

// Two independent blocks through the same rounds, for the modes whose
// blocks do not depend on each other (more work in flight per cycle).
template <bool Fwd>
inline void des16x2(uint32_t& l0, uint32_t& r0, uint32_t& l1, uint32_t& r1, const uint32_t* ks) {
  if (Fwd) {
    for (int i = 0; i < 32; i += 4) {
      l0 ^= f(r0, ks + i);
      l1 ^= f(r1, ks + i);
      r0 ^= f(l0, ks + i + 2);
      r1 ^= f(l1, ks + i + 2);
    }
  } else {
    for (int i = 30; i > 0; i -= 4) {
      l0 ^= f(r0, ks + i);
      l1 ^= f(r1, ks + i);
      r0 ^= f(l0, ks + i - 2);
      r1 ^= f(l1, ks + i - 2);
    }
  }
  uint32_t t = l0;
  l0 = r0;
  r0 = t;
  t = l1;
  l1 = r1;
  r1 = t;
}

struct Keys {
  const uint32_t* k1;
  const uint32_t* k2;
  const uint32_t* k3;
  int n;
};

inline Keys keysOf(const Schedule* s) {
  Keys k{s->ks[0], s->ks[1], s->keys == 3 ? s->ks[2] : s->ks[0], s->keys};
  return k;
}

// One block in rotated form through single or triple DES.
template <bool Enc>
inline void block(const Keys& k, uint32_t& l, uint32_t& r) {
  if (k.n == 1) {
    des16<Enc>(l, r, k.k1);
  } else if (Enc) {
    des16<true>(l, r, k.k1);
    des16<false>(l, r, k.k2);
    des16<true>(l, r, k.k3);
  } else {
    des16<false>(l, r, k.k3);
    des16<true>(l, r, k.k2);
    des16<false>(l, r, k.k1);
  }
}

template <bool Enc>
inline void block2(const Keys& k, uint32_t& l0, uint32_t& r0, uint32_t& l1, uint32_t& r1) {
  if (k.n == 1) {
    des16x2<Enc>(l0, r0, l1, r1, k.k1);
  } else if (Enc) {
    des16x2<true>(l0, r0, l1, r1, k.k1);
    des16x2<false>(l0, r0, l1, r1, k.k2);
    des16x2<true>(l0, r0, l1, r1, k.k3);
  } else {
    des16x2<false>(l0, r0, l1, r1, k.k3);
    des16x2<true>(l0, r0, l1, r1, k.k2);
    des16x2<false>(l0, r0, l1, r1, k.k1);
  }
}

template <bool Enc>
void ecb(const Keys& k, const uint8_t* in, uint8_t* out, size_t len) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    uint32_t l0 = ld(in + i), r0 = ld(in + i + 4), l1 = ld(in + i + 8), r1 = ld(in + i + 12);
    ipRot(l0, r0);
    ipRot(l1, r1);
    block2<Enc>(k, l0, r0, l1, r1);
    fpRot(l0, r0);
    fpRot(l1, r1);
    st(out + i, l0);
    st(out + i + 4, r0);
    st(out + i + 8, l1);
    st(out + i + 12, r1);
  }
  if (i < len) {
    uint32_t l = ld(in + i), r = ld(in + i + 4);
    ipRot(l, r);
    block<Enc>(k, l, r);
    fpRot(l, r);
    st(out + i, l);
    st(out + i + 4, r);
  }
}

void cbcEncrypt(const Keys& k, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  uint32_t cl = ld(iv), cr = ld(iv + 4);
  for (size_t i = 0; i < len; i += 8) {
    uint32_t l = ld(in + i) ^ cl, r = ld(in + i + 4) ^ cr;
    ipRot(l, r);
    block<true>(k, l, r);
    fpRot(l, r);
    cl = l;
    cr = r;
    if (out != nullptr) {
      st(out + i, l);
      st(out + i + 4, r);
    }
  }
  st(iv, cl);
  st(iv + 4, cr);
}

void cbcDecrypt(const Keys& k, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  uint32_t pl = ld(iv), pr = ld(iv + 4);
  size_t i = 0;
  // Both input blocks are read before either output block is written, so
  // in and out may be the same buffer.
  for (; i + 16 <= len; i += 16) {
    uint32_t c0l = ld(in + i), c0r = ld(in + i + 4), c1l = ld(in + i + 8), c1r = ld(in + i + 12);
    uint32_t l0 = c0l, r0 = c0r, l1 = c1l, r1 = c1r;
    ipRot(l0, r0);
    ipRot(l1, r1);
    block2<false>(k, l0, r0, l1, r1);
    fpRot(l0, r0);
    fpRot(l1, r1);
    st(out + i, l0 ^ pl);
    st(out + i + 4, r0 ^ pr);
    st(out + i + 8, l1 ^ c0l);
    st(out + i + 12, r1 ^ c0r);
    pl = c1l;
    pr = c1r;
  }
  if (i < len) {
    uint32_t cl = ld(in + i), cr = ld(in + i + 4);
    uint32_t l = cl, r = cr;
    ipRot(l, r);
    block<false>(k, l, r);
    fpRot(l, r);
    st(out + i, l ^ pl);
    st(out + i + 4, r ^ pr);
    pl = cl;
    pr = cr;
  }
  st(iv, pl);
  st(iv + 4, pr);
}

}  // namespace

void crypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  if (len == 0) return;
  const Keys k = keysOf(s);
  if (iv == nullptr) {
    if (out == nullptr) return;
    if (encrypt)
      ecb<true>(k, in, out, len);
    else
      ecb<false>(k, in, out, len);
  } else if (encrypt) {
    cbcEncrypt(k, iv, in, out, len);
  } else if (out == nullptr) {
    std::memcpy(iv, in + len - 8, 8);  // the chain ends at the last ciphertext block
  } else {
    cbcDecrypt(k, iv, in, out, len);
  }
}

}  // namespace kavu_des
