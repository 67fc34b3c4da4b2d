// AES with the processor's AES instructions, over the same schedule as the
// portable path (its memory holds the round keys in FIPS 197 byte order).
// Chosen at run time; gives the same results. Thread-safety: works only on
// its arguments.
#include <cstring>

#include "aes_internal.h"
#include "kavu_obj.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace kavu_aes {

bool niAvailable() {
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return have;
}

namespace {

// VAES (leaf 7, ECX bit 9) with AVX2 (leaf 7, EBX bit 5), and the operating
// system saving the 256-bit registers (OSXSAVE, then XCR0 bits 1 and 2).
bool probeVaes() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!niAvailable() || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & (1u << 27)) == 0 || (ecx & (1u << 28)) == 0) return false;  // OSXSAVE, AVX
  unsigned xlo = 0, xhi = 0;
  __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
  if ((xlo & 6u) != 6u) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 5)) != 0 && (ecx & (1u << 9)) != 0;
}

}  // namespace

bool vaesAvailable() {
  static const bool have = probeVaes();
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

inline __m128i ldu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void stu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ECB over whole groups of L blocks with R rounds, the blocks in
// registers and the round keys read from ks. Returns the bytes done.
template <bool Enc, int R, int L>
__attribute__((target("aes,sse2"))) size_t ecbGroups(const Keys& ks, const uint8_t* in, uint8_t* out,
                                                     size_t len) {
  size_t i = 0;
  for (; i + 16 * L <= len; i += 16 * L) {
    __m128i b[L];
#pragma GCC unroll 16
    for (int j = 0; j < L; ++j) b[j] = _mm_xor_si128(ldu(in + i + 16 * j), ks.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
      const __m128i k = ks.k[r];
#pragma GCC unroll 16
      for (int j = 0; j < L; ++j) b[j] = Enc ? _mm_aesenc_si128(b[j], k) : _mm_aesdec_si128(b[j], k);
    }
    const __m128i k = ks.k[R];
#pragma GCC unroll 16
    for (int j = 0; j < L; ++j)
      stu(out + i + 16 * j, Enc ? _mm_aesenclast_si128(b[j], k) : _mm_aesdeclast_si128(b[j], k));
  }
  return i;
}

template <bool Enc>
__attribute__((target("aes,sse2"))) void ecb(const Keys& ks, const uint8_t* in, uint8_t* out, size_t len) {
  size_t i;
  switch (ks.rounds) {
    case 10:
      i = ecbGroups<Enc, 10, kLanes>(ks, in, out, len);
      break;
    case 12:
      i = ecbGroups<Enc, 12, kLanes>(ks, in, out, len);
      break;
    default:
      i = ecbGroups<Enc, 14, kLanes>(ks, in, out, len);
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

// CBC decryption of whole groups of L blocks with R rounds, everything in
// registers: the round keys are read from ks in place, the blocks are xored
// with the ciphertext before them read again from `in`, last block first, so
// that a block is overwritten only after its successor used it (in and out
// may be the same buffer). *prev is the block before the first, brought
// forward. Returns the bytes done.
template <int R, int L>
__attribute__((target("aes,sse2"))) size_t cbcDecryptGroups(const Keys& ks, __m128i* prev, const uint8_t* in,
                                                            uint8_t* out, size_t len) {
  __m128i p = *prev;
  size_t i = 0;
  for (; i + 16 * L <= len; i += 16 * L) {
    __m128i b[L];
#pragma GCC unroll 16
    for (int j = 0; j < L; ++j) b[j] = _mm_xor_si128(ldu(in + i + 16 * j), ks.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
      const __m128i k = ks.k[r];
#pragma GCC unroll 16
      for (int j = 0; j < L; ++j) b[j] = _mm_aesdec_si128(b[j], k);
    }
    const __m128i last = ks.k[R];
    const __m128i next = ldu(in + i + 16 * (L - 1));
#pragma GCC unroll 16
    for (int j = L - 1; j > 0; --j)
      stu(out + i + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(b[j], last), ldu(in + i + 16 * (j - 1))));
    stu(out + i, _mm_xor_si128(_mm_aesdeclast_si128(b[0], last), p));
    p = next;
  }
  *prev = p;
  return i;
}

__attribute__((target("aes,sse2"))) void cbcDecrypt(const Keys& ks, uint8_t* iv, const uint8_t* in,
                                                    uint8_t* out, size_t len) {
  __m128i prev = ldu(iv);
  size_t i = 0;
  switch (ks.rounds) {
    case 10:
      i = cbcDecryptGroups<10, kLanes>(ks, &prev, in, out, len);
      break;
    case 12:
      i = cbcDecryptGroups<12, kLanes>(ks, &prev, in, out, len);
      break;
    default:
      i = cbcDecryptGroups<14, kLanes>(ks, &prev, in, out, len);
  }
  for (; i < len; i += 16) {
    __m128i x = ldu(in + i);
    stu(out + i, _mm_xor_si128(one<false>(ks, x), prev));
    prev = x;
  }
  stu(iv, prev);
}

// ---- VAES: two blocks per instruction in 256-bit registers -------------

constexpr int kWideLanes = 8;  // 256-bit registers in flight: 16 blocks

struct WideKeys {
  __m256i k[15];  // each round key in both 128-bit halves
  int rounds;
};

__attribute__((target("vaes,avx2"))) inline void loadWideKeys(WideKeys* ks, const uint32_t* rk, int rounds) {
  ks->rounds = rounds;
  for (int r = 0; r <= rounds; ++r)
    ks->k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)));
}

__attribute__((target("avx2"))) inline __m256i ldu2(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void stu2(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// ECB over whole groups of 16 blocks with R rounds; returns the bytes done.
template <bool Enc, int R>
__attribute__((target("vaes,avx2"))) size_t ecbWideR(const WideKeys& ks, const uint8_t* in, uint8_t* out,
                                                     size_t len) {
  size_t i = 0;
  for (; i + 32 * kWideLanes <= len; i += 32 * kWideLanes) {
    __m256i b[kWideLanes];
#pragma GCC unroll 16
    for (int j = 0; j < kWideLanes; ++j) b[j] = _mm256_xor_si256(ldu2(in + i + 32 * j), ks.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
      const __m256i k = ks.k[r];
#pragma GCC unroll 16
      for (int j = 0; j < kWideLanes; ++j)
        b[j] = Enc ? _mm256_aesenc_epi128(b[j], k) : _mm256_aesdec_epi128(b[j], k);
    }
    const __m256i k = ks.k[R];
#pragma GCC unroll 16
    for (int j = 0; j < kWideLanes; ++j)
      stu2(out + i + 32 * j, Enc ? _mm256_aesenclast_epi128(b[j], k) : _mm256_aesdeclast_epi128(b[j], k));
  }
  return i;
}

template <bool Enc>
__attribute__((target("vaes,avx2"))) size_t ecbWide(const WideKeys& ks, const uint8_t* in, uint8_t* out,
                                                    size_t len) {
  switch (ks.rounds) {
    case 10:
      return ecbWideR<Enc, 10>(ks, in, out, len);
    case 12:
      return ecbWideR<Enc, 12>(ks, in, out, len);
    default:
      return ecbWideR<Enc, 14>(ks, in, out, len);
  }
}

// CBC decryption of whole groups of 16 blocks with R rounds, in the manner of
// cbcDecryptGroups: 256-bit register j holds blocks 2j and 2j+1 and is xored
// with ciphertext blocks 2j-1 and 2j read again from `in` (for j = 0, the
// previous block and block 0), last register first. Returns the bytes done.
template <int R>
__attribute__((target("vaes,avx2"))) size_t cbcDecryptWideR(const WideKeys& ks, __m128i* prev,
                                                            const uint8_t* in, uint8_t* out, size_t len) {
  __m128i p = *prev;
  size_t i = 0;
  for (; i + 32 * kWideLanes <= len; i += 32 * kWideLanes) {
    __m256i b[kWideLanes];
#pragma GCC unroll 16
    for (int j = 0; j < kWideLanes; ++j) b[j] = _mm256_xor_si256(ldu2(in + i + 32 * j), ks.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
      const __m256i k = ks.k[r];
#pragma GCC unroll 16
      for (int j = 0; j < kWideLanes; ++j) b[j] = _mm256_aesdec_epi128(b[j], k);
    }
    const __m256i last = ks.k[R];
    const __m128i next = ldu(in + i + 32 * kWideLanes - 16);
#pragma GCC unroll 16
    for (int j = kWideLanes - 1; j > 0; --j)
      stu2(out + i + 32 * j,
           _mm256_xor_si256(_mm256_aesdeclast_epi128(b[j], last), ldu2(in + i + 32 * j - 16)));
    const __m256i x0 = _mm256_inserti128_si256(_mm256_castsi128_si256(p), ldu(in + i), 1);
    stu2(out + i, _mm256_xor_si256(_mm256_aesdeclast_epi128(b[0], last), x0));
    p = next;
  }
  *prev = p;
  return i;
}

// CBC decryption of whole groups of 16 blocks; *prev is the block before
// the first and is brought forward. Returns the bytes done.
__attribute__((target("vaes,avx2"))) size_t cbcDecryptWide(const WideKeys& ks, __m128i* prev,
                                                           const uint8_t* in, uint8_t* out, size_t len) {
  switch (ks.rounds) {
    case 10:
      return cbcDecryptWideR<10>(ks, prev, in, out, len);
    case 12:
      return cbcDecryptWideR<12>(ks, prev, in, out, len);
    default:
      return cbcDecryptWideR<14>(ks, prev, in, out, len);
  }
}

// The whole groups of 16 blocks of ECB or CBC decryption (cbc: *prev is
// the block before the first, brought forward); returns the bytes done.
__attribute__((target("vaes,avx2"))) size_t wideCrypt(const uint32_t* rk, int rounds, bool encrypt, bool cbc,
                                                      __m128i* prev, const uint8_t* in, uint8_t* out,
                                                      size_t len) {
  WideKeys wk;
  loadWideKeys(&wk, rk, rounds);
  size_t done;
  if (cbc)
    done = cbcDecryptWide(wk, prev, in, out, len);
  else
    done = encrypt ? ecbWide<true>(wk, in, out, len) : ecbWide<false>(wk, in, out, len);
  Kavu_wipe(&wk, sizeof wk);  // round keys are key material
  _mm256_zeroupper();
  return done;
}

}  // namespace

__attribute__((target("aes,sse2"))) void niCrypt(const Schedule* s, bool encrypt, uint8_t* iv,
                                                 const uint8_t* in, uint8_t* out, size_t len, bool wide) {
  if (len == 0) return;
  if (iv != nullptr && !encrypt && out == nullptr) {
    std::memcpy(iv, in + len - 16, 16);
    return;
  }
  if (iv == nullptr && out == nullptr) return;
  const int rounds = s->words / 4 - 1;
  const uint32_t* rk = encrypt ? s->enc : s->dec;
  // The wide form takes the whole groups of 16 blocks of the parallel modes;
  // the xmm form does the rest (CBC encryption is serial: xmm only).
  size_t done = 0;
  __m128i prev = iv != nullptr ? ldu(iv) : _mm_setzero_si128();
  if (wide && (iv == nullptr || !encrypt) && len >= 256)
    done = wideCrypt(rk, rounds, encrypt, iv != nullptr, &prev, in, out, len);
  if (done == len) {
    if (iv != nullptr) stu(iv, prev);
    return;
  }
  in += done;
  out += done;
  len -= done;
  Keys ks;
  loadKeys(&ks, rk, rounds);
  if (iv == nullptr) {
    if (encrypt)
      ecb<true>(ks, in, out, len);
    else
      ecb<false>(ks, in, out, len);
  } else if (encrypt) {
    cbcEncrypt(ks, iv, in, out, len);
  } else {
    stu(iv, prev);
    cbcDecrypt(ks, iv, in, out, len);
  }
  Kavu_wipe(&ks, sizeof ks);  // the round keys copied to the stack are key material
}

}  // namespace kavu_aes

#else  // no AES instructions on this architecture

namespace kavu_aes {
bool niAvailable() { return false; }
bool vaesAvailable() { return false; }
void niCrypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len,
             bool) {
  portableCrypt(s, encrypt, iv, in, out, len);
}
}  // namespace kavu_aes

#endif
