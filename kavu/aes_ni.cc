// AES with the processor's AES instructions, over the same schedule as the
// portable path (its memory holds the round keys in FIPS 197 byte order).
// Chosen at run time; gives the same results. Thread-safety: works only on
// its arguments.
#include <cstring>

#include "aes_internal.h"
#include "kavu_obj.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace kavu_aes {

bool niAvailable() {
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return have;
}

namespace {

constexpr int kLanes = 8;  // blocks in flight in the parallel modes

struct Keys {
  __m128i k[15];
  int rounds;
};

__attribute__((target("aes,sse2"))) inline void loadKeys(Keys* ks, const uint32_t* rk, int rounds) {
  ks->rounds = rounds;
  for (int r = 0; r <= rounds; ++r) ks->k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

template <bool Enc>
__attribute__((target("aes,sse2"))) inline __m128i one(const Keys& ks, __m128i b) {
  b = _mm_xor_si128(b, ks.k[0]);
  for (int r = 1; r < ks.rounds; ++r) b = Enc ? _mm_aesenc_si128(b, ks.k[r]) : _mm_aesdec_si128(b, ks.k[r]);
  return Enc ? _mm_aesenclast_si128(b, ks.k[ks.rounds]) : _mm_aesdeclast_si128(b, ks.k[ks.rounds]);
}

template <bool Enc>
__attribute__((target("aes,sse2"))) inline void many(const Keys& ks, __m128i* b) {
  __m128i b0 = _mm_xor_si128(b[0], ks.k[0]), b1 = _mm_xor_si128(b[1], ks.k[0]);
  __m128i b2 = _mm_xor_si128(b[2], ks.k[0]), b3 = _mm_xor_si128(b[3], ks.k[0]);
  __m128i b4 = _mm_xor_si128(b[4], ks.k[0]), b5 = _mm_xor_si128(b[5], ks.k[0]);
  __m128i b6 = _mm_xor_si128(b[6], ks.k[0]), b7 = _mm_xor_si128(b[7], ks.k[0]);
#define KAVU_R(op, k) \
  b0 = op(b0, k);     \
  b1 = op(b1, k);     \
  b2 = op(b2, k);     \
  b3 = op(b3, k);     \
  b4 = op(b4, k);     \
  b5 = op(b5, k);     \
  b6 = op(b6, k);     \
  b7 = op(b7, k)
  // Nine middle rounds are common to every key size; unrolled for AES-128.
#pragma GCC unroll 9
  for (int r = 1; r < 10; ++r) {
    const __m128i k = ks.k[r];
    if (Enc) {
      KAVU_R(_mm_aesenc_si128, k);
    } else {
      KAVU_R(_mm_aesdec_si128, k);
    }
  }
  for (int r = 10; r < ks.rounds; ++r) {
    const __m128i k = ks.k[r];
    if (Enc) {
      KAVU_R(_mm_aesenc_si128, k);
    } else {
      KAVU_R(_mm_aesdec_si128, k);
    }
  }
  const __m128i k = ks.k[ks.rounds];
  if (Enc) {
    KAVU_R(_mm_aesenclast_si128, k);
  } else {
    KAVU_R(_mm_aesdeclast_si128, k);
  }
#undef KAVU_R
  b[0] = b0;
  b[1] = b1;
  b[2] = b2;
  b[3] = b3;
  b[4] = b4;
  b[5] = b5;
  b[6] = b6;
  b[7] = b7;
}

inline __m128i ldu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void stu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <bool Enc>
__attribute__((target("aes,sse2"))) void ecb(const Keys& ks, const uint8_t* in, uint8_t* out, size_t len) {
  size_t i = 0;
  __m128i b[kLanes];
  for (; i + 16 * kLanes <= len; i += 16 * kLanes) {
    for (int j = 0; j < kLanes; ++j) b[j] = ldu(in + i + 16 * j);
    many<Enc>(ks, b);
    for (int j = 0; j < kLanes; ++j) stu(out + i + 16 * j, b[j]);
  }
  for (; i < len; i += 16) stu(out + i, one<Enc>(ks, ldu(in + i)));
}

__attribute__((target("aes,sse2"))) void cbcEncrypt(const Keys& ks, uint8_t* iv, const uint8_t* in,
                                                    uint8_t* out, size_t len) {
  __m128i c = ldu(iv);
  for (size_t i = 0; i < len; i += 16) {
    c = one<true>(ks, _mm_xor_si128(ldu(in + i), c));
    if (out != nullptr) stu(out + i, c);
  }
  stu(iv, c);
}

__attribute__((target("aes,sse2"))) void cbcDecrypt(const Keys& ks, uint8_t* iv, const uint8_t* in,
                                                    uint8_t* out, size_t len) {
  __m128i prev = ldu(iv);
  size_t i = 0;
  __m128i b[kLanes], c[kLanes];
  // Every input block is read before any output block of the group is
  // written, so in and out may be the same buffer.
  for (; i + 16 * kLanes <= len; i += 16 * kLanes) {
    for (int j = 0; j < kLanes; ++j) b[j] = c[j] = ldu(in + i + 16 * j);
    many<false>(ks, b);
    stu(out + i, _mm_xor_si128(b[0], prev));
    for (int j = 1; j < kLanes; ++j) stu(out + i + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    prev = c[kLanes - 1];
  }
  for (; i < len; i += 16) {
    __m128i x = ldu(in + i);
    stu(out + i, _mm_xor_si128(one<false>(ks, x), prev));
    prev = x;
  }
  stu(iv, prev);
}

}  // namespace

__attribute__((target("aes,sse2"))) void niCrypt(const Schedule* s, bool encrypt, uint8_t* iv,
                                                 const uint8_t* in, uint8_t* out, size_t len) {
  if (len == 0) return;
  if (iv != nullptr && !encrypt && out == nullptr) {
    std::memcpy(iv, in + len - 16, 16);
    return;
  }
  if (iv == nullptr && out == nullptr) return;
  Keys ks;
  loadKeys(&ks, encrypt ? s->enc : s->dec, s->words / 4 - 1);
  if (iv == nullptr) {
    if (encrypt)
      ecb<true>(ks, in, out, len);
    else
      ecb<false>(ks, in, out, len);
  } else if (encrypt) {
    cbcEncrypt(ks, iv, in, out, len);
  } else {
    cbcDecrypt(ks, iv, in, out, len);
  }
  Kavu_wipe(&ks, sizeof ks);  // the round keys copied to the stack are key material
}

}  // namespace kavu_aes

#else  // no AES instructions on this architecture

namespace kavu_aes {
bool niAvailable() { return false; }
void niCrypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len) {
  portableCrypt(s, encrypt, iv, in, out, len);
}
}  // namespace kavu_aes

#endif
