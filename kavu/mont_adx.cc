// Hand-scheduled Montgomery multiplication for operands of 16 words (eight
// 64-bit limbs, the primes of RSA-1024) on x86-64 processors with BMI2 and
// ADX. The whole accumulator stays in registers: each row adds a * b[i]
// and then q * m with MULX products summed along two independent carry
// chains (ADCX on the carry flag, ADOX on the overflow flag), and the shift
// by one limb is a renaming of registers in the unrolled rows. Same results
// as the portable form. No shared state.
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

// The operands behind one base register (the accumulator takes ten
// registers, so there is no room for three pointers).
struct Operands {
  uint64_t a[8];   // offset 0
  uint64_t m[8];   // offset 64
  uint64_t b[8];   // offset 128
  uint64_t n0;     // offset 192: -m^-1 mod 2^64
  uint64_t spare;  // keeps the size a multiple of 16
};

// clang-format off
// T[j] += low half of x[j] * rdx on the carry flag, T[j+1] += the high half
// on the overflow flag. x is at byte offset `src` in Operands.
#define KV_MAC(src, j, Tj, Tj1)                     \
  "mulxq " #src "+8*" #j "(%[p]), %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[" #Tj "]\n\t"                     \
  "adoxq %[hi], %[" #Tj1 "]\n\t"

// The eight products of one row, then both pending carries into T8 and T9.
// The value stays below 2^577, so T9 ends at 0 or 1 and no flag is left set.
#define KV_PASS(src, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9)                                  \
  KV_MAC(src, 0, T0, T1) KV_MAC(src, 1, T1, T2) KV_MAC(src, 2, T2, T3) KV_MAC(src, 3, T3, T4) \
  KV_MAC(src, 4, T4, T5) KV_MAC(src, 5, T5, T6) KV_MAC(src, 6, T6, T7) KV_MAC(src, 7, T7, T8) \
  "movl $0, %k[lo]\n\t" /* mov leaves the flags alone */                                      \
  "adcxq %[lo], %[" #T8 "]\n\t"                                                              \
  "adoxq %[lo], %[" #T9 "]\n\t"                                                              \
  "adcxq %[lo], %[" #T9 "]\n\t"

// Row i: T += a * b[i]; T += q * m with q = T0 * n0, which clears T0. The
// next row reads T1..T9 as its T0..T8 and reuses T0's register as its T9.
// On entry T < 2m (T8 <= 1), so the sum stays below 2^577.
#define KV_ROW(i, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9)          \
  "movq 128+8*" #i "(%[p]), %%rdx\n\t"                             \
  "xorl %k[" #T9 "], %k[" #T9 "]\n\t" /* T9 = 0, CF = OF = 0 */    \
  KV_PASS(0, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9)               \
  "movq %[" #T0 "], %%rdx\n\t"                                     \
  "imulq 192(%[p]), %%rdx\n\t"                                     \
  "xorl %k[lo], %k[lo]\n\t"                                        \
  KV_PASS(64, T0, T1, T2, T3, T4, T5, T6, T7, T8, T9)
// clang-format on

// Zeroes eight limbs with plain stores (a string instruction costs more
// than the whole row here); the barrier keeps the stores.
inline void wipe8(uint64_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace

__attribute__((target("bmi2,adx"))) void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b,
                                                         const uint32_t* m, uint32_t n0) {
  // On x86-64 the little-endian word arrays already are arrays of limbs.
  alignas(16) Operands op;
  std::memcpy(op.a, a, sizeof(op.a));
  std::memcpy(op.b, b, sizeof(op.b));
  std::memcpy(op.m, m, sizeof(op.m));
  // -m^-1 mod 2^64, lifted from the 32-bit value by one Newton step.
  uint64_t inv = static_cast<uint64_t>(0u - n0);
  inv *= 2 - op.m[0] * inv;
  op.n0 = 0 - inv;
  op.spare = 0;
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, lo, hi, dx;
  __asm__(
      "xorl %k[r0], %k[r0]\n\t"
      "xorl %k[r1], %k[r1]\n\t"
      "xorl %k[r2], %k[r2]\n\t"
      "xorl %k[r3], %k[r3]\n\t"
      "xorl %k[r4], %k[r4]\n\t"
      "xorl %k[r5], %k[r5]\n\t"
      "xorl %k[r6], %k[r6]\n\t"
      "xorl %k[r7], %k[r7]\n\t"
      "xorl %k[r8], %k[r8]\n\t"
      // clang-format off
      KV_ROW(0, r0, r1, r2, r3, r4, r5, r6, r7, r8, r9)
      KV_ROW(1, r1, r2, r3, r4, r5, r6, r7, r8, r9, r0)
      KV_ROW(2, r2, r3, r4, r5, r6, r7, r8, r9, r0, r1)
      KV_ROW(3, r3, r4, r5, r6, r7, r8, r9, r0, r1, r2)
      KV_ROW(4, r4, r5, r6, r7, r8, r9, r0, r1, r2, r3)
      KV_ROW(5, r5, r6, r7, r8, r9, r0, r1, r2, r3, r4)
      KV_ROW(6, r6, r7, r8, r9, r0, r1, r2, r3, r4, r5)
      KV_ROW(7, r7, r8, r9, r0, r1, r2, r3, r4, r5, r6)
      // clang-format on
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
        [r6] "=&r"(r6), [r7] "=&r"(r7), [r8] "=&r"(r8), [r9] "=&r"(r9), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [dx] "=&d"(dx)
      : [p] "r"(&op)
      : "cc", "memory");
  // The result is T1..T9 of the last row: limbs r8, r9, r0..r5, top r6 (0 or
  // 1), below 2m. Subtract m once when it is >= m, without a branch on the
  // values.
  uint64_t t[8] = {r8, r9, r0, r1, r2, r3, r4, r5};
  typedef unsigned __int128 u128;
  uint64_t d[8];
  uint64_t borrow = 0;
  for (int i = 0; i < 8; ++i) {
    u128 x = static_cast<u128>(t[i]) - op.m[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t keep = 0 - ((r6 | (borrow ^ 1)) & 1);
  for (int i = 0; i < 8; ++i) {
    uint64_t v = (d[i] & keep) | (t[i] & ~keep);
    std::memcpy(r + 2 * i, &v, sizeof(v));  // one store per limb: the next call loads whole limbs
  }
  // The copies of the operands and both candidates are secret; m and n0 are not.
  wipe8(op.a);
  wipe8(op.b);
  wipe8(d);
  wipe8(t);
}

#undef KV_ROW
#undef KV_PASS
#undef KV_MAC

#else

bool bn_haveAdx() { return false; }

void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0) {
  bn_montMulPortable(r, a, b, m, n0, 16);
}

#endif
