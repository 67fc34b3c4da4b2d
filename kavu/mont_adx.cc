// Hand-scheduled Montgomery multiplication for operands of 16 words (eight
// 64-bit limbs, the primes of RSA-1024) on x86-64 processors with BMI2 and
// ADX. The whole accumulator stays in registers: each row adds a * b[i]
// and then q * m with MULX products summed along two independent carry
// chains (ADCX on the carry flag, ADOX on the overflow flag), and the shift
// by one limb is a renaming of registers in the unrolled rows. Same results
// as the portable form. The squaring form takes each cross product once,
// doubles the sum and reduces the low half in registers. No shared state.
#include <cstddef>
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
  uint64_t a[8];  // offset 0
  uint64_t m[8];  // offset 64
  uint64_t b[8];  // offset 128
  uint64_t n0;    // offset 192: -m^-1 mod 2^64
  uint32_t* out;  // offset 200: where the result goes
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

// clang-format off
// Squaring, first the products a[i] * a[j], i < j, into s (limb k of the
// sum lives in register k mod 8 until it is final: after row i, limbs
// 2i+1 and 2i+2 are, and are stored). Row i adds a[i] * a[i+1..8) at limbs
// 2i+1..i+8; limb i+8 starts at 0 and the sum never carries out of it.
#define SQ_ROW_BEGIN(i, TOP)            \
  "movq 8*" #i "(%[p]), %%rdx\n\t"      \
  "xorl %k[" #TOP "], %k[" #TOP "]\n\t"
#define SQ_ROW_END(TOP, k1, R1, k2, R2)           \
  "movl $0, %k[lo]\n\t"                          \
  "adcxq %[lo], %[" #TOP "]\n\t"                 \
  "movq %[" #R1 "], 144+8*" #k1 "(%[p])\n\t"     \
  "movq %[" #R2 "], 144+8*" #k2 "(%[p])\n\t"
#define SQ_MAC(j, L, H) KV_MAC(0, j, L, H)

// Then limb k of a^2 = 2 s[k] + the square terms: the doubling runs on the
// carry flag, the square terms on the overflow flag. Limbs 0..7 stay in
// registers, limbs 8..15 go back to s.
#define SQ_DIAG(i)                   \
  "movq 8*" #i "(%[p]), %%rdx\n\t"   \
  "mulxq %%rdx, %[lo], %[hi]\n\t"
#define SQ_DBL(k, X, D)                        \
  "movq 144+8*" #k "(%[p]), %[" #X "]\n\t"     \
  "adcxq %[" #X "], %[" #X "]\n\t"             \
  "adoxq %[" #D "], %[" #X "]\n\t"
#define SQ_DBL_HIGH(k, D) SQ_DBL(k, x8, D) "movq %[x8], 144+8*" #k "(%[p])\n\t"

// One reduction row over the low half W0..W7 (below 2^512): W += q * m
// with q = W0 * n0, which clears W0; W8 starts at 0 and the sum stays below
// 2^576, so nothing carries out of it. The next row reads W1..W8.
#define SQ_REDUCE(W0, W1, W2, W3, W4, W5, W6, W7, W8)                                  \
  "movq %[" #W0 "], %%rdx\n\t"                                                         \
  "imulq 128(%[p]), %%rdx\n\t"                                                         \
  "xorl %k[" #W8 "], %k[" #W8 "]\n\t"                                                  \
  KV_MAC(64, 0, W0, W1) KV_MAC(64, 1, W1, W2) KV_MAC(64, 2, W2, W3) KV_MAC(64, 3, W3, W4) \
  KV_MAC(64, 4, W4, W5) KV_MAC(64, 5, W5, W6) KV_MAC(64, 6, W6, W7) KV_MAC(64, 7, W7, W8) \
  "movl $0, %k[lo]\n\t"                                                                \
  "adcxq %[lo], %[" #W8 "]\n\t"
// clang-format on

// clang-format off
// The result L0..L7 with top bit TOP is below 2m: writes it to the output
// (its address at byte offset `out` in the operands, loaded into rdx), then
// subtracts m (at offset 64) in the registers; TOP - borrow is 0 when the
// difference is the result and all ones when the sum was below m, and a
// CMOV from the written limbs (a load made either way) keeps the right one.
#define KV_FINISH(out, L0, L1, L2, L3, L4, L5, L6, L7, TOP)                       \
  "movq " #out "(%[p]), %%rdx\n\t"                                              \
  "movq %[" #L0 "], 0(%%rdx)\n\t"  "movq %[" #L1 "], 8(%%rdx)\n\t"              \
  "movq %[" #L2 "], 16(%%rdx)\n\t" "movq %[" #L3 "], 24(%%rdx)\n\t"             \
  "movq %[" #L4 "], 32(%%rdx)\n\t" "movq %[" #L5 "], 40(%%rdx)\n\t"             \
  "movq %[" #L6 "], 48(%%rdx)\n\t" "movq %[" #L7 "], 56(%%rdx)\n\t"             \
  "subq 64(%[p]), %[" #L0 "]\n\t"  "sbbq 72(%[p]), %[" #L1 "]\n\t"              \
  "sbbq 80(%[p]), %[" #L2 "]\n\t"  "sbbq 88(%[p]), %[" #L3 "]\n\t"              \
  "sbbq 96(%[p]), %[" #L4 "]\n\t"  "sbbq 104(%[p]), %[" #L5 "]\n\t"             \
  "sbbq 112(%[p]), %[" #L6 "]\n\t" "sbbq 120(%[p]), %[" #L7 "]\n\t"             \
  "sbbq $0, %[" #TOP "]\n\t"                                                     \
  "testq %[" #TOP "], %[" #TOP "]\n\t"                                           \
  "cmovnzq 0(%%rdx), %[" #L0 "]\n\t"  "cmovnzq 8(%%rdx), %[" #L1 "]\n\t"        \
  "cmovnzq 16(%%rdx), %[" #L2 "]\n\t" "cmovnzq 24(%%rdx), %[" #L3 "]\n\t"       \
  "cmovnzq 32(%%rdx), %[" #L4 "]\n\t" "cmovnzq 40(%%rdx), %[" #L5 "]\n\t"       \
  "cmovnzq 48(%%rdx), %[" #L6 "]\n\t" "cmovnzq 56(%%rdx), %[" #L7 "]\n\t"       \
  "movq %[" #L0 "], 0(%%rdx)\n\t"  "movq %[" #L1 "], 8(%%rdx)\n\t"              \
  "movq %[" #L2 "], 16(%%rdx)\n\t" "movq %[" #L3 "], 24(%%rdx)\n\t"             \
  "movq %[" #L4 "], 32(%%rdx)\n\t" "movq %[" #L5 "], 40(%%rdx)\n\t"             \
  "movq %[" #L6 "], 48(%%rdx)\n\t" "movq %[" #L7 "], 56(%%rdx)\n\t"
// clang-format on

// The squaring's operands behind one base register.
struct SqrOperands {
  uint64_t a[8];   // offset 0
  uint64_t m[8];   // offset 64
  uint64_t n0;     // offset 128: -m^-1 mod 2^64
  uint32_t* out;   // offset 136: where the result goes
  uint64_t s[16];  // offset 144: cross products, then the high half of a^2
};
static_assert(offsetof(SqrOperands, m) == 64 && offsetof(SqrOperands, n0) == 128 &&
                  offsetof(SqrOperands, out) == 136 && offsetof(SqrOperands, s) == 144,
              "the rows address the operands by these offsets");

// Zeroes eight limbs with plain stores (a string instruction costs more
// than the whole row here); the barrier keeps the stores.
inline void wipe8(uint64_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = 0;
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// -m^-1 mod 2^64, lifted from the 32-bit value by one Newton step.
inline uint64_t n0Wide(uint64_t m0, uint32_t n0) {
  uint64_t inv = static_cast<uint64_t>(0u - n0);
  inv *= 2 - m0 * inv;
  return 0 - inv;
}

}  // namespace

__attribute__((target("bmi2,adx"))) void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b,
                                                         const uint32_t* m, uint32_t n0) {
  // On x86-64 the little-endian word arrays already are arrays of limbs.
  alignas(16) Operands op;
  std::memcpy(op.a, a, sizeof(op.a));
  std::memcpy(op.b, b, sizeof(op.b));
  std::memcpy(op.m, m, sizeof(op.m));
  op.n0 = n0Wide(op.m[0], n0);
  op.out = r;  // written only after every read of a and b
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, lo, hi, dx;
  // volatile: the result goes to memory (op.out), the registers are unused.
  __asm__ volatile(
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
      // The result is T1..T9 of the last row: limbs r8, r9, r0..r5, top r6.
      KV_FINISH(200, r8, r9, r0, r1, r2, r3, r4, r5, r6)
      // clang-format on
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
        [r6] "=&r"(r6), [r7] "=&r"(r7), [r8] "=&r"(r8), [r9] "=&r"(r9), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [dx] "=&d"(dx)
      : [p] "r"(&op)
      : "cc", "memory");
  // The copies of the operands are secret; m and n0 are not.
  wipe8(op.a);
  wipe8(op.b);
}

__attribute__((target("bmi2,adx"))) void bn_montSqrAdx16(uint32_t* r, const uint32_t* a, const uint32_t* m,
                                                         uint32_t n0) {
  alignas(16) SqrOperands op;
  std::memcpy(op.a, a, sizeof(op.a));
  std::memcpy(op.m, m, sizeof(op.m));
  op.n0 = n0Wide(op.m[0], n0);
  op.out = r;              // written only after every read of a
  op.s[0] = op.s[15] = 0;  // no cross product reaches limbs 0 and 15
  uint64_t q0, q1, q2, q3, q4, q5, q6, q7, lo, hi, dx;
  // volatile: its only result is in memory (op.s), the registers are unused.
  __asm__ volatile(
      "xorl %k[q1], %k[q1]\n\t"
      "xorl %k[q2], %k[q2]\n\t"
      "xorl %k[q3], %k[q3]\n\t"
      "xorl %k[q4], %k[q4]\n\t"
      "xorl %k[q5], %k[q5]\n\t"
      "xorl %k[q6], %k[q6]\n\t"
      "xorl %k[q7], %k[q7]\n\t"
      // clang-format off
      SQ_ROW_BEGIN(0, q0) SQ_MAC(1, q1, q2) SQ_MAC(2, q2, q3) SQ_MAC(3, q3, q4) SQ_MAC(4, q4, q5) SQ_MAC(5, q5, q6) SQ_MAC(6, q6, q7) SQ_MAC(7, q7, q0) SQ_ROW_END(q0, 1, q1, 2, q2)
      SQ_ROW_BEGIN(1, q1) SQ_MAC(2, q3, q4) SQ_MAC(3, q4, q5) SQ_MAC(4, q5, q6) SQ_MAC(5, q6, q7) SQ_MAC(6, q7, q0) SQ_MAC(7, q0, q1) SQ_ROW_END(q1, 3, q3, 4, q4)
      SQ_ROW_BEGIN(2, q2) SQ_MAC(3, q5, q6) SQ_MAC(4, q6, q7) SQ_MAC(5, q7, q0) SQ_MAC(6, q0, q1) SQ_MAC(7, q1, q2) SQ_ROW_END(q2, 5, q5, 6, q6)
      SQ_ROW_BEGIN(3, q3) SQ_MAC(4, q7, q0) SQ_MAC(5, q0, q1) SQ_MAC(6, q1, q2) SQ_MAC(7, q2, q3) SQ_ROW_END(q3, 7, q7, 8, q0)
      SQ_ROW_BEGIN(4, q4) SQ_MAC(5, q1, q2) SQ_MAC(6, q2, q3) SQ_MAC(7, q3, q4) SQ_ROW_END(q4, 9, q1, 10, q2)
      SQ_ROW_BEGIN(5, q5) SQ_MAC(6, q3, q4) SQ_MAC(7, q4, q5) SQ_ROW_END(q5, 11, q3, 12, q4)
      SQ_ROW_BEGIN(6, q6) SQ_MAC(7, q5, q6) SQ_ROW_END(q6, 13, q5, 14, q6)
      // clang-format on
      : [q0] "=&r"(q0), [q1] "=&r"(q1), [q2] "=&r"(q2), [q3] "=&r"(q3), [q4] "=&r"(q4), [q5] "=&r"(q5),
        [q6] "=&r"(q6), [q7] "=&r"(q7), [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx)
      : [p] "r"(&op)
      : "cc", "memory");
  uint64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  // volatile: the result goes to memory (op.out), the registers are unused.
  // clang-format off
  __asm__ volatile(
      "xorl %k[x8], %k[x8]\n\t"  // CF = OF = 0
      SQ_DIAG(0) SQ_DBL(0, x0, lo) SQ_DBL(1, x1, hi)
      SQ_DIAG(1) SQ_DBL(2, x2, lo) SQ_DBL(3, x3, hi)
      SQ_DIAG(2) SQ_DBL(4, x4, lo) SQ_DBL(5, x5, hi)
      SQ_DIAG(3) SQ_DBL(6, x6, lo) SQ_DBL(7, x7, hi)
      SQ_DIAG(4) SQ_DBL_HIGH(8, lo) SQ_DBL_HIGH(9, hi)
      SQ_DIAG(5) SQ_DBL_HIGH(10, lo) SQ_DBL_HIGH(11, hi)
      SQ_DIAG(6) SQ_DBL_HIGH(12, lo) SQ_DBL_HIGH(13, hi)
      SQ_DIAG(7) SQ_DBL_HIGH(14, lo) SQ_DBL_HIGH(15, hi)
      SQ_REDUCE(x0, x1, x2, x3, x4, x5, x6, x7, x8)
      SQ_REDUCE(x1, x2, x3, x4, x5, x6, x7, x8, x0)
      SQ_REDUCE(x2, x3, x4, x5, x6, x7, x8, x0, x1)
      SQ_REDUCE(x3, x4, x5, x6, x7, x8, x0, x1, x2)
      SQ_REDUCE(x4, x5, x6, x7, x8, x0, x1, x2, x3)
      SQ_REDUCE(x5, x6, x7, x8, x0, x1, x2, x3, x4)
      SQ_REDUCE(x6, x7, x8, x0, x1, x2, x3, x4, x5)
      SQ_REDUCE(x7, x8, x0, x1, x2, x3, x4, x5, x6)
      // The reduced low half (x8, x0..x6) plus the high half of a^2.
      "addq 144+64(%[p]), %[x8]\n\t"
      "adcq 144+72(%[p]), %[x0]\n\t"
      "adcq 144+80(%[p]), %[x1]\n\t"
      "adcq 144+88(%[p]), %[x2]\n\t"
      "adcq 144+96(%[p]), %[x3]\n\t"
      "adcq 144+104(%[p]), %[x4]\n\t"
      "adcq 144+112(%[p]), %[x5]\n\t"
      "adcq 144+120(%[p]), %[x6]\n\t"
      "movl $0, %k[x7]\n\t"
      "adcq %[x7], %[x7]\n\t"
      // The reduced low half is at most m and the high half below m: the
      // sum, with its top bit x7, is below 2m.
      KV_FINISH(136, x8, x0, x1, x2, x3, x4, x5, x6, x7)
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5),
        [x6] "=&r"(x6), [x7] "=&r"(x7), [x8] "=&r"(x8), [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx)
      : [p] "r"(&op)
      : "cc", "memory");
  // clang-format on
  wipe8(op.a);
  wipe8(op.s);
  wipe8(op.s + 8);
}

#undef KV_ROW
#undef KV_PASS
#undef KV_MAC
#undef KV_FINISH
#undef SQ_ROW_BEGIN
#undef SQ_ROW_END
#undef SQ_MAC
#undef SQ_DIAG
#undef SQ_DBL
#undef SQ_DBL_HIGH
#undef SQ_REDUCE

#else

bool bn_haveAdx() { return false; }

void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0) {
  bn_montMulPortable(r, a, b, m, n0, 16);
}

void bn_montSqrAdx16(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n0) {
  bn_montMulPortable(r, a, a, m, n0, 16);
}

#endif
