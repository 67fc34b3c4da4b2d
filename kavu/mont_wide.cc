// Montgomery multiplication that reads the 32-bit word arrays two words at a
// time as 64-bit limbs, on compilers with a 128-bit product (x86-64 and
// other 64-bit targets): a quarter of the multiplications of the 32-bit
// forms, same results. No shared state.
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

}  // namespace

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  const int L = n / 2;
  // Lift the 32-bit inverse -m^-1 mod 2^32 to 64 bits with one Newton step.
  uint64_t m0 = limb(m, 0);
  uint64_t inv = static_cast<uint64_t>(0u - n0);  // m^-1 mod 2^32
  inv *= 2 - m0 * inv;
  const uint64_t n0w = 0 - inv;
  uint64_t q[BN_MAXWORDS / 2], t[BN_MAXWORDS / 2];
  auto A = [a](int i) { return limb(a, i); };
  auto B = [b](int i) { return limb(b, i); };
  auto M = [m](int i) { return limb(m, i); };
  // Product scanning; column sums in 128 bits plus an overflow word.
  u128 acc = 0;
  uint64_t over = 0;
  auto add = [&](uint64_t x, uint64_t y) {
    u128 p = static_cast<u128>(x) * y;
    acc += p;
    over += acc < p;
  };
  auto shift = [&]() {
    acc = (acc >> 64) | (static_cast<u128>(over) << 64);
    over = 0;
  };
  for (int i = 0; i < L; ++i) {
    for (int j = 0; j < i; ++j) {
      add(A(j), B(i - j));
      add(q[j], M(i - j));
    }
    add(A(i), B(0));
    q[i] = static_cast<uint64_t>(acc) * n0w;
    add(q[i], M(0));
    shift();
  }
  for (int i = L; i < 2 * L; ++i) {
    for (int j = i - L + 1; j < L; ++j) {
      add(A(j), B(i - j));
      add(q[j], M(i - j));
    }
    t[i - L] = static_cast<uint64_t>(acc);
    shift();
  }
  uint64_t top = static_cast<uint64_t>(acc);
  // Conditional subtraction without a branch on the values: first find the
  // borrow of t - m, then write the chosen value.
  uint64_t borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 s = static_cast<u128>(t[i]) - M(i) - borrow;
    borrow = static_cast<uint64_t>(s >> 64) & 1;
  }
  uint64_t keepD = 0 - ((top | (borrow ^ 1)) & 1);
  borrow = 0;
  for (int i = 0; i < L; ++i) {
    u128 s = static_cast<u128>(t[i]) - (M(i) & keepD) - borrow;
    borrow = static_cast<uint64_t>(s >> 64) & 1;
    uint64_t v = static_cast<uint64_t>(s);
    r[2 * i] = static_cast<uint32_t>(v);
    r[2 * i + 1] = static_cast<uint32_t>(v >> 32);
  }
  bn_scrub(q, sizeof(uint64_t) * static_cast<size_t>(L));
  bn_scrub(t, sizeof(uint64_t) * static_cast<size_t>(L));
}

#else

bool bn_haveWide() { return false; }

void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  bn_montMulPortable(r, a, b, m, n0, n);
}

#endif
