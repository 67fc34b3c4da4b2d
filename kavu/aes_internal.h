// AES internals shared by the key call, the portable cipher and the AES-NI
// cipher: the combined tables and the block routines over a prepared schedule.
// Thread-safety: the tables are read-only; the routines touch only their
// arguments.
#ifndef KAVU_AES_INTERNAL_H
#define KAVU_AES_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavu_aes {

// Round-key words hold one state column each, byte 0 of the column in the
// low 8 bits, so that on a little-endian host the schedule's memory is the
// FIPS 197 byte order that the AES-NI instructions expect.
struct Schedule {
  int32_t blocklen;  // bytes: 16
  int32_t words;     // round-key words per direction: (rounds + 1) * 4
  uint32_t enc[120];
  uint32_t dec[120];  // equivalent inverse cipher, in order of use
  uint32_t zero[2];
};

// Te0..Te3: S-box combined with MixColumns; Td0..Td3: inverse S-box combined
// with InvMixColumns; Sbox and InvSbox for the last round.
using Table = std::array<uint32_t, 256>;
extern const std::array<Table, 4> Te;
extern const std::array<Table, 4> Td;
extern const std::array<uint8_t, 256> Sbox;
extern const std::array<uint8_t, 256> InvSbox;

// Fills enc and dec from a key of 16, 24 or 32 bytes (caller checked).
void expandKey(Schedule* s, const uint8_t* key, int keylen);

// Portable path over 16-byte blocks. len is a multiple of 16; out may equal
// in. iv null selects ECB; otherwise CBC with iv updated to the last
// ciphertext block. out null computes nothing but the iv.
void portableCrypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

// True when s was expanded from exactly keylen (16, 24 or 32) bytes keybytes.
bool scheduleMatches(const Schedule* s, const uint8_t* keybytes, int32_t keylen);

// True when the processor has the AES instructions (and SSE2).
bool niAvailable();
// True when the processor also has VAES, AVX2 and 256-bit register state.
bool vaesAvailable();
// AES-NI path with the same contract as portableCrypt; with `wide` the
// parallel modes (ECB, CBC decryption) take 16 blocks at a time in 256-bit
// registers. REQUIRES niAvailable(); vaesAvailable() when wide.
void niCrypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len,
             bool wide);

}  // namespace kavu_aes

#endif  // KAVU_AES_INTERNAL_H
