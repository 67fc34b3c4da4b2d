// Hand-scheduled Montgomery multiplication for operands of 16 words (eight
// 64-bit limbs, the primes of RSA-1024) on x86-64 processors with BMI2 and
// ADX: MULX products summed along two independent carry chains (ADCX on
// the carry flag, ADOX on the overflow flag). Same results as the portable
// form. No shared state.
#include <cstring>

#include "bn.h"

#if defined(__x86_64__)
#include <cpuid.h>

bool bn_haveAdx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;  // BMI2, ADX
}

namespace {

// One step of a row: lo:ho = x[off] * rdx; t[dst] = t[off] + lo + hi (the
// previous step's high half) + both carries.
#define KV_STEP(src, off, dst, ho, hi)      \
  "mulxq " off "(%[" src "]), %[lo], %[" ho \
  "]\n\t"                                   \
  "adcxq " off                              \
  "(%[t]), %[lo]\n\t"                       \
  "adoxq %[" hi                             \
  "], %[lo]\n\t"                            \
  "movq %[lo], " dst "(%[t])\n\t"

// t[0..9] += a[0..8) * w. REQUIRES: t[9] == 0 on entry.
__attribute__((target("bmi2,adx"))) inline void rowMul(uint64_t* t, const uint64_t* a, uint64_t w) {
  uint64_t lo, hc, hp, z;
  __asm__ volatile(
      "xorl %k[hp], %k[hp]\n\t"  // hp = 0, CF = OF = 0
      KV_STEP("a", "0", "0", "hc", "hp") KV_STEP("a", "8", "8", "hp", "hc")
      KV_STEP("a", "16", "16", "hc", "hp") KV_STEP("a", "24", "24", "hp", "hc")
      KV_STEP("a", "32", "32", "hc", "hp") KV_STEP("a", "40", "40", "hp", "hc")
      KV_STEP("a", "48", "48", "hc", "hp") KV_STEP("a", "56", "56", "hp", "hc")
      "movq 64(%[t]), %[lo]\n\t"
      "adoxq %[hp], %[lo]\n\t"
      "movq $0, %[z]\n\t"  // mov leaves the flags alone
      "adcxq %[z], %[lo]\n\t"
      "movq %[lo], 64(%[t])\n\t"
      "movq 72(%[t]), %[hc]\n\t"
      "adoxq %[z], %[hc]\n\t"
      "adcxq %[z], %[hc]\n\t"
      "movq %[hc], 72(%[t])\n\t"
      : [lo] "=&r"(lo), [hc] "=&r"(hc), [hp] "=&r"(hp), [z] "=&r"(z)
      : [a] "r"(a), [t] "r"(t), "d"(w)
      : "cc", "memory");
}

// t = (t + q * m) / 2^64 over t[0..9]; q makes the low limb vanish.
// Leaves t[9] == 0.
__attribute__((target("bmi2,adx"))) inline void rowReduce(uint64_t* t, const uint64_t* m, uint64_t q) {
  uint64_t lo, hc, hp, z;
  __asm__ volatile(
      "xorl %k[hp], %k[hp]\n\t"
      "mulxq 0(%[m]), %[lo], %[hc]\n\t"
      "adcxq 0(%[t]), %[lo]\n\t"
      "adoxq %[hp], %[lo]\n\t"  // the low limb is now 0; only the carries go on
      KV_STEP("m", "8", "0", "hp", "hc") KV_STEP("m", "16", "8", "hc", "hp")
      KV_STEP("m", "24", "16", "hp", "hc") KV_STEP("m", "32", "24", "hc", "hp")
      KV_STEP("m", "40", "32", "hp", "hc") KV_STEP("m", "48", "40", "hc", "hp")
      KV_STEP("m", "56", "48", "hp", "hc")
      "movq 64(%[t]), %[lo]\n\t"
      "adoxq %[hp], %[lo]\n\t"
      "movq $0, %[z]\n\t"
      "adcxq %[z], %[lo]\n\t"
      "movq %[lo], 56(%[t])\n\t"
      "movq 72(%[t]), %[hc]\n\t"
      "adoxq %[z], %[hc]\n\t"
      "adcxq %[z], %[hc]\n\t"
      "movq %[hc], 64(%[t])\n\t"
      "movq %[z], 72(%[t])\n\t"
      : [lo] "=&r"(lo), [hc] "=&r"(hc), [hp] "=&r"(hp), [z] "=&r"(z)
      : [m] "r"(m), [t] "r"(t), "d"(q)
      : "cc", "memory");
}

#undef KV_STEP

}  // namespace

__attribute__((target("bmi2,adx"))) void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b,
                                                         const uint32_t* m, uint32_t n0) {
  // On x86-64 the little-endian word arrays already are arrays of limbs;
  // the rows read a and m in place (alignment 4 is enough for MULX/ADCX).
  const uint64_t* A = reinterpret_cast<const uint64_t*>(a);
  const uint64_t* M = reinterpret_cast<const uint64_t*>(m);
  uint64_t t[10] = {};
  uint64_t m0;
  std::memcpy(&m0, m, sizeof(m0));
  // -m^-1 mod 2^64, lifted from the 32-bit value by one Newton step.
  uint64_t inv = static_cast<uint64_t>(0u - n0);
  inv *= 2 - m0 * inv;
  const uint64_t n0w = 0 - inv;
  for (int i = 0; i < 8; ++i) {
    uint64_t bi;
    std::memcpy(&bi, b + 2 * i, sizeof(bi));
    rowMul(t, A, bi);
    rowReduce(t, M, t[0] * n0w);
  }
  // t < 2m: subtract m once when t >= m, without a branch on the values.
  typedef unsigned __int128 u128;
  uint64_t mw[8];
  std::memcpy(mw, m, sizeof(mw));
  uint64_t borrow = 0;
  for (int i = 0; i < 8; ++i) {
    u128 d = static_cast<u128>(t[i]) - mw[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  uint64_t keep = 0 - ((t[8] | (borrow ^ 1)) & 1);
  borrow = 0;
  for (int i = 0; i < 8; ++i) {
    u128 d = static_cast<u128>(t[i]) - (mw[i] & keep) - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
    uint64_t v = static_cast<uint64_t>(d);
    r[2 * i] = static_cast<uint32_t>(v);
    r[2 * i + 1] = static_cast<uint32_t>(v >> 32);
  }
  bn_scrub(t, sizeof(t));
}

#else

bool bn_haveAdx() { return false; }

void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0) {
  bn_montMulPortable(r, a, b, m, n0, 16);
}

#endif
