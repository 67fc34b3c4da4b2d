// RSA key material: classification of DER key material, import into key
// objects, key size. Thread-safety: each call works only on its arguments.
#ifndef KAVU_KEY_H
#define KAVU_KEY_H

#include <cstdint>

#include "kavu_asn1.h"
#include "kavu_obj.h"

// Classification codes of Kavu_key_decodeMaterial.
inline constexpr int32_t KAVU_MAT_RSA_PRIVATE = 0;     // PKCS #1 RSAPrivateKey or PKCS #8 RSA
inline constexpr int32_t KAVU_MAT_RSA_PUBLIC = 1;      // SubjectPublicKeyInfo, RSA
inline constexpr int32_t KAVU_MAT_DSA_PRIVATE = 0x10;  // PKCS #8 DSA:  p, q, g, x
inline constexpr int32_t KAVU_MAT_DSA_PUBLIC = 0x11;   // SPKI DSA:     p, q, g, y
inline constexpr int32_t KAVU_MAT_DSA_PARAMS = 0x12;   // DSA parameters with identifier: p, q, g
inline constexpr int32_t KAVU_MAT_DH_PRIVATE = 0x20;   // PKCS #8 DH:   p, g, x
inline constexpr int32_t KAVU_MAT_DH_PUBLIC = 0x21;    // SPKI DH:      p, g, y
inline constexpr int32_t KAVU_MAT_DH_PARAMS = 0x22;    // DH parameters with identifier: p, g

inline constexpr int KAVU_MAT_ITEMS = 8;

// Classifies DER key material. `items` must have room for 8 entries; each
// receives the content of one INTEGER as encoded (RSA private: n, e, d, p,
// q, dP, dQ, qInv; RSA public: n, e), null and 0 when unused. The whole
// input must be one element of one form. A negative `length` takes the
// length from the outermost header. Returns a KAVU_MAT_* code,
// KAVU_ERR_MATERIAL when no form matches (also for null der or items).
int32_t Kavu_key_decodeMaterial(const uint8_t* der, int32_t length, Kavu_item* items);

// Import kinds.
inline constexpr int32_t KAVU_IMPORT_RSA_PKCS1 = 1;  // bare PKCS #1 RSAPrivateKey -> type 9
inline constexpr int32_t KAVU_IMPORT_PKCS8 = 2;      // PKCS #8 PrivateKeyInfo      -> type 9
inline constexpr int32_t KAVU_IMPORT_SPKI = 3;       // SubjectPublicKeyInfo        -> type 8

// Imports DER key material of `kind` into *key (made as Kavu_new does, on
// `context`). Returns 0, or: KAVU_ERR_ARG (null key/der, context not a
// software context, unknown kind), KAVU_ERR_DER (not of the kind's form),
// KAVU_ERR_VERSION (version not 0), KAVU_ERR_ALGORITHM (identifier other
// than rsaEncryption), KAVU_ERR_MATERIAL (a component longer than its
// place; a zero or even modulus or prime that the arithmetic cannot use;
// nothing to complete a key from), KAVU_ERR_NOMEM. A failure before
// allocation leaves *key as it was; a failure after it releases the key
// (*key null). An RSAPrivateKey whose modulus is 0 is completed from its
// primes. Montgomery parameters are computed here, once.
int32_t Kavu_importKey(void** key, void* context, int32_t kind, const uint8_t* der, int32_t length);

// For an RSA key: the modulus size k in bytes; for an AES key: its block
// length (first word of its body). KAVU_ERR_TYPE for anything else.
int32_t Kavu_getSize(const void* key);

#endif  // KAVU_KEY_H
