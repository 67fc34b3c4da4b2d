// Rijndael key expansion for 16-byte blocks and the equivalent-inverse-cipher
// decryption schedule. Thread-safety: works only on its arguments.
#include "aes_internal.h"

namespace kavu_aes {
namespace {

inline uint32_t load32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t subWord(uint32_t w) {
  return uint32_t(Sbox[w & 0xff]) | uint32_t(Sbox[(w >> 8) & 0xff]) << 8 |
         uint32_t(Sbox[(w >> 16) & 0xff]) << 16 | uint32_t(Sbox[w >> 24]) << 24;
}

// InvMixColumns of one column: the Td tables fold in the inverse S-box, so
// the S-box is applied first to cancel it.
inline uint32_t invMixColumn(uint32_t w) {
  return Td[0][Sbox[w & 0xff]] ^ Td[1][Sbox[(w >> 8) & 0xff]] ^ Td[2][Sbox[(w >> 16) & 0xff]] ^
         Td[3][Sbox[w >> 24]];
}

}  // namespace

void expandKey(Schedule* s, const uint8_t* key, int keylen) {
  const int nk = keylen / 4;
  const int rounds = nk + 6;  // block of 4 words: max(Nk, 4) + 6
  const int total = (rounds + 1) * 4;
  uint32_t* w = s->enc;
  for (int i = 0; i < nk; ++i) w[i] = load32le(key + 4 * i);
  uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // RotWord moves byte 0 to byte 3: a right rotation of the column word.
      t = subWord((t >> 8) | (t << 24)) ^ rcon;
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  s->blocklen = 16;
  s->words = total;
  for (int r = 0; r <= rounds; ++r) {
    const uint32_t* src = s->enc + 4 * (rounds - r);
    uint32_t* dst = s->dec + 4 * r;
    for (int c = 0; c < 4; ++c) dst[c] = (r == 0 || r == rounds) ? src[c] : invMixColumn(src[c]);
  }
  s->zero[0] = s->zero[1] = 0;
}

}  // namespace kavu_aes
