// Private to kavu: multi-precision arithmetic on little-endian arrays of
// 32-bit words (least significant word first). No global mutable state
// except the Montgomery path choice, made once and read atomically.
#ifndef KAVU_BN_H
#define KAVU_BN_H

#include <cstddef>
#include <cstdint>

// Zeroes scratch in hot loops; the barrier keeps the compiler from
// dropping the stores (cheaper than a call per multiplication).
inline void bn_scrub(void* p, size_t n) {
  __builtin_memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Largest number of words a modulus may have (16384 bits).
inline constexpr int BN_MAXWORDS = 512;

// Significant words of w[0..n) (0 for zero).
int bn_words(const uint32_t* w, int n);

// Words needed for the big-endian byte string be[0..len) without leading zeros.
int bn_wordsOfBytes(const uint8_t* be, size_t len);

// w[0..n) = value of be[0..len). REQUIRES: the value fits in n words.
void bn_fromBytes(uint32_t* w, int n, const uint8_t* be, size_t len);

// Writes w[0..n) as exactly k big-endian bytes, zeros on the left.
// REQUIRES: the value fits in k bytes.
void bn_toBytes(uint8_t* out, size_t k, const uint32_t* w, int n);

// Compares a[0..n) and b[0..n): -1, 0 or 1.
int bn_cmp(const uint32_t* a, const uint32_t* b, int n);

// r = a + b over n words; returns the carry. r may alias a or b.
uint32_t bn_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);

// r = a - b over n words; returns the borrow. r may alias a or b.
uint32_t bn_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);

// r[0..na+nb) = a[0..na) * b[0..nb). r must not alias a or b.
void bn_mul(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);

// rem[0..nm) = a[0..na) mod m[0..nm); q[0..na) = quotient when q != null.
// REQUIRES: m has a non-zero top significant word somewhere (m != 0).
// Returns false when out of memory.
bool bn_divmod(uint32_t* q, uint32_t* rem, const uint32_t* a, int na, const uint32_t* m, int nm);

// r[0..n) = a^-1 mod m[0..n) (a[0..n) any value). Returns false when no
// inverse exists or memory runs out. REQUIRES: m > 1.
bool bn_modinv(uint32_t* r, const uint32_t* a, const uint32_t* m, int n);

// ---- Montgomery ----------------------------------------------------------
// -m^-1 mod 2^32. REQUIRES: m0 odd.
uint32_t bn_montN0(uint32_t m0);

// rr[0..n) = R^2 mod m with R = 2^(32n). Returns false when out of memory.
// REQUIRES: m odd, m[n-1] may be 0 but m > 1.
bool bn_montRR(uint32_t* rr, const uint32_t* m, int n);

// r = a * b * R^-1 mod m, fully reduced (< m). REQUIRES: a, b < m, m odd,
// n0 = bn_montN0(m[0]), 1 <= n <= BN_MAXWORDS. r may alias a or b.
// Automatic choice: for n == 16 the ADX form where the processor has it;
// else the wide form for an even n where 128-bit products exist; else the
// portable form. The SSE2 form (n a multiple of 16, processor with SSE2) is
// taken when asked for with bn_setMontPath(2). Every form gives the same
// result.
void bn_montgomeryMult(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                       int n);

// The two forms, callable directly (tests and benchmarks).
void bn_montMulPortable(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                        int n);
// REQUIRES: bn_haveSse2(); n a multiple of 16.
void bn_montMulSse2(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0, int n);

// 64-bit-limb form: reads pairs of words as one limb. REQUIRES: n even.
void bn_montMulWide(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0, int n);

// The compiler offers 128-bit products (the wide form is real, not a fallback).
bool bn_haveWide();

// Hand-scheduled form for n == 16 on x86-64 with BMI2 and ADX.
// REQUIRES: bn_haveAdx().
void bn_montMulAdx16(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0);

// r = a * a * R^-1 mod m for n == 16 with the square's cross products taken
// once (same result as bn_montMulAdx16(r, a, a, m, n0)). r may alias a.
// REQUIRES: bn_haveAdx().
void bn_montSqrAdx16(uint32_t* r, const uint32_t* a, const uint32_t* m, uint32_t n0);

// Processor reports BMI2 and ADX (leaf 7, EBX bits 8 and 19).
bool bn_haveAdx();

// Processor reports SSE and SSE2 (leaf 1, EDX bits 25 and 26).
bool bn_haveSse2();

// Path choice for bn_montgomeryMult: 0 automatic, 1 portable, 2 SSE2, 3 wide,
// 4 ADX (each where its conditions hold, else the portable form). Process-wide;
// for tests and benchmarks.
void bn_setMontPath(int path);

// out[0..n) = table[idx * n .. idx * n + n) of `count` entries, reading
// every entry in full so that neither the accesses nor the time depend on
// idx. form: 0 portable, 1 SSE2, 2 AVX2 (a form the processor lacks falls
// back to the portable one). REQUIRES: idx < count.
void bn_selectEntry(uint32_t* out, const uint32_t* table, int count, uint32_t idx, int n, int form);

// The select form for n-word entries under the current choice.
int bn_selectForm(int n);

// Select form choice: 0 automatic (AVX2 where present for n >= 16, else
// SSE2 on x86), 1 portable, 2 SSE2, 3 AVX2 (where present, else portable).
// Process-wide; for tests and benchmarks.
void bn_setSelectPath(int path);

// r[0..n) = base^exp mod m, with base < m given in normal form, exp[0..ne).
// rr = R^2 mod m. Constant-time window selection for long exponents.
// Returns false when out of memory. r may alias base.
bool bn_modexp(uint32_t* r, const uint32_t* base, const uint32_t* exp, int ne, const uint32_t* m, uint32_t n0,
               const uint32_t* rr, int n);

#endif  // KAVU_BN_H
