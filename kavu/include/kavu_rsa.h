// RSA private- and public-key operations with optional padding.
// Thread-safety: keys are only read; one key may serve several threads.
#ifndef KAVU_RSA_H
#define KAVU_RSA_H

#include <cstdint>

#include "kavu_obj.h"

// Padding flags.
inline constexpr int32_t KAVU_RSA_RAW = 0;       // no padding
inline constexpr int32_t KAVU_RSA_PKCS1 = 0x20;  // PKCS #1 v1.5 encryption padding (block type 2)
inline constexpr int32_t KAVU_RSA_OAEP = 0x60;   // OAEP, SHA-1, MGF1-SHA-1, empty label

// Private-key operation on `in` (inlen must equal k) with the key of type 9.
// out null -> returns k (the room the caller provides). Otherwise out
// receives the k-byte result and then: flags 0 -> returns k; 0x20 -> the
// message is moved to the start of out and its length returned, 0 when the
// block does not decode; 0x60 -> the message moved to the start of out and
// its length returned, KAVU_ERR_MATERIAL when the block does not decode.
// Errors: KAVU_ERR_TYPE (not a private key), KAVU_ERR_LENGTH (inlen != k),
// KAVU_ERR_ARG (other flags, null in), KAVU_ERR_NOMEM. `reserved` unused (0).
// REQUIRES: out has room for k bytes. An input not below n is taken mod n.
int32_t Kavu_rsaDecrypt(const void* key, int32_t flags, int32_t reserved, const uint8_t* in, int32_t inlen,
                        uint8_t* out);

// Public-key operation with the key of type 8 or 9 (modulus and public
// exponent). out null -> returns k. Pads `in` (inlen <= k; 0x20: <= k - 12;
// 0x60: inlen + 42 <= k) into out, then applies c = m^e mod n in place and
// returns k. Errors: KAVU_ERR_TYPE (not an RSA key, or a padded mode with a
// key whose context is not a software context), KAVU_ERR_ARG (flags, null
// in with inlen > 0), KAVU_ERR_LENGTH, KAVU_ERR_TOOLONG, the generator's
// error (KAVU_ERR_NORANDOM on an unseeded context), KAVU_ERR_NOMEM.
// REQUIRES: out has room for k bytes and does not overlap in.
int32_t Kavu_rsaEncrypt(const void* key, int32_t flags, int32_t reserved, const uint8_t* in, int32_t inlen,
                        uint8_t* out);

#endif  // KAVU_RSA_H
