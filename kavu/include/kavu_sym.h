// AES and DES block ciphers: key objects and ECB/CBC operations.
// Thread-safety: keys are only read by the cipher calls; one key may serve
// several threads, each with its own iv. The calls keep no global state.
#ifndef KAVU_SYM_H
#define KAVU_SYM_H

#include <cstdint>

// Directions of Kavu_aes and Kavu_des: 0 encrypts, any other value decrypts.
inline constexpr int32_t KAVU_ENCRYPT = 0;
inline constexpr int32_t KAVU_DECRYPT = 1;

// Makes an AES key object (type 0x38) in *key, made or reused as Kavu_new
// does, on `context`. REQUIRES of the arguments, else KAVU_ERR_ARG
// (0x80000003): key and keybytes not null, flags 0, keylen 16, 24 or 32,
// blocklen 16 (block lengths 24 and 32 of Rijndael are refused). Returns 0;
// KAVU_ERR_NOMEM when memory runs out (then *key is null). The object holds
// the encryption schedule and the equivalent-inverse decryption schedule;
// release it with Kavu_dispose (which wipes it).
int32_t Kavu_aesKey(void** key, void* context, int32_t flags, const uint8_t* keybytes, int32_t keylen,
                    int32_t blocklen);

// AES over len bytes (a multiple of the block length). direction 0
// encrypts, any other value decrypts. iv null selects ECB; otherwise CBC
// with iv holding one block, which on return holds the last ciphertext
// block so that a following call continues the chain. out may equal in (no
// other overlap); with out null nothing is written but iv is still brought
// forward. Returns the block length (16); KAVU_ERR_ARG when key is not an
// AES key, len is negative or not a multiple of the block, or in is null
// with len > 0. len 0 writes nothing. Uses the processor's AES instructions
// when it has them; the results are the same.
int32_t Kavu_aes(const void* key, int32_t direction, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t len);

// Implementations of Kavu_aes, for tests and benchmarks that must reach
// each one. Kavu_aesWith(KAVU_AES_AUTO, ...) is Kavu_aes.
inline constexpr int32_t KAVU_AES_AUTO = 0;      // VAES, else AES-NI when present, else portable
inline constexpr int32_t KAVU_AES_PORTABLE = 1;  // table-driven path
inline constexpr int32_t KAVU_AES_NI = 2;        // processor instructions, 128-bit registers
inline constexpr int32_t KAVU_AES_VAES = 3;      // as KAVU_AES_NI, ECB and CBC decryption 2 blocks per step
// True when the processor offers the AES instructions.
bool Kavu_aesHaveNI();
// True when it also offers VAES with AVX2 (and the system saves ymm state).
bool Kavu_aesHaveVaes();
// Kavu_aes through the named implementation; KAVU_ERR_ARG for an unknown
// one or KAVU_AES_NI / KAVU_AES_VAES on a processor without it.
int32_t Kavu_aesWith(int32_t impl, const void* key, int32_t direction, uint8_t* iv, const uint8_t* in,
                     uint8_t* out, int32_t len);

// Makes a DES key object (type 0x36) in *key, as Kavu_new does, on
// `context`. keylen 8 gives single DES, 16 two-key triple DES (K1, K2, K1),
// 24 three-key triple DES (K1, K2, K3); parity bits are ignored and flags
// are not examined. KAVU_ERR_ARG for a null key or keybytes or another
// length; KAVU_ERR_NOMEM when memory runs out (then *key is null).
int32_t Kavu_desKey(void** key, void* context, int32_t flags, const uint8_t* keybytes, int32_t keylen);

// DES or triple DES (encrypt: E(K1) D(K2) E(K3); decrypt: D(K3) E(K2)
// D(K1)) over len bytes, a multiple of 8. direction, iv, ECB/CBC, out null
// and in-place use as for Kavu_aes, with an 8-byte block. Returns 8;
// KAVU_ERR_ARG when key is not a DES key, len is negative or not a multiple
// of 8, or in is null with len > 0.
int32_t Kavu_des(const void* key, int32_t direction, uint8_t* iv, const uint8_t* in, uint8_t* out,
                 int32_t len);

// True when key is an AES or DES key object that Kavu_aesKey or Kavu_desKey
// made from exactly these keylen bytes (for DES, bytes that differ only in
// their parity bits make the same key). False for any other object, length
// or bytes, and for null arguments. Lets a holder of a prepared key tell
// whether the key bytes changed since; compares in time independent of where
// the bytes differ.
bool Kavu_symKeyMatches(const void* key, const uint8_t* keybytes, int32_t keylen);

#endif  // KAVU_SYM_H
