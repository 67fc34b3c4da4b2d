// Montgomery multiplication that reads the 32-bit word arrays two words at a
// time as 64-bit limbs, on compilers with a 128-bit product (x86-64 and
// other 64-bit targets): a quarter of the multiplications of the 32-bit
// forms, same results. Common sizes get fixed-length copies the compiler
// unrolls; squaring takes each cross product once. No shared state.
#include <cstring>

#include "bn.h"
#include "kavu_obj.h"

#if defined(__SIZEOF_INT128__)

bool bn_haveWide() { return true; }

namespace {

typedef unsigned __int128 u128;

inline uint64_t limb(const uint32_t* w, int i) {
  return static_cast<uint64_t>(w[2 * i]) | (static_cast<uint64_t>(w[2 * i + 1]) << 32);
}

// -m^-1 mod 2^64 from the 32-bit value, by one Newton step.
inline uint64_t wideN0(const uint32_t* m, uint32_t n0) {
  uint64_t m0 = limb(m, 0);
  uint64_t inv = static_cast<uint64_t>(0u - n0);  // m^-1 mod 2^32
  inv *= 2 - m0 * inv;
  return 0 - inv;
}

// Limbs of a word array: on little-endian targets the words already lie in
// limb order.
inline void loadLimbs(uint64_t* out, const uint32_t* w, int L) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, w, sizeof(uint64_t) * static_cast<size_t>(L));
#else
  for (int i = 0; i < L; ++i) out[i] = limb(w, i);
#endif
}

// Operand scanning with the multiplication and the reduction of each row in
// one pass (two carry chains). t < 2m after every row, so t[L] <= 1.
// Writes r only at the end, so r may alias a or b.
template <int FixedL>
inline void mulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int varL) {
  const int L = FixedL > 0 ? FixedL : varL;
  const uint64_t n0w = wideN0(m, n0);
  uint64_t A[BN_MAXWORDS / 2], B[BN_MAXWORDS / 2], M[BN_MAXWORDS / 2], t[BN_MAXWORDS / 2 + 1];
  loadLimbs(A, a, L);
  loadLimbs(B, b, L);
  loadLimbs(M, m, L);
  std::memset(t, 0, sizeof(uint64_t) * static_cast<size_t>(L + 1));
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) {
    const uint64_t bi = B[i];
    u128 s = static_cast<u128>(A[0]) * bi + t[0];
    uint64_t c1 = static_cast<uint64_t>(s >> 64), lo = static_cast<uint64_t>(s);
    const uint64_t q = lo * n0w;
    s = static_cast<u128>(q) * M[0] + lo;
    uint64_t c2 = static_cast<uint64_t>(s >> 64);
#pragma GCC unroll 16
    for (int j = 1; j < L; ++j) {
      s = static_cast<u128>(A[j]) * bi + t[j] + c1;
      c1 = static_cast<uint64_t>(s >> 64);
      lo = static_cast<uint64_t>(s);
      s = static_cast<u128>(q) * M[j] + lo + c2;
      c2 = static_cast<uint64_t>(s >> 64);
      t[j - 1] = static_cast<uint64_t>(s);
    }
    s = static_cast<u128>(t[L]) + c1 + c2;
    t[L - 1] = static_cast<uint64_t>(s);
    t[L] = static_cast<uint64_t>(s >> 64);
  }
  // r = t - m when t >= m, else t; no branch on the values.
  uint64_t borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 d = static_cast<u128>(t[i]) - M[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  uint64_t keep = 0 - ((t[L] | (borrow ^ 1)) & 1);
  borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 d = static_cast<u128>(t[i]) - (M[i] & keep) - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
    uint64_t v = static_cast<uint64_t>(d);
    r[2 * i] = static_cast<uint32_t>(v);
    r[2 * i + 1] = static_cast<uint32_t>(v >> 32);
  }
  bn_scrub(A, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(B, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(t, sizeof(uint64_t) * static_cast<size_t>(L + 1));
}

// a * a R^-1 mod m: the square first, each cross product taken once and
// doubled, then the reduction row by row (carry of row i enters at i + L).
template <int FixedL>
inline void sqrWide(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n0, int varL) {
  const int L = FixedL > 0 ? FixedL : varL;
  const uint64_t n0w = wideN0(m, n0);
  uint64_t A[BN_MAXWORDS / 2], M[BN_MAXWORDS / 2], T[BN_MAXWORDS + 1];
  loadLimbs(A, a, L);
  loadLimbs(M, m, L);
  std::memset(T, 0, sizeof(uint64_t) * static_cast<size_t>(2 * L + 1));
#pragma GCC unroll 16
  for (int i = 0; i < L - 1; ++i) {
    uint64_t c = 0;
#pragma GCC unroll 16
    for (int j = i + 1; j < L; ++j) {
      u128 s = static_cast<u128>(A[i]) * A[j] + T[i + j] + c;
      T[i + j] = static_cast<uint64_t>(s);
      c = static_cast<uint64_t>(s >> 64);
    }
    T[i + L] = c;
  }
  T[2 * L - 1] = T[2 * L - 2] >> 63;
  for (int k = 2 * L - 2; k > 0; --k) T[k] = (T[k] << 1) | (T[k - 1] >> 63);
  T[0] <<= 1;
  uint64_t c = 0;
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) {
    u128 p = static_cast<u128>(A[i]) * A[i];
    u128 s = static_cast<u128>(T[2 * i]) + static_cast<uint64_t>(p) + c;
    T[2 * i] = static_cast<uint64_t>(s);
    s = static_cast<u128>(T[2 * i + 1]) + static_cast<uint64_t>(p >> 64) + static_cast<uint64_t>(s >> 64);
    T[2 * i + 1] = static_cast<uint64_t>(s);
    c = static_cast<uint64_t>(s >> 64);
  }
  uint64_t carryIn = 0;
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) {
    const uint64_t q = T[i] * n0w;
    uint64_t cr = 0;
#pragma GCC unroll 16
    for (int j = 0; j < L; ++j) {
      u128 s = static_cast<u128>(q) * M[j] + T[i + j] + cr;
      T[i + j] = static_cast<uint64_t>(s);
      cr = static_cast<uint64_t>(s >> 64);
    }
    u128 s = static_cast<u128>(T[i + L]) + cr + carryIn;
    T[i + L] = static_cast<uint64_t>(s);
    carryIn = static_cast<uint64_t>(s >> 64);
  }
  const uint64_t* t = T + L;
  uint64_t borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 d = static_cast<u128>(t[i]) - M[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  uint64_t keep = 0 - ((carryIn | (borrow ^ 1)) & 1);
  borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 d = static_cast<u128>(t[i]) - (M[i] & keep) - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
    uint64_t v = static_cast<uint64_t>(d);
    r[2 * i] = static_cast<uint32_t>(v);
    r[2 * i + 1] = static_cast<uint32_t>(v >> 32);
  }
  bn_scrub(A, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(T, sizeof(uint64_t) * static_cast<size_t>(2 * L + 1));
}

}  // namespace

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  const int L = n / 2;
  if (a == b) {
    switch (L) {
      case 4:
        return sqrWide<4>(r, a, m, n0, L);
      case 8:
        return sqrWide<8>(r, a, m, n0, L);
      case 16:
        return sqrWide<16>(r, a, m, n0, L);
      default:
        return sqrWide<0>(r, a, m, n0, L);
    }
  }
  switch (L) {
    case 4:
      return mulWide<4>(r, a, b, m, n0, L);
    case 8:
      return mulWide<8>(r, a, b, m, n0, L);
    case 16:
      return mulWide<16>(r, a, b, m, n0, L);
    default:
      return mulWide<0>(r, a, b, m, n0, L);
  }
}

#else

bool bn_haveWide() { return false; }

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  bn_montMulPortable(r, a, b, m, n0, n);
}

#endif
