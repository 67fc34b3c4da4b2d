// Portable AES over 16-byte blocks with the four combined tables per
// direction; ECB and CBC. Thread-safety: works only on its arguments.
#include <cstring>

#include "aes_internal.h"

namespace kavu_aes {
namespace {

inline uint32_t ld(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void st(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

#define B0(x) ((x)&0xff)
#define B1(x) (((x) >> 8) & 0xff)
#define B2(x) (((x) >> 16) & 0xff)
#define B3(x) ((x) >> 24)

// The dedicated 16-byte-block routine: one block through all rounds of the
// schedule rk (encryption or equivalent inverse order). in and out may alias.
template <bool Enc>
inline void aes128_asm(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  const auto& T0 = Enc ? Te[0] : Td[0];
  const auto& T1 = Enc ? Te[1] : Td[1];
  const auto& T2 = Enc ? Te[2] : Td[2];
  const auto& T3 = Enc ? Te[3] : Td[3];
  uint32_t s0 = ld(in) ^ rk[0], s1 = ld(in + 4) ^ rk[1];
  uint32_t s2 = ld(in + 8) ^ rk[2], s3 = ld(in + 12) ^ rk[3];
  uint32_t t0, t1, t2, t3;
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    if (Enc) {
      t0 = T0[B0(s0)] ^ T1[B1(s1)] ^ T2[B2(s2)] ^ T3[B3(s3)] ^ rk[0];
      t1 = T0[B0(s1)] ^ T1[B1(s2)] ^ T2[B2(s3)] ^ T3[B3(s0)] ^ rk[1];
      t2 = T0[B0(s2)] ^ T1[B1(s3)] ^ T2[B2(s0)] ^ T3[B3(s1)] ^ rk[2];
      t3 = T0[B0(s3)] ^ T1[B1(s0)] ^ T2[B2(s1)] ^ T3[B3(s2)] ^ rk[3];
    } else {
      t0 = T0[B0(s0)] ^ T1[B1(s3)] ^ T2[B2(s2)] ^ T3[B3(s1)] ^ rk[0];
      t1 = T0[B0(s1)] ^ T1[B1(s0)] ^ T2[B2(s3)] ^ T3[B3(s2)] ^ rk[1];
      t2 = T0[B0(s2)] ^ T1[B1(s1)] ^ T2[B2(s0)] ^ T3[B3(s3)] ^ rk[2];
      t3 = T0[B0(s3)] ^ T1[B1(s2)] ^ T2[B2(s1)] ^ T3[B3(s0)] ^ rk[3];
    }
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& S = Enc ? Sbox : InvSbox;
  if (Enc) {
    t0 = S[B0(s0)] | S[B1(s1)] << 8 | S[B2(s2)] << 16 | uint32_t(S[B3(s3)]) << 24;
    t1 = S[B0(s1)] | S[B1(s2)] << 8 | S[B2(s3)] << 16 | uint32_t(S[B3(s0)]) << 24;
    t2 = S[B0(s2)] | S[B1(s3)] << 8 | S[B2(s0)] << 16 | uint32_t(S[B3(s1)]) << 24;
    t3 = S[B0(s3)] | S[B1(s0)] << 8 | S[B2(s1)] << 16 | uint32_t(S[B3(s2)]) << 24;
  } else {
    t0 = S[B0(s0)] | S[B1(s3)] << 8 | S[B2(s2)] << 16 | uint32_t(S[B3(s1)]) << 24;
    t1 = S[B0(s1)] | S[B1(s0)] << 8 | S[B2(s3)] << 16 | uint32_t(S[B3(s2)]) << 24;
    t2 = S[B0(s2)] | S[B1(s1)] << 8 | S[B2(s0)] << 16 | uint32_t(S[B3(s3)]) << 24;
    t3 = S[B0(s3)] | S[B1(s2)] << 8 | S[B2(s1)] << 16 | uint32_t(S[B3(s0)]) << 24;
  }
  st(out, t0 ^ rk[0]);
  st(out + 4, t1 ^ rk[1]);
  st(out + 8, t2 ^ rk[2]);
  st(out + 12, t3 ^ rk[3]);
}

#undef B0
#undef B1
#undef B2
#undef B3

inline void xor16(uint8_t* d, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) d[i] = uint8_t(a[i] ^ b[i]);
}

}  // namespace

void portableCrypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out,
                   size_t len) {
  const int rounds = s->words / 4 - 1;
  if (iv == nullptr) {  // ECB
    if (out == nullptr) return;
    for (size_t i = 0; i < len; i += 16) {
      if (encrypt)
        aes128_asm<true>(s->enc, rounds, in + i, out + i);
      else
        aes128_asm<false>(s->dec, rounds, in + i, out + i);
    }
    return;
  }
  if (len == 0) return;
  if (encrypt) {
    uint8_t x[16];
    for (size_t i = 0; i < len; i += 16) {
      xor16(x, in + i, iv);
      aes128_asm<true>(s->enc, rounds, x, iv);  // the chain continues from each ciphertext
      if (out != nullptr) std::memcpy(out + i, iv, 16);
    }
    return;
  }
  if (out == nullptr) {  // only the chain moves: it ends at the last ciphertext block
    std::memcpy(iv, in + len - 16, 16);
    return;
  }
  uint8_t c[16], p[16];
  for (size_t i = 0; i < len; i += 16) {
    std::memcpy(c, in + i, 16);  // in and out may be the same buffer
    aes128_asm<false>(s->dec, rounds, c, p);
    xor16(out + i, p, iv);
    std::memcpy(iv, c, 16);
  }
}

}  // namespace kavu_aes
