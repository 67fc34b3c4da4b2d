// RSA private- and public-key operations (raw, PKCS #1 v1.5 and OAEP
// padding). Keys are only read; scratch holding secrets is wiped.
#include <cstdlib>
#include <cstring>

#include "bn.h"
#include "internal.h"
#include "kavu_rsa.h"

namespace {

bool validFlags(int32_t f) { return f == KAVU_RSA_RAW || f == KAVU_RSA_PKCS1 || f == KAVU_RSA_OAEP; }

// x[0..nlen) = value of in[0..k) reduced modulo n.
bool loadReduced(uint32_t* x, const RsaView& v, const uint8_t* in) {
  int need = bn_wordsOfBytes(in, static_cast<size_t>(v.k));
  int wlen = need > v.nlen ? need : v.nlen;
  WipedWords t;
  if (!t.alloc(static_cast<size_t>(wlen))) return false;
  bn_fromBytes(t.w, wlen, in, static_cast<size_t>(v.k));
  if (wlen == v.nlen && bn_cmp(t.w, v.n, v.nlen) < 0) {
    std::memcpy(x, t.w, sizeof(uint32_t) * static_cast<size_t>(v.nlen));
    return true;
  }
  return bn_divmod(nullptr, x, t.w, wlen, v.n, v.nlen);
}

// out[0..k) = in^e mod n.
int32_t rsaPublic(const RsaView& v, const uint8_t* in, uint8_t* out) {
  WipedWords x;
  if (!x.alloc(static_cast<size_t>(v.nlen)) || !loadReduced(x.w, v, in)) return KAVU_ERR_NOMEM;
  if (!bn_modexp(x.w, x.w, v.e, v.elen, v.n, *v.nN0, v.nRR, v.nlen)) return KAVU_ERR_NOMEM;
  bn_toBytes(out, static_cast<size_t>(v.k), x.w, v.nlen);
  return v.k;
}

// out[0..k) = in^d mod n, by the Chinese remainder theorem when the key
// holds its primes.
int32_t rsaPrivate(const RsaView& v, const uint8_t* in, uint8_t* out) {
  size_t nl = static_cast<size_t>(v.nlen), pl = static_cast<size_t>(v.plen);
  WipedWords x;
  if (!x.alloc(nl) || !loadReduced(x.w, v, in)) return KAVU_ERR_NOMEM;
  if (v.plen == 0) {
    if (!bn_modexp(x.w, x.w, v.d, v.nlen, v.n, *v.nN0, v.nRR, v.nlen)) return KAVU_ERR_NOMEM;
    bn_toBytes(out, static_cast<size_t>(v.k), x.w, v.nlen);
    return v.k;
  }
  // m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv (m1 - m2) mod p, m = m2 + q h.
  WipedWords s;
  if (!s.alloc(5 * pl + 2 * pl + 1 + nl)) return KAVU_ERR_NOMEM;
  uint32_t *m1 = s.w, *m2 = m1 + pl, *m2p = m2 + pl, *h = m2p + pl, *t = h + pl, *qh = t + pl /* 2pl+1 */,
           *m = qh + 2 * pl + 1 /* nl */;
  if (!bn_divmod(nullptr, m1, x.w, v.nlen, v.p, v.plen) || !bn_divmod(nullptr, m2, x.w, v.nlen, v.q, v.plen))
    return KAVU_ERR_NOMEM;
  if (!bn_modexp(m1, m1, v.dP, v.plen, v.p, *v.pN0, v.pRR, v.plen) ||
      !bn_modexp(m2, m2, v.dQ, v.plen, v.q, *v.qN0, v.qRR, v.plen))
    return KAVU_ERR_NOMEM;
  if (!bn_divmod(nullptr, m2p, m2, v.plen, v.p, v.plen)) return KAVU_ERR_NOMEM;
  uint32_t borrow = bn_sub(h, m1, m2p, v.plen);
  if (borrow) bn_add(h, h, v.p, v.plen);
  // h * qInv mod p through two Montgomery steps: (h qInv R^-1) R^2 R^-1.
  bn_montgomeryMult(t, h, v.qInv, v.p, *v.pN0, v.plen);
  bn_montgomeryMult(h, t, v.pRR, v.p, *v.pN0, v.plen);
  bn_mul(qh, v.q, v.plen, h, v.plen);
  // The carry out of the low plen words runs up through the high words.
  uint32_t c = bn_add(qh, qh, m2, v.plen);
  qh[2 * pl] = 0;
  for (size_t i = pl; i < 2 * pl + 1 && c != 0; ++i) {
    uint64_t sum = static_cast<uint64_t>(qh[i]) + c;
    qh[i] = static_cast<uint32_t>(sum);
    c = static_cast<uint32_t>(sum >> 32);
  }
  // For a consistent key m < n; reduce anyway so an inconsistent key cannot
  // produce more than k bytes.
  if (!bn_divmod(nullptr, m, qh, static_cast<int>(2 * pl + 1), v.n, v.nlen)) return KAVU_ERR_NOMEM;
  bn_toBytes(out, static_cast<size_t>(v.k), m, v.nlen);
  return v.k;
}

const uint8_t kSha1Empty[SHA1_LEN] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                      0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

// PKCS #1 v1.5 type 2: 00 02 PS(>= 8 non-zero) 00 M. Returns |M| or 0.
int32_t unpadPkcs1(uint8_t* out, int32_t k) {
  if (k < 11 || out[0] != 0x00 || out[1] != 0x02) return 0;
  int32_t i = 2;
  while (i < k && out[i] != 0) ++i;
  if (i == k || i - 2 < 8) return 0;
  int32_t mlen = k - i - 1;
  std::memmove(out, out + i + 1, static_cast<size_t>(mlen));
  return mlen;
}

// OAEP (SHA-1, MGF1-SHA-1, empty label). Returns |M| or KAVU_ERR_MATERIAL.
int32_t unpadOaep(uint8_t* out, int32_t k) {
  const int32_t h = static_cast<int32_t>(SHA1_LEN);
  if (k < 2 * h + 2 || out[0] != 0x00) return KAVU_ERR_MATERIAL;
  uint8_t* seed = out + 1;
  uint8_t* db = out + 1 + h;
  size_t dblen = static_cast<size_t>(k - h - 1);
  mgf1_xor(seed, SHA1_LEN, db, dblen);
  mgf1_xor(db, dblen, seed, SHA1_LEN);
  if (std::memcmp(db, kSha1Empty, SHA1_LEN) != 0) return KAVU_ERR_MATERIAL;
  size_t i = SHA1_LEN;
  while (i < dblen && db[i] == 0) ++i;
  if (i == dblen || db[i] != 0x01) return KAVU_ERR_MATERIAL;
  ++i;
  int32_t mlen = static_cast<int32_t>(dblen - i);
  std::memmove(out, db + i, static_cast<size_t>(mlen));
  return mlen;
}

// Random bytes from the key's context; none is 0 when nonZero.
int32_t randomBytes(const void* key, uint8_t* out, size_t len, bool nonZero) {
  void* rng = Kavu_swContextRng(Kavu_contextOf(key));
  if (rng == nullptr) return KAVU_ERR_TYPE;
  int32_t rc = Kavu_rng(rng, out, static_cast<int32_t>(len));
  if (rc != KAVU_OK || !nonZero) return rc;
  for (size_t i = 0; i < len; ++i) {
    while (out[i] == 0) {
      rc = Kavu_rng(rng, out + i, 1);
      if (rc != KAVU_OK) return rc;
    }
  }
  return KAVU_OK;
}

}  // namespace

int32_t Kavu_rsaDecrypt(const void* key, int32_t flags, int32_t reserved, const uint8_t* in, int32_t inlen,
                        uint8_t* out) {
  (void)reserved;
  if (Kavu_typeOf(key) != KAVU_T_RSAPRIV) return KAVU_ERR_TYPE;
  RsaView v = rsa_view(key);
  if (out == nullptr) return v.k;
  if (inlen != v.k) return KAVU_ERR_LENGTH;
  if (!validFlags(flags) || in == nullptr) return KAVU_ERR_ARG;
  int32_t rc = rsaPrivate(v, in, out);
  if (rc < 0) return rc;
  if (flags == KAVU_RSA_PKCS1) return unpadPkcs1(out, v.k);
  if (flags == KAVU_RSA_OAEP) return unpadOaep(out, v.k);
  return v.k;
}

int32_t Kavu_rsaEncrypt(const void* key, int32_t flags, int32_t reserved, const uint8_t* in, int32_t inlen,
                        uint8_t* out) {
  (void)reserved;
  uint32_t t = Kavu_typeOf(key);
  if (t != KAVU_T_RSAPUB && t != KAVU_T_RSAPRIV) return KAVU_ERR_TYPE;
  RsaView v = rsa_view(key);
  if (out == nullptr) return v.k;
  if (!validFlags(flags)) return KAVU_ERR_ARG;
  if (inlen < 0 || inlen > v.k) return KAVU_ERR_LENGTH;
  if (in == nullptr && inlen > 0) return KAVU_ERR_ARG;
  size_t k = static_cast<size_t>(v.k), ml = static_cast<size_t>(inlen);
  if (flags == KAVU_RSA_RAW) {
    std::memmove(out + (k - ml), in, ml);
    std::memset(out, 0, k - ml);
  } else if (flags == KAVU_RSA_PKCS1) {
    if (inlen > v.k - 12) return KAVU_ERR_LENGTH;
    out[0] = 0x00;
    out[1] = 0x02;
    int32_t rc = randomBytes(key, out + 2, k - ml - 3, true);
    if (rc != KAVU_OK) return rc;
    out[k - ml - 1] = 0x00;
    std::memcpy(out + (k - ml), in, ml);
  } else {
    if (inlen + 42 > v.k) return KAVU_ERR_TOOLONG;
    // EM = 00 || seed ^ MGF(maskedDB) || DB ^ MGF(seed), DB = lHash || 0.. || 01 || M
    uint8_t* seed = out + 1;
    uint8_t* db = out + 1 + SHA1_LEN;
    size_t dblen = k - SHA1_LEN - 1;
    int32_t rc = randomBytes(key, seed, SHA1_LEN, false);
    if (rc != KAVU_OK) return rc;
    out[0] = 0x00;
    std::memcpy(db, kSha1Empty, SHA1_LEN);
    std::memset(db + SHA1_LEN, 0, dblen - SHA1_LEN - ml - 1);
    db[dblen - ml - 1] = 0x01;
    std::memcpy(db + (dblen - ml), in, ml);
    mgf1_xor(db, dblen, seed, SHA1_LEN);
    mgf1_xor(seed, SHA1_LEN, db, dblen);
  }
  return rsaPublic(v, out, out);
}
