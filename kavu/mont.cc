// Montgomery arithmetic on 32-bit words: parameters, the portable
// multiplication (product scanning), path dispatch and exponentiation.
// The only process-wide state is the path choice (an atomic).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bn.h"
#include "kavu_obj.h"

uint32_t bn_montN0(uint32_t m0) {
  // Newton iteration: each step doubles the number of correct low bits.
  uint32_t x = m0;  // correct to 3 bits for odd m0
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return 0u - x;
}

bool bn_montRR(uint32_t* rr, const uint32_t* m, int n) {
  size_t words = 2 * static_cast<size_t>(n) + 1;
  uint32_t* a = static_cast<uint32_t*>(std::calloc(words, sizeof(uint32_t)));
  if (a == nullptr) return false;
  a[2 * n] = 1;
  bool ok = bn_divmod(nullptr, rr, a, static_cast<int>(words), m, n);
  std::free(a);
  return ok;
}

// Subtracts m from t[0..n] (t[n] the extra top word) when t >= m, without a
// branch on the values, and writes the n-word result to r.
static void finalSubtract(uint32_t* r, const uint32_t* t, uint32_t top, const uint32_t* m, int n) {
  uint32_t d[BN_MAXWORDS];
  uint32_t borrow = bn_sub(d, t, m, n);
  // Keep d when the subtraction did not underflow the (n+1)-word value.
  uint32_t keepD = 0u - static_cast<uint32_t>((top | (borrow ^ 1)) & 1);
  // top=1 means t >= R > m, so d is right whatever the borrow says.
  for (int i = 0; i < n; ++i) r[i] = (d[i] & keepD) | (t[i] & ~keepD);
  bn_scrub(d, sizeof(uint32_t) * static_cast<size_t>(n));
}

void bn_montMulPortable(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                        int n) {
  // Product scanning: column sums in a 96-bit accumulator (lo:64, hi:32), so
  // the multiplications carry no dependency on each other.
  // r[i-n] is written only once no later column reads a[i-n] or b[i-n],
  // so r may alias a or b.
  uint32_t q[BN_MAXWORDS];
  uint64_t lo = 0;
  uint32_t hi = 0;
  auto acc = [&](uint64_t p) {
    lo += p;
    hi += lo < p;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      acc(static_cast<uint64_t>(a[j]) * b[i - j]);
      acc(static_cast<uint64_t>(q[j]) * m[i - j]);
    }
    acc(static_cast<uint64_t>(a[i]) * b[0]);
    q[i] = static_cast<uint32_t>(lo) * n0;
    acc(static_cast<uint64_t>(q[i]) * m[0]);
    lo = (lo >> 32) | (static_cast<uint64_t>(hi) << 32);
    hi = 0;
  }
  for (int i = n; i < 2 * n; ++i) {
    for (int j = i - n + 1; j < n; ++j) {
      acc(static_cast<uint64_t>(a[j]) * b[i - j]);
      acc(static_cast<uint64_t>(q[j]) * m[i - j]);
    }
    r[i - n] = static_cast<uint32_t>(lo);
    lo = (lo >> 32) | (static_cast<uint64_t>(hi) << 32);
    hi = 0;
  }
  finalSubtract(r, r, static_cast<uint32_t>(lo), m, n);
  bn_scrub(q, sizeof(uint32_t) * static_cast<size_t>(n));
}

namespace {

// 0 automatic, 1 portable, 2 SSE2, 3 wide, 4 ADX.
std::atomic<int> g_path{0};

using MontFn = void (*)(uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t, int);

void adx16(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0, int) {
  if (a == b)
    bn_montSqrAdx16(r, a, m, n0);
  else
    bn_montMulAdx16(r, a, b, m, n0);
}

// What the processor and the compiler offer, probed once.
struct Caps {
  bool sse2 = bn_haveSse2(), wide = bn_haveWide(), adx = bn_haveAdx();
};

// The form bn_montgomeryMult takes for n words under the current path choice.
MontFn chooseForm(int n) {
  static const Caps caps;
  bool canSse2 = caps.sse2 && n % 16 == 0, canWide = caps.wide && n % 2 == 0, canAdx = caps.adx && n == 16;
  switch (g_path.load(std::memory_order_relaxed)) {
    case 1:
      return bn_montMulPortable;
    case 2:
      return canSse2 ? bn_montMulSse2 : bn_montMulPortable;
    case 3:
      return canWide ? bn_montMulWide : bn_montMulPortable;
    case 4:
      return canAdx ? adx16 : bn_montMulPortable;
    default:
      // The SSE2 form is exact but measured slower than the portable form on
      // the machines we build on, so the automatic choice does not take it.
      return canAdx ? adx16 : canWide ? bn_montMulWide : bn_montMulPortable;
  }
}

}  // namespace

void bn_setMontPath(int path) { g_path.store(path, std::memory_order_relaxed); }

void bn_montgomeryMult(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t n0,
                       int n) {
  chooseForm(n)(r, a, b, m, n0, n);
}

namespace {

constexpr int kWindow = 5;
constexpr int kTable = 1 << kWindow;

int expBits(const uint32_t* e, int ne) { return ne == 0 ? 0 : 32 * ne - __builtin_clz(e[ne - 1]); }

uint32_t expChunk(const uint32_t* e, int ne, int pos, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    int bit = pos + i;
    uint32_t b = bit / 32 < ne ? (e[bit / 32] >> (bit % 32)) & 1 : 0;
    v = (v << 1) | b;
  }
  return v;
}

}  // namespace

bool bn_modexp(uint32_t* r, const uint32_t* base, const uint32_t* exp, int ne, const uint32_t* m, uint32_t n0,
               const uint32_t* rr, int n) {
  size_t sz = static_cast<size_t>(n);
  size_t words = sz * (kTable + 3);
  uint32_t* buf = static_cast<uint32_t*>(std::calloc(words, sizeof(uint32_t)));
  if (buf == nullptr) return false;
  uint32_t *one = buf, *accum = buf + sz, *sel = buf + 2 * sz, *table = buf + 3 * sz;
  one[0] = 1;
  // Resolved once: the exponentiation makes hundreds of products.
  const MontFn mul = chooseForm(n);
  const int selForm = bn_selectForm(n);
  ne = bn_words(exp, ne);
  int bits = expBits(exp, ne);
  mul(table, rr, one, m, n0, n);        // R mod m
  mul(table + sz, base, rr, m, n0, n);  // base * R mod m
  if (bits <= 64) {
    // Public exponents: plain left-to-right square and multiply.
    std::memcpy(accum, table, sz * 4);
    for (int i = bits - 1; i >= 0; --i) {
      mul(accum, accum, accum, m, n0, n);
      if ((exp[i / 32] >> (i % 32)) & 1) mul(accum, accum, table + sz, m, n0, n);
    }
  } else {
    for (int i = 2; i < kTable; ++i) mul(table + i * sz, table + (i - 1) * sz, table + sz, m, n0, n);
    int windows = (bits + kWindow - 1) / kWindow;
    int pos = (windows - 1) * kWindow;
    bn_selectEntry(accum, table, kTable, expChunk(exp, ne, pos, kWindow), n, selForm);
    while (pos > 0) {
      pos -= kWindow;
      for (int s = 0; s < kWindow; ++s) mul(accum, accum, accum, m, n0, n);
      bn_selectEntry(sel, table, kTable, expChunk(exp, ne, pos, kWindow), n, selForm);
      mul(accum, accum, sel, m, n0, n);
    }
  }
  mul(r, accum, one, m, n0, n);  // leave the Montgomery domain
  Kavu_wipe(buf, words * sizeof(uint32_t));
  std::free(buf);
  return true;
}
