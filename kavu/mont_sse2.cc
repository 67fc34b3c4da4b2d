// SSE2 form of the Montgomery multiplication, for operand lengths that are a
// multiple of 16 words: two 32x32->64 products per instruction, with column
// sums kept unpropagated (low and high halves apart) until each column is
// needed. Same results as the portable form. No shared state.
#include <cstring>

#include "bn.h"
#include "kavu_obj.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>

bool bn_haveSse2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & (1u << 25)) != 0 && (edx & (1u << 26)) != 0;
}

namespace {

// lo[c..] += low halves, hi[c..] += high halves of x[j] * y for j < count
// (count a multiple of 4): column c+j receives x[j]*y; hi[k] belongs to
// column k+1. REQUIRES: lo, hi 16-byte aligned, so that every row reads and
// writes the same aligned pairs and stores forward to the next row's loads.
__attribute__((target("sse2"))) inline void addRow(uint64_t* lo, uint64_t* hi, const uint32_t* x, uint32_t y,
                                                   int count) {
  const __m128i mask = _mm_set_epi32(0, -1, 0, -1);
  const __m128i vy = _mm_set1_epi32(static_cast<int>(y));
  const __m128i zero = _mm_setzero_si128();
  __m128i* l = reinterpret_cast<__m128i*>(lo);
  __m128i* h = reinterpret_cast<__m128i*>(hi);
  for (int j = 0; j < count; j += 4, l += 2, h += 2) {
    __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    __m128i p0 = _mm_mul_epu32(_mm_unpacklo_epi32(xv, zero), vy);  // x[j], x[j+1]
    __m128i p1 = _mm_mul_epu32(_mm_unpackhi_epi32(xv, zero), vy);  // x[j+2], x[j+3]
    _mm_store_si128(l, _mm_add_epi64(_mm_load_si128(l), _mm_and_si128(p0, mask)));
    _mm_store_si128(l + 1, _mm_add_epi64(_mm_load_si128(l + 1), _mm_and_si128(p1, mask)));
    _mm_store_si128(h, _mm_add_epi64(_mm_load_si128(h), _mm_srli_epi64(p0, 32)));
    _mm_store_si128(h + 1, _mm_add_epi64(_mm_load_si128(h + 1), _mm_srli_epi64(p1, 32)));
  }
}

// Adds x * y at column c: an odd c starts one column early from a copy of
// x shifted by one word (xs[0] = 0), so the row stays on aligned pairs.
__attribute__((target("sse2"))) inline void addRowAt(uint64_t* lo, uint64_t* hi, int c, const uint32_t* x,
                                                     const uint32_t* xs, uint32_t y, int n) {
  if ((c & 1) == 0)
    addRow(lo + c, hi + c, x, y, n);
  else
    addRow(lo + c - 1, hi + c - 1, xs, y, n + 4);
}

}  // namespace

__attribute__((target("sse2"))) void bn_montMulSse2(uint32_t* r, const uint32_t* a, const uint32_t* b,
                                                    const uint32_t* m, uint32_t n0, int n) {
  // Each column gathers at most 2n + 2 halves of 32 bits: far below 2^64.
  alignas(16) uint64_t lo[2 * BN_MAXWORDS + 8];
  alignas(16) uint64_t hi[2 * BN_MAXWORDS + 8];
  uint32_t as[BN_MAXWORDS + 4], ms[BN_MAXWORDS + 4];
  size_t cols = 2 * static_cast<size_t>(n) + 8;
  std::memset(lo, 0, cols * sizeof(uint64_t));
  std::memset(hi, 0, cols * sizeof(uint64_t));
  as[0] = ms[0] = 0;
  std::memcpy(as + 1, a, sizeof(uint32_t) * static_cast<size_t>(n));
  std::memcpy(ms + 1, m, sizeof(uint32_t) * static_cast<size_t>(n));
  as[n + 1] = as[n + 2] = as[n + 3] = ms[n + 1] = ms[n + 2] = ms[n + 3] = 0;
  for (int i = 0; i < n; ++i) addRowAt(lo, hi, i, a, as, b[i], n);
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t col = lo[i] + (i > 0 ? hi[i - 1] : 0) + carry;
    uint32_t q = static_cast<uint32_t>(col) * n0;
    addRowAt(lo, hi, i, m, ms, q, n);
    col = lo[i] + (i > 0 ? hi[i - 1] : 0) + carry;  // low 32 bits are now 0
    carry = col >> 32;
  }
  for (int k = n; k < 2 * n; ++k) {
    uint64_t col = lo[k] + hi[k - 1] + carry;
    r[k - n] = static_cast<uint32_t>(col);
    carry = col >> 32;
  }
  uint32_t top = static_cast<uint32_t>(hi[2 * n - 1] + carry);
  // Conditional subtraction without a branch on the values.
  uint32_t d[BN_MAXWORDS];
  uint32_t borrow = bn_sub(d, r, m, n);
  uint32_t keepD = 0u - static_cast<uint32_t>((top | (borrow ^ 1)) & 1);
  for (int i = 0; i < n; ++i) r[i] = (d[i] & keepD) | (r[i] & ~keepD);
  bn_scrub(d, sizeof(uint32_t) * static_cast<size_t>(n));
  bn_scrub(lo, cols * sizeof(uint64_t));
  bn_scrub(hi, cols * sizeof(uint64_t));
  bn_scrub(as, sizeof(uint32_t) * static_cast<size_t>(n + 4));
}

#else

bool bn_haveSse2() { return false; }

void bn_montMulSse2(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                    int n) {
  bn_montMulPortable(r, a, b, m, n0, n);
}

#endif
