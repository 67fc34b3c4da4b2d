// Multi-precision basics on 32-bit words: conversion, add, subtract,
// multiply, long division (Knuth's algorithm D) and modular inverse.
// Scratch that may hold key material is wiped before it is freed.
#include "bn.h"

#include <cstdlib>
#include <cstring>

#include "kavu_obj.h"

// Works on word arrays whose lengths the caller passes, carrying between words through 64-bit
// intermediates. bn_modinv drives most of the rest: each Euclid step divides with bn_divmod,
// multiplies with bn_mul and corrects the coefficient with bn_cmp, bn_sub and bn_add. Those two
// larger routines take zeroed heap scratch from allocWords, return it through freeWords, and
// report a failed allocation as false; the others write only to caller buffers.
int bn_words(const uint32_t* w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

int bn_wordsOfBytes(const uint8_t* be, size_t len) {
  while (len > 0 && *be == 0) {
    ++be;
    --len;
  }
  // Rounds up to whole words: 5 significant bytes need (5 + 3) / 4 = 2 words, and an all-zero
  // string needs 0.
  return static_cast<int>((len + 3) / 4);
}

void bn_fromBytes(uint32_t* w, int n, const uint8_t* be, size_t len) {
  std::memset(w, 0, sizeof(uint32_t) * static_cast<size_t>(n));
  for (size_t i = 0; i < len; ++i) {
    size_t bit = (len - 1 - i) * 8;  // position of this byte's lowest bit
    // Bytes beyond the n words are dropped. With len 5, byte 0 has bit = 32 and lands in the low
    // byte of w[1].
    if (bit / 32 < static_cast<size_t>(n)) w[bit / 32] |= static_cast<uint32_t>(be[i]) << (bit % 32);
  }
}

void bn_toBytes(uint8_t* out, size_t k, const uint32_t* w, int n) {
  for (size_t i = 0; i < k; ++i) {
    size_t bit = i * 8;  // out[k-1-i] holds bits [bit, bit+8)
    uint8_t b = 0;
    if (bit / 32 < static_cast<size_t>(n)) b = static_cast<uint8_t>(w[bit / 32] >> (bit % 32));
    out[k - 1 - i] = b;
  }
}

int bn_cmp(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

uint32_t bn_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t c = 0;
  for (int i = 0; i < n; ++i) {
    c += static_cast<uint64_t>(a[i]) + b[i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return static_cast<uint32_t>(c);
}

uint32_t bn_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint32_t>(t);
    // A negative difference wraps modulo 2^64 and sets bit 32: 0 - 1 stores 0xFFFFFFFF and borrows
    // 1.
    borrow = (t >> 32) & 1;
  }
  return static_cast<uint32_t>(borrow);
}

void bn_mul(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  std::memset(r, 0, sizeof(uint32_t) * static_cast<size_t>(na + nb));
  for (int i = 0; i < nb; ++i) {
    uint64_t c = 0;
    for (int j = 0; j < na; ++j) {
      // Cannot overflow: (2^32-1)^2 + 2 * (2^32-1) is exactly 2^64-1.
      c += static_cast<uint64_t>(a[j]) * b[i] + r[i + j];
      r[i + j] = static_cast<uint32_t>(c);
      c >>= 32;
    }
    // Earlier rows have not reached this word, so the carry is stored rather than added.
    r[i + na] = static_cast<uint32_t>(c);
  }
}

namespace {

uint32_t* allocWords(size_t n) {
  return static_cast<uint32_t*>(std::calloc(n == 0 ? 1 : n, sizeof(uint32_t)));
}

// n must be the count given to allocWords, since it sets how much is wiped.
void freeWords(uint32_t* p, size_t n) {
  if (p == nullptr) return;
  Kavu_wipe(p, n * sizeof(uint32_t));
  std::free(p);
}

}  // namespace

bool bn_divmod(uint32_t* q, uint32_t* rem, const uint32_t* a, int na, const uint32_t* m, int nm) {
  int n = bn_words(m, nm);
  int la = bn_words(a, na);
  // Cleared before a is read, so q must not overlap a or m; quotient words above the top digit
  // stay zero.
  if (q != nullptr) std::memset(q, 0, sizeof(uint32_t) * static_cast<size_t>(na));
  if (n == 0) return false;
  if (la < n) {  // rem may alias a
    std::memmove(rem, a, sizeof(uint32_t) * static_cast<size_t>(la));
    std::memset(rem + la, 0, sizeof(uint32_t) * static_cast<size_t>(nm - la));
    return true;
  }
  // The general path reads vn[n - 2], so a one-word divisor is handled here. r < m[0] keeps each
  // quotient digit within 32 bits.
  if (n == 1) {
    uint64_t r = 0;
    for (int i = la - 1; i >= 0; --i) {
      uint64_t cur = (r << 32) | a[i];
      if (q != nullptr) q[i] = static_cast<uint32_t>(cur / m[0]);
      r = cur % m[0];
    }
    std::memset(rem, 0, sizeof(uint32_t) * static_cast<size_t>(nm));
    rem[0] = static_cast<uint32_t>(r);
    return true;
  }
  const uint64_t b = 1ull << 32;
  uint32_t* vn = allocWords(static_cast<size_t>(n));
  uint32_t* un = allocWords(static_cast<size_t>(la) + 1);
  if (vn == nullptr || un == nullptr) {
    freeWords(vn, static_cast<size_t>(n));
    freeWords(un, static_cast<size_t>(la) + 1);
    return false;
  }
  // The top word is non-zero, so the count is defined. Shifting both operands by s leaves the
  // quotient unchanged and sets the divisor's top bit, which bounds the error of each estimated
  // digit; a top word of 1 gives s = 31.
  int s = __builtin_clz(m[n - 1]);
  for (int i = n - 1; i > 0; --i)
    vn[i] = (m[i] << s) | (s == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(m[i - 1]) >> (32 - s)));
  vn[0] = m[0] << s;
  un[la] = s == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(a[la - 1]) >> (32 - s));
  for (int i = la - 1; i > 0; --i)
    un[i] = (a[i] << s) | (s == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(a[i - 1]) >> (32 - s)));
  un[0] = a[0] << s;

  for (int j = la - n; j >= 0; --j) {
    uint64_t num = (static_cast<uint64_t>(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1];
    uint64_t rhat = num - qhat * vn[n - 1];
    // Lowers the estimate using the next divisor word. Once rhat reaches 2^32 the test can no
    // longer succeed and rhat << 32 would overflow, hence the break.
    while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= b) break;
    }
    int64_t k = 0, t = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i];
      t = static_cast<int64_t>(un[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
      un[i + j] = static_cast<uint32_t>(t);
      k = static_cast<int64_t>(p >> 32) - (t >> 32);
    }
    t = static_cast<int64_t>(un[j + n]) - k;
    un[j + n] = static_cast<uint32_t>(t);
    // The estimate was still one too large: add the divisor back once and let the carry cancel the
    // borrow in the top word.
    if (t < 0) {
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        c += static_cast<uint64_t>(un[i + j]) + vn[i];
        un[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      un[j + n] += static_cast<uint32_t>(c);
    }
    if (q != nullptr) q[j] = static_cast<uint32_t>(qhat);
  }
  // a was already copied into un, so rem may alias it. The remainder sits in un shifted left by s
  // and is shifted back here.
  std::memset(rem, 0, sizeof(uint32_t) * static_cast<size_t>(nm));
  for (int i = 0; i < n; ++i)
    rem[i] =
        (un[i] >> s) | (s == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(un[i + 1]) << (32 - s)));
  freeWords(vn, static_cast<size_t>(n));
  freeWords(un, static_cast<size_t>(la) + 1);
  return true;
}

bool bn_modinv(uint32_t* r, const uint32_t* a, const uint32_t* m, int n) {
  // Extended Euclid with the coefficient kept in [0, m): t0*a == r0 (mod m).
  size_t sz = static_cast<size_t>(n);
  uint32_t* buf = allocWords(sz * 9);
  if (buf == nullptr) return false;
  uint32_t *r0 = buf, *r1 = buf + sz, *r2 = buf + 2 * sz, *t0 = buf + 3 * sz, *t1 = buf + 4 * sz,
           *qt = buf + 5 * sz, *prod = buf + 6 * sz /* 2n */, *pm = buf + 8 * sz;
  bool ok = true;
  std::memcpy(r0, m, sz * 4);
  ok = bn_divmod(nullptr, r1, a, n, m, n);
  // t0 is zero from allocWords, so the invariant starts as 0*a == m and 1*a == r1 (mod m).
  t1[0] = 1;
  while (ok && bn_words(r1, n) != 0) {
    ok = bn_divmod(qt, r2, r0, n, r1, n);
    if (!ok) break;
    // Quotients are mostly one word: multiply only significant words, so a
    // step costs O(n) and the whole inverse O(n^2).
    int lq = bn_words(qt, n), lt = bn_words(t1, n);
    // bn_mul fills only lq + lt words, but the reduction below reads all 2n, so old high words
    // must go.
    std::memset(prod, 0, sz * 2 * 4);
    if (lq > 0 && lt > 0) bn_mul(prod, qt, lq, t1, lt);
    ok = bn_divmod(nullptr, pm, prod, 2 * n, m, n);
    if (!ok) break;
    // t2 = t0 - pm mod m, written into pm's place via qt as scratch.
    if (bn_cmp(t0, pm, n) >= 0) {
      bn_sub(qt, t0, pm, n);
    } else {
      // Here t0 < pm, so m - pm + t0 stays below m: with m = 7, t0 = 2, pm = 5 it gives 4.
      bn_sub(qt, m, pm, n);
      bn_add(qt, qt, t0, n);
    }
    std::memcpy(r0, r1, sz * 4);
    std::memcpy(r1, r2, sz * 4);
    std::memcpy(t0, t1, sz * 4);
    std::memcpy(t1, qt, sz * 4);
  }
  // r0 is now the gcd, and an inverse exists only if it is 1. For a = 3, m = 7 the loop ends with
  // r0 = 1, t0 = 5, and 3 * 5 = 15 == 1 (mod 7). On failure r is left untouched.
  if (ok) ok = bn_words(r0, n) == 1 && r0[0] == 1;
  if (ok) std::memcpy(r, t0, sz * 4);
  freeWords(buf, sz * 9);
  return ok;
}
