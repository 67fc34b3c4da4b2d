// Constant-time selection of one entry of the exponentiation's window
// table: every entry is read in full whatever the index, and the wanted one
// is kept by masks, so neither the access pattern nor the time depends on
// the (secret) index. Portable, SSE2 and AVX2 forms with the same results;
// the only process-wide state is the form override (an atomic).
#include <atomic>

#include "bn.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KAVU_SELECT_X86 1
#endif

namespace {

// 0 automatic, 1 portable, 2 SSE2, 3 AVX2.
std::atomic<int> g_selectPath{0};

// All ones when i == idx, else zero, without a branch.
inline uint32_t eqMask(uint32_t i, uint32_t idx) {
  uint32_t d = i ^ idx;
  return ((d | (0u - d)) >> 31) - 1;
}

void selectWords(uint32_t* out, const uint32_t* table, int count, uint32_t idx, int n, int from) {
  for (int w = from; w < n; ++w) {
    uint32_t acc = 0;
    for (int i = 0; i < count; ++i)
      acc |= table[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(w)] &
             eqMask(static_cast<uint32_t>(i), idx);
    out[w] = acc;
  }
}

#if defined(KAVU_SELECT_X86)

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// Eight words at a time in two accumulators; the rest word by word.
__attribute__((target("sse2"))) void selectSse2(uint32_t* out, const uint32_t* table, int count, uint32_t idx,
                                                int n) {
  const __m128i want = _mm_set1_epi32(static_cast<int>(idx));
  int w = 0;
  for (; w + 8 <= n; w += 8) {
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int i = 0; i < count; ++i) {
      const __m128i mask = _mm_cmpeq_epi32(_mm_set1_epi32(i), want);
      const __m128i* e = reinterpret_cast<const __m128i*>(table + static_cast<size_t>(i) * n + w);
      acc0 = _mm_or_si128(acc0, _mm_and_si128(_mm_loadu_si128(e), mask));
      acc1 = _mm_or_si128(acc1, _mm_and_si128(_mm_loadu_si128(e + 1), mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), acc0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w + 4), acc1);
  }
  selectWords(out, table, count, idx, n, w);
}

// Sixteen words at a time in two 256-bit accumulators; the rest word by word.
__attribute__((target("avx2"))) void selectAvx2(uint32_t* out, const uint32_t* table, int count, uint32_t idx,
                                                int n) {
  const __m256i want = _mm256_set1_epi32(static_cast<int>(idx));
  int w = 0;
  for (; w + 16 <= n; w += 16) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int i = 0; i < count; ++i) {
      const __m256i mask = _mm256_cmpeq_epi32(_mm256_set1_epi32(i), want);
      const __m256i* e = reinterpret_cast<const __m256i*>(table + static_cast<size_t>(i) * n + w);
      acc0 = _mm256_or_si256(acc0, _mm256_and_si256(_mm256_loadu_si256(e), mask));
      acc1 = _mm256_or_si256(acc1, _mm256_and_si256(_mm256_loadu_si256(e + 1), mask));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w), acc0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w + 8), acc1);
  }
  selectWords(out, table, count, idx, n, w);
}

#endif

}  // namespace

void bn_setSelectPath(int path) { g_selectPath.store(path, std::memory_order_relaxed); }

int bn_selectForm(int n) {
#if defined(KAVU_SELECT_X86)
  const int best = haveAvx2() && n >= 16 ? 2 : 1;
  switch (g_selectPath.load(std::memory_order_relaxed)) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return haveAvx2() ? 2 : 0;
    default:
      return best;
  }
#else
  (void)n;
  return 0;
#endif
}

void bn_selectEntry(uint32_t* out, const uint32_t* table, int count, uint32_t idx, int n, int form) {
#if defined(KAVU_SELECT_X86)
  if (form == 2 && haveAvx2()) return selectAvx2(out, table, count, idx, n);
  if (form == 1) return selectSse2(out, table, count, idx, n);
#else
  (void)form;
#endif
  selectWords(out, table, count, idx, n, 0);
}
