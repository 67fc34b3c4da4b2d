// Private to kavu: wiped scratch words, the layout of RSA key bodies, SHA-1
// and MGF1.
// Thread-safety: plain functions over caller-owned memory.
#ifndef KAVU_INTERNAL_H
#define KAVU_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kavu_obj.h"

// Zeroed heap words that may hold key material; wiped before they are freed.
// One owner: neither copied nor moved, so the words are wiped and freed once.
struct WipedWords {
  uint32_t* w = nullptr;
  size_t n = 0;
  WipedWords() = default;
  WipedWords(const WipedWords&) = delete;
  WipedWords& operator=(const WipedWords&) = delete;
  // Allocates max(count, 1) zeroed words; false when memory runs out.
  bool alloc(size_t count) {
    n = count == 0 ? 1 : count;
    w = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    return w != nullptr;
  }
  ~WipedWords() {
    if (w != nullptr) {
      Kavu_wipe(w, n * sizeof(uint32_t));
      std::free(w);
    }
  }
};

// Pointers into an RSA key body (type 8 or 9). Body words, in order:
//   k, nlen, elen, n[nlen], e[elen]
//   type 9 only: d[nlen], plen, p, q, dP, dQ, qInv [plen each],
//                pN0, pRR[plen], qN0, qRR[plen]
//   both: nN0, nRR[nlen]   (Montgomery parameters of n)
struct RsaView {
  int32_t k, nlen, elen, plen;
  uint32_t *n, *e, *d, *p, *q, *dP, *dQ, *qInv;
  uint32_t *pN0, *pRR, *qN0, *qRR, *nN0, *nRR;
};

// Body size in bytes of an RSA key of the given shape.
size_t rsa_bodySize(bool priv, int32_t nlen, int32_t elen, int32_t plen);

// Writes the lengths into a fresh body and returns the view of it.
RsaView rsa_layout(void* body, bool priv, int32_t k, int32_t nlen, int32_t elen, int32_t plen);

// View of an existing key body. REQUIRES: key of type 8 or 9.
RsaView rsa_view(const void* key);

inline constexpr size_t SHA1_LEN = 20;

// out = SHA-1 of data[0..len).
void sha1(const uint8_t* data, size_t len, uint8_t out[SHA1_LEN]);

// out[0..outlen) ^= MGF1-SHA-1(seed[0..seedlen)).
void mgf1_xor(uint8_t* out, size_t outlen, const uint8_t* seed, size_t seedlen);

#endif  // KAVU_INTERNAL_H

// ---- RSA key construction (rsa_build.cc) ---------------------------------
struct Kavu_item;

// Makes an RSA public key (type 8) in *key on ctx from big-endian n and e.
// Returns 0, KAVU_ERR_MATERIAL (zero or even modulus, component beyond
// BN_MAXWORDS; *key released), KAVU_ERR_NOMEM (*key released).
int32_t rsa_buildPublic(void** key, void* ctx, const Kavu_item* n, const Kavu_item* e);

// Makes an RSA private key (type 9) from c[0..8) = n, e, d, p, q, dP, dQ,
// qInv (big-endian contents), completing it from p and q when n is 0.
// Returns 0, KAVU_ERR_MATERIAL (a component longer than its place, unusable
// modulus or primes, nothing to complete from; *key released), KAVU_ERR_NOMEM.
int32_t rsa_buildPrivate(void** key, void* ctx, const Kavu_item* c);
