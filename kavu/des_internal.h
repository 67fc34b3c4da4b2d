// DES internals shared by the key call and the cipher: the combined
// S-box-and-permutation tables and the single-DES key schedule.
// Thread-safety: the tables are read-only; the routines touch only their
// arguments.
#ifndef KAVU_DES_INTERNAL_H
#define KAVU_DES_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavu_des {

// Body of a DES key object.
struct Schedule {
  int32_t keys;        // single-DES keys: 1, 2 or 3
  uint32_t ks[3][32];  // per key, 16 rounds of two words, encryption order
  uint32_t zero[2];
};

// SP[j][v]: S-box j+1 of the 6-bit input v, passed through the permutation P
// and kept in the round function's rotated representation (see des.cc).
extern const std::array<std::array<uint32_t, 64>, 8> SP;

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The initial permutation by exchanges of bit groups: from the two big-endian
// halves of a block to L and R of IP, each rotated left by one bit (the form
// the round function works on). des_tables.cc proves it equal to the table.
constexpr void ipRot(uint32_t& l, uint32_t& r) {
  uint32_t w = ((l >> 4) ^ r) & 0x0f0f0f0fu;
  r ^= w;
  l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000ffffu;
  r ^= w;
  l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00ff00ffu;
  l ^= w;
  r ^= w << 8;
  r = rotl(r, 1);
  w = (l ^ r) & 0xaaaaaaaau;
  l ^= w;
  r ^= w;
  l = rotl(l, 1);
}

// Exact inverse of ipRot: the final permutation of rotated halves back to
// the two big-endian halves of the output block.
constexpr void fpRot(uint32_t& l, uint32_t& r) {
  l = rotr(l, 1);
  uint32_t w = (l ^ r) & 0xaaaaaaaau;
  l ^= w;
  r ^= w;
  r = rotr(r, 1);
  w = ((r >> 8) ^ l) & 0x00ff00ffu;
  l ^= w;
  r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333u;
  l ^= w;
  r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000ffffu;
  r ^= w;
  l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0f0f0f0fu;
  r ^= w;
  l ^= w << 4;
}

// Fills ks[0..32) from an 8-byte key; parity bits are ignored.
void keySchedule(uint32_t ks[32], const uint8_t key[8]);

// ECB or CBC (iv non-null, brought forward to the last ciphertext block) over
// len bytes (a multiple of 8). Triple DES runs E(K1) D(K2) E(K3) to encrypt
// and D(K3) E(K2) D(K1) to decrypt; two keys use K1 again as K3. out may
// equal in; out null computes nothing but the iv.
void crypt(const Schedule* s, bool encrypt, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len);

}  // namespace kavu_des

#endif  // KAVU_DES_INTERNAL_H
