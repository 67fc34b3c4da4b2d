// AES S-boxes and the eight combined round tables, computed at compile time
// from the field arithmetic of GF(2^8) with the polynomial x^8+x^4+x^3+x+1.
// Thread-safety: read-only data.
#include <array>

#include "aes_internal.h"

namespace kavu_aes {
namespace {

constexpr uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t ginv(uint8_t a) {
  if (a == 0) return 0;
  // a^254 = a^-1 in GF(2^8).
  uint8_t r = 1, p = a;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = gmul(r, p);
    p = gmul(p, p);
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = ginv(uint8_t(i));
    s[i] = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kS = makeSbox();

constexpr std::array<uint8_t, 256> makeInv() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[kS[i]] = uint8_t(i);
  return s;
}

constexpr std::array<uint8_t, 256> kIS = makeInv();

constexpr uint32_t col(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

constexpr uint32_t rotl32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

using Tables = std::array<Table, 4>;

// Table t holds the column that byte x of row t contributes after ShiftRows:
// the MixColumns column (2,1,1,3)·S(x) rotated down by t rows.
constexpr Tables makeTe() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kS[i];
    uint32_t c = col(gmul(s, 2), s, s, gmul(s, 3));
    for (int r = 0; r < 4; ++r) t[r][i] = rotl32(c, 8 * r);
  }
  return t;
}

// Same for decryption with InvMixColumns (14,9,13,11)·InvS(x).
constexpr Tables makeTd() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kIS[i];
    uint32_t c = col(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
    for (int r = 0; r < 4; ++r) t[r][i] = rotl32(c, 8 * r);
  }
  return t;
}

constexpr Tables kTe = makeTe();
constexpr Tables kTd = makeTd();

static_assert(kS[0x00] == 0x63 && kS[0x53] == 0xed && kS[0xff] == 0x16, "S-box");
static_assert(kIS[0x63] == 0x00, "inverse S-box");

}  // namespace

// Constant-initialised: no run-time set-up, safe to use from any thread.
alignas(64) constinit const std::array<Table, 4> Te = kTe;
alignas(64) constinit const std::array<Table, 4> Td = kTd;
alignas(64) constinit const std::array<uint8_t, 256> Sbox = kS;
alignas(64) constinit const std::array<uint8_t, 256> InvSbox = kIS;

}  // namespace kavu_aes
