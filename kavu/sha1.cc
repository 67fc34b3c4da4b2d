// SHA-1 (FIPS 180) and the MGF1 mask generation built on it, as the OAEP
// padding needs them. Pure functions; scratch wiped.
#include <cstring>

#include "internal.h"
#include "kavu_obj.h"

namespace {

// Hashes a message by running its 64-byte blocks through block, which carries the five-word state
// from one to the next, and stretches that hash into a mask of any length. mgf1_xor applies the
// mask by XOR, so a second call with the same seed takes it off again. OAEP encryption masks the
// data block and then the seed; decryption must undo them in the reverse order.
uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
           p[4 * i + 3];
  // The first 16 words are the message itself and the other 64 derive from them, which is why w is
  // wiped at the end.
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  // The old state is added in, not replaced; sums wrap modulo 2^32 as SHA-1 requires.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  Kavu_wipe(w, sizeof(w));
}

}  // namespace

void sha1(const uint8_t* data, size_t len, uint8_t out[SHA1_LEN]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t full = len / 64;
  for (size_t i = 0; i < full; ++i) block(h, data + 64 * i);
  uint8_t tail[128] = {0};
  size_t rest = len % 64;
  if (rest > 0) std::memcpy(tail, data + 64 * full, rest);
  tail[rest] = 0x80;
  // The tail needs one byte 0x80 and eight length bytes. With 55 bytes left that makes exactly 64;
  // with 56 it takes a second block.
  size_t tlen = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // The bit count goes in big-endian at the very end: a 3-byte message has 24 bits, so tail[63] is
  // 0x18.
  for (int i = 0; i < 8; ++i) tail[tlen - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  block(h, tail);
  if (tlen == 128) block(h, tail + 64);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
  Kavu_wipe(tail, sizeof(tail));
  Kavu_wipe(h, sizeof(h));
}

void mgf1_xor(uint8_t* out, size_t outlen, const uint8_t* seed, size_t seedlen) {
  // seed || 4-byte counter, hashed per 20-byte chunk of mask.
  uint8_t buf[2048 + 4];
  uint8_t md[SHA1_LEN];
  if (seedlen > 2048) return;  // callers pass at most a modulus worth of bytes (16384 bits)
  std::memcpy(buf, seed, seedlen);
  // For 235 bytes of output this runs 12 times; the last round starts at offset 220 and uses 15
  // bytes of its hash.
  for (uint32_t counter = 0; static_cast<size_t>(counter) * SHA1_LEN < outlen; ++counter) {
    buf[seedlen] = static_cast<uint8_t>(counter >> 24);
    buf[seedlen + 1] = static_cast<uint8_t>(counter >> 16);
    buf[seedlen + 2] = static_cast<uint8_t>(counter >> 8);
    buf[seedlen + 3] = static_cast<uint8_t>(counter);
    sha1(buf, seedlen + 4, md);
    size_t off = static_cast<size_t>(counter) * SHA1_LEN;
    for (size_t i = 0; i < SHA1_LEN && off + i < outlen; ++i) out[off + i] ^= md[i];
  }
  Kavu_wipe(buf, seedlen + 4);
  Kavu_wipe(md, sizeof(md));
}
