// Construction of RSA key objects from their big-endian components: size
// checks, completion from the primes, Montgomery parameters computed once.
// Every temporary that may hold key material is wiped before it is freed.
#include <cstdlib>
#include <cstring>

#include "bn.h"
#include "internal.h"
#include "kavu_key.h"

namespace {

// Length of the modulus in whole bytes, from the position of its top set bit. The top word n[nlen
// - 1] must be non-zero, since __builtin_clz is undefined for 0. Example: 65537 * 65537 has nlen 2
// and top word 1, giving 64 - 31 = 33 bits and so 5 bytes.
int32_t modulusBytes(const uint32_t* n, int nlen) {
  if (nlen == 0) return 0;
  int bits = 32 * nlen - __builtin_clz(n[nlen - 1]);
  return (bits + 7) / 8;
}

// The order of the tests matters: w > 0 comes first so that m[0] is not read from an empty number.
// The last test turns down the value 1, which is odd but useless as a modulus.
bool usableOdd(const uint32_t* m, int len) {
  int w = bn_words(m, len);
  return w > 0 && (m[0] & 1) != 0 && (w > 1 || m[0] > 1);
}

// Drops the caller's reference and leaves the handle null, so a rejected build does not leave a
// partly filled key behind. key itself must not be null.
int32_t fail(void** key, int32_t rc) {
  Kavu_dispose(key);
  *key = nullptr;
  return rc;
}

}  // namespace

int32_t rsa_buildPublic(void** key, void* ctx, const Kavu_item* n, const Kavu_item* e) {
  int nW = bn_wordsOfBytes(n->data, static_cast<size_t>(n->len));
  int eW = bn_wordsOfBytes(e->data, static_cast<size_t>(e->len));
  if (nW > BN_MAXWORDS || eW > BN_MAXWORDS) return fail(key, KAVU_ERR_MATERIAL);
  WipedWords tn;
  if (!tn.alloc(static_cast<size_t>(nW))) return KAVU_ERR_NOMEM;
  bn_fromBytes(tn.w, nW, n->data, static_cast<size_t>(n->len));
  // Montgomery arithmetic needs an odd modulus above 1.
  if (!usableOdd(tn.w, nW)) return fail(key, KAVU_ERR_MATERIAL);
  // This may reuse or free the object already in *key. n was parsed beforehand, but the bytes of e
  // are read afterwards, so they must not lie inside the key being replaced.
  void* body = Kavu_new(key, ctx, KAVU_T_RSAPUB, static_cast<uint32_t>(rsa_bodySize(false, nW, eW, 0)));
  if (body == nullptr) return KAVU_ERR_NOMEM;
  RsaView v = rsa_layout(body, false, modulusBytes(tn.w, nW), nW, eW, 0);
  std::memcpy(v.n, tn.w, sizeof(uint32_t) * static_cast<size_t>(nW));
  bn_fromBytes(v.e, eW, e->data, static_cast<size_t>(e->len));
  *v.nN0 = bn_montN0(v.n[0]);
  if (!bn_montRR(v.nRR, v.n, nW)) return fail(key, KAVU_ERR_NOMEM);
  return KAVU_OK;
}

// Expects eight items in the order of the enum below. An item without significant words counts as
// absent: without n the key is completed from p and q, and without p it is built with plen 0,
// which makes rsaPrivate use d directly.
int32_t rsa_buildPrivate(void** key, void* ctx, const Kavu_item* c) {
  enum { N, E, D, P, Q, DP, DQ, QINV };
  int w[8];
  for (int i = 0; i < 8; ++i) w[i] = bn_wordsOfBytes(c[i].data, static_cast<size_t>(c[i].len));
  for (int i = 0; i < 8; ++i)
    if (w[i] > BN_MAXWORDS) return fail(key, KAVU_ERR_MATERIAL);
  // With no p this is 0, so the following check also rejects a non-zero q, dP, dQ or qInv supplied
  // without it.
  int plen = w[P];
  // q, dP, dQ and qInv live in places of the prime length.
  if (w[Q] > plen || w[DP] > plen || w[DQ] > plen || w[QINV] > plen) return fail(key, KAVU_ERR_MATERIAL);

  WipedWords p, q, dp, dq, qinv;
  size_t ps = static_cast<size_t>(plen);
  if (!p.alloc(ps) || !q.alloc(ps) || !dp.alloc(ps) || !dq.alloc(ps) || !qinv.alloc(ps))
    return KAVU_ERR_NOMEM;
  bn_fromBytes(p.w, plen, c[P].data, static_cast<size_t>(c[P].len));
  bn_fromBytes(q.w, plen, c[Q].data, static_cast<size_t>(c[Q].len));
  bn_fromBytes(dp.w, plen, c[DP].data, static_cast<size_t>(c[DP].len));
  bn_fromBytes(dq.w, plen, c[DQ].data, static_cast<size_t>(c[DQ].len));
  bn_fromBytes(qinv.w, plen, c[QINV].data, static_cast<size_t>(c[QINV].len));
  // The CRT path reduces modulo p and q with Montgomery arithmetic.
  if (plen > 0 && (!usableOdd(p.w, plen) || !usableOdd(q.w, plen))) return fail(key, KAVU_ERR_MATERIAL);

  int nlen = w[N];
  WipedWords n, d;
  if (nlen == 0) {
    // Completion from the primes: n = p q, d = e^-1 mod (p-1)(q-1), ...
    if (plen == 0) return fail(key, KAVU_ERR_MATERIAL);
    // A small completion: p = 11, q = 17, e = 3 give n = 187, phi = 10 * 16 = 160 and d = 107,
    // because 3 * 107 = 321 = 2 * 160 + 1. Then dP = 107 mod 10 = 7, dQ = 107 mod 16 = 11 and qInv
    // = 2, because 17 * 2 = 34 = 3 * 11 + 1.
    size_t two = 2 * ps;
    WipedWords pm1, qm1, phi, e;
    if (!n.alloc(two) || !d.alloc(two) || !pm1.alloc(ps) || !qm1.alloc(ps) || !phi.alloc(two) ||
        !e.alloc(static_cast<size_t>(w[E])))
      return KAVU_ERR_NOMEM;
    bn_mul(n.w, p.w, plen, q.w, plen);
    // The product can need fewer words than its buffer: 11 * 17 = 187 fills one of two.
    // modulusBytes relies on this trimmed length.
    nlen = bn_words(n.w, 2 * plen);
    if (nlen > BN_MAXWORDS) return fail(key, KAVU_ERR_MATERIAL);
    std::memcpy(pm1.w, p.w, ps * 4);
    std::memcpy(qm1.w, q.w, ps * 4);
    pm1.w[0] -= 1;  // p and q are odd: no borrow
    qm1.w[0] -= 1;
    bn_mul(phi.w, pm1.w, plen, qm1.w, plen);
    if (w[D] > 2 * plen) return fail(key, KAVU_ERR_MATERIAL);
    bn_fromBytes(d.w, 2 * plen, c[D].data, static_cast<size_t>(c[D].len));
    // d is derived only when none was supplied. e is first reduced modulo phi; the inverse exists
    // only if e shares no factor with phi. phi is even, so bn_modinv has to work for an even
    // modulus here.
    if (bn_words(d.w, 2 * plen) == 0) {
      WipedWords er;
      if (!er.alloc(two)) return KAVU_ERR_NOMEM;
      bn_fromBytes(e.w, w[E], c[E].data, static_cast<size_t>(c[E].len));
      if (w[E] == 0 || !bn_divmod(nullptr, er.w, e.w, w[E], phi.w, 2 * plen) ||
          !bn_modinv(d.w, er.w, phi.w, 2 * plen))
        return fail(key, KAVU_ERR_MATERIAL);
    }
    // Needs d settled above. The divisors p - 1 and q - 1 are at least 2, because usableOdd has
    // turned down 0, 1 and even primes.
    if (bn_words(dp.w, plen) == 0 && !bn_divmod(nullptr, dp.w, d.w, 2 * plen, pm1.w, plen))
      return KAVU_ERR_NOMEM;
    if (bn_words(dq.w, plen) == 0 && !bn_divmod(nullptr, dq.w, d.w, 2 * plen, qm1.w, plen))
      return KAVU_ERR_NOMEM;
    if (bn_words(qinv.w, plen) == 0) {
      WipedWords qr;
      if (!qr.alloc(ps)) return KAVU_ERR_NOMEM;
      // q may be larger than p, so it is reduced before the inversion. Equal primes leave 0, which
      // has no inverse.
      if (!bn_divmod(nullptr, qr.w, q.w, plen, p.w, plen) || !bn_modinv(qinv.w, qr.w, p.w, plen))
        return fail(key, KAVU_ERR_MATERIAL);
    }
    // A supplied d may occupy up to 2 * plen words while n has fewer. The body holds just nlen
    // words of d, and the copy below would cut off the rest.
    if (bn_words(d.w, 2 * plen) > nlen) return fail(key, KAVU_ERR_MATERIAL);
  } else {
    // d lives in a place of the modulus length.
    if (w[D] > nlen) return fail(key, KAVU_ERR_MATERIAL);
    if (!n.alloc(static_cast<size_t>(nlen)) || !d.alloc(static_cast<size_t>(nlen))) return KAVU_ERR_NOMEM;
    bn_fromBytes(n.w, nlen, c[N].data, static_cast<size_t>(c[N].len));
    bn_fromBytes(d.w, nlen, c[D].data, static_cast<size_t>(c[D].len));
  }
  if (!usableOdd(n.w, nlen)) return fail(key, KAVU_ERR_MATERIAL);

  int eW = w[E];
  // Allocated only once all sizes are final, since the body size depends on nlen, eW and plen.
  void* body = Kavu_new(key, ctx, KAVU_T_RSAPRIV, static_cast<uint32_t>(rsa_bodySize(true, nlen, eW, plen)));
  if (body == nullptr) return KAVU_ERR_NOMEM;
  RsaView v = rsa_layout(body, true, modulusBytes(n.w, nlen), nlen, eW, plen);
  size_t nb = sizeof(uint32_t) * static_cast<size_t>(nlen), pb = sizeof(uint32_t) * ps;
  std::memcpy(v.n, n.w, nb);
  bn_fromBytes(v.e, eW, c[E].data, static_cast<size_t>(c[E].len));
  std::memcpy(v.d, d.w, nb);
  // The CRT fields have places in the body only when plen is non-zero.
  if (plen > 0) {
    std::memcpy(v.p, p.w, pb);
    std::memcpy(v.q, q.w, pb);
    std::memcpy(v.dP, dp.w, pb);
    std::memcpy(v.dQ, dq.w, pb);
    // The recombination multiplies by qInv modulo p: keep it below p.
    if (bn_cmp(qinv.w, p.w, plen) >= 0 && !bn_divmod(nullptr, qinv.w, qinv.w, plen, p.w, plen))
      return fail(key, KAVU_ERR_NOMEM);
    std::memcpy(v.qInv, qinv.w, pb);
    *v.pN0 = bn_montN0(v.p[0]);
    *v.qN0 = bn_montN0(v.q[0]);
    if (!bn_montRR(v.pRR, v.p, plen) || !bn_montRR(v.qRR, v.q, plen)) return fail(key, KAVU_ERR_NOMEM);
  }
  *v.nN0 = bn_montN0(v.n[0]);
  if (!bn_montRR(v.nRR, v.n, nlen)) return fail(key, KAVU_ERR_NOMEM);
  return KAVU_OK;
}
