// Montgomery multiplication that reads the 32-bit word arrays two words at a
// time as 64-bit limbs, on compilers with a 128-bit product (x86-64 and
// other 64-bit targets): a quarter of the multiplications of the 32-bit
// forms, same results. Common sizes get fixed-length copies the compiler
// unrolls, and squaring skips the repeated cross products. No shared state.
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

// Column sum in three 64-bit words (c0 lowest).
struct Acc {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  inline void add(uint64_t x, uint64_t y) {
    u128 p = static_cast<u128>(x) * y;
    u128 s = static_cast<u128>(c0) + static_cast<uint64_t>(p);
    c0 = static_cast<uint64_t>(s);
    s = static_cast<u128>(c1) + static_cast<uint64_t>(p >> 64) + static_cast<uint64_t>(s >> 64);
    c1 = static_cast<uint64_t>(s);
    c2 += static_cast<uint64_t>(s >> 64);
  }
  inline void add(const Acc& o) {
    u128 s = static_cast<u128>(c0) + o.c0;
    c0 = static_cast<uint64_t>(s);
    s = static_cast<u128>(c1) + o.c1 + static_cast<uint64_t>(s >> 64);
    c1 = static_cast<uint64_t>(s);
    c2 += o.c2 + static_cast<uint64_t>(s >> 64);
  }
  inline void twice() {
    c2 = (c2 << 1) | (c1 >> 63);
    c1 = (c1 << 1) | (c0 >> 63);
    c0 <<= 1;
  }
  inline uint64_t shift() {
    uint64_t low = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return low;
  }
};

// Limbs of a word array: on little-endian targets the words already lie in
// limb order.
inline void loadLimbs(uint64_t* out, const uint32_t* w, int L) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, w, sizeof(uint64_t) * static_cast<size_t>(L));
#else
  for (int i = 0; i < L; ++i) out[i] = limb(w, i);
#endif
}

// -m^-1 mod 2^64 from the 32-bit value, by one Newton step.
inline uint64_t wideN0(const uint32_t* m, uint32_t n0) {
  uint64_t m0 = limb(m, 0);
  uint64_t inv = static_cast<uint64_t>(0u - n0);  // m^-1 mod 2^32
  inv *= 2 - m0 * inv;
  return 0 - inv;
}

// r = t - m when (top, t) >= m, else t; no branch on the values.
inline void finish(uint32_t* r, const uint64_t* t, uint64_t top, const uint32_t* m, int L) {
  uint64_t borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 s = static_cast<u128>(t[i]) - limb(m, i) - borrow;
    borrow = static_cast<uint64_t>(s >> 64) & 1;
  }
  uint64_t keep = 0 - ((top | (borrow ^ 1)) & 1);
  borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 s = static_cast<u128>(t[i]) - (limb(m, i) & keep) - borrow;
    borrow = static_cast<uint64_t>(s >> 64) & 1;
    uint64_t v = static_cast<uint64_t>(s);
    r[2 * i] = static_cast<uint32_t>(v);
    r[2 * i + 1] = static_cast<uint32_t>(v >> 32);
  }
}

// Product scanning with the reduction interleaved, L limbs (L > 0).
// Writes r only at the end, so r may alias a or b.
template <int FixedL>
inline void mulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int varL) {
  const int L = FixedL > 0 ? FixedL : varL;
  const uint64_t n0w = wideN0(m, n0);
  uint64_t A[BN_MAXWORDS / 2], B[BN_MAXWORDS / 2], M[BN_MAXWORDS / 2], q[BN_MAXWORDS / 2],
      t[BN_MAXWORDS / 2];
  loadLimbs(A, a, L);
  loadLimbs(B, b, L);
  loadLimbs(M, m, L);
  Acc acc;
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < i; ++j) {
      acc.add(A[j], B[i - j]);
      acc.add(q[j], M[i - j]);
    }
    acc.add(A[i], B[0]);
    q[i] = acc.c0 * n0w;
    acc.add(q[i], M[0]);
    acc.shift();
  }
#pragma GCC unroll 16
  for (int i = L; i < 2 * L; ++i) {
#pragma GCC unroll 16
    for (int j = i - L + 1; j < L; ++j) {
      acc.add(A[j], B[i - j]);
      acc.add(q[j], M[i - j]);
    }
    t[i - L] = acc.shift();
  }
  finish(r, t, acc.c0, m, L);
  bn_scrub(A, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(B, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(q, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(t, sizeof(uint64_t) * static_cast<size_t>(L));
}

// a * a: each cross product a_j a_k (j < k) is taken once and doubled.
template <int FixedL>
inline void sqrWide(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n0, int varL) {
  const int L = FixedL > 0 ? FixedL : varL;
  const uint64_t n0w = wideN0(m, n0);
  uint64_t A[BN_MAXWORDS / 2], M[BN_MAXWORDS / 2], q[BN_MAXWORDS / 2], t[BN_MAXWORDS / 2];
  loadLimbs(A, a, L);
  loadLimbs(M, m, L);
  Acc acc;
#pragma GCC unroll 32
  for (int i = 0; i < 2 * L; ++i) {
    Acc cross;
    int lo = i < L ? 0 : i - L + 1;
#pragma GCC unroll 16
    for (int j = lo; j < i - j; ++j) cross.add(A[j], A[i - j]);
    cross.twice();
    acc.add(cross);
    if ((i & 1) == 0) acc.add(A[i / 2], A[i / 2]);
    if (i < L) {
#pragma GCC unroll 16
      for (int j = 0; j < i; ++j) acc.add(q[j], M[i - j]);
      q[i] = acc.c0 * n0w;
      acc.add(q[i], M[0]);
      acc.shift();
    } else {
#pragma GCC unroll 16
      for (int j = i - L + 1; j < L; ++j) acc.add(q[j], M[i - j]);
      t[i - L] = acc.shift();
    }
  }
  finish(r, t, acc.c0, m, L);
  bn_scrub(A, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(q, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(t, sizeof(uint64_t) * static_cast<size_t>(L));
}

}  // namespace

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  const int L = n / 2;
  if (a == b) {
    switch (L) {
      case 4: return sqrWide<4>(r, a, m, n0, L);
      case 8: return sqrWide<8>(r, a, m, n0, L);
      case 16: return sqrWide<16>(r, a, m, n0, L);
      default: return sqrWide<0>(r, a, m, n0, L);
    }
  }
  switch (L) {
    case 4: return mulWide<4>(r, a, b, m, n0, L);
    case 8: return mulWide<8>(r, a, b, m, n0, L);
    case 16: return mulWide<16>(r, a, b, m, n0, L);
    default: return mulWide<0>(r, a, b, m, n0, L);
  }
}

#else

bool bn_haveWide() { return false; }

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  bn_montMulPortable(r, a, b, m, n0, n);
}

#endif
