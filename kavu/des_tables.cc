// The DES tables of FIPS 46-3 and what is computed from them at compile time:
// the combined S-box-and-permutation tables, and a proof that the fast
// initial permutation equals the table. Also the key schedule.
// Thread-safety: read-only data; keySchedule touches only its arguments.
#include "des_internal.h"

namespace kavu_des {
namespace {

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Every row of every S-box is a permutation of 0..15: guards the transcription.
constexpr bool rowsArePermutations() {
  for (int b = 0; b < 8; ++b)
    for (int row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (int c = 0; c < 16; ++c) seen |= 1u << kS[b][row * 16 + c];
      if (seen != 0xffff) return false;
    }
  return true;
}
static_assert(rowsArePermutations(), "S-box transcription");

// Bit i (1 = most significant) of a 32-bit word.
constexpr uint32_t bit32(int i) { return 1u << (32 - i); }

constexpr uint32_t permP(uint32_t x) {
  uint32_t y = 0;
  for (int i = 1; i <= 32; ++i)
    if (x & bit32(kP[i - 1])) y |= bit32(i);
  return y;
}

// The round function's groups: for input v (b1..b6, b1 most significant)
// the row is b1 b6 and the column b2..b5.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSP() {
  std::array<std::array<uint32_t, 64>, 8> t{};
  for (int j = 0; j < 8; ++j)
    for (int v = 0; v < 64; ++v) {
      int row = ((v >> 4) & 2) | (v & 1);
      int c = (v >> 1) & 15;
      uint32_t out = uint32_t(kS[j][row * 16 + c]) << (28 - 4 * j);
      t[j][v] = rotl(permP(out), 1);
    }
  return t;
}

constexpr uint64_t permIP(uint64_t x) {
  uint64_t y = 0;
  for (int i = 1; i <= 64; ++i)
    if (x & (uint64_t(1) << (64 - kIP[i - 1]))) y |= uint64_t(1) << (64 - i);
  return y;
}

// Both are bit permutations (linear over GF(2)), so agreeing on every
// single-bit input proves them equal.
constexpr bool ipRotMatchesTable() {
  for (int b = 0; b < 64; ++b) {
    uint64_t x = uint64_t(1) << b;
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    ipRot(l, r);
    uint64_t y = permIP(x);
    if (l != rotl(uint32_t(y >> 32), 1) || r != rotl(uint32_t(y), 1)) return false;
    fpRot(l, r);
    if ((uint64_t(l) << 32 | r) != x) return false;
  }
  return true;
}
static_assert(ipRotMatchesTable(), "initial permutation");

}  // namespace

alignas(64) constinit const std::array<std::array<uint32_t, 64>, 8> SP = makeSP();

void keySchedule(uint32_t ks[32], const uint8_t key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = k << 8 | key[i];
  // C in bits 55..28, D in bits 27..0 of cd (bit 1 of PC1 output = bit 55).
  uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd = cd << 1 | ((k >> (64 - kPC1[i])) & 1);
  uint32_t c = uint32_t(cd >> 28) & 0x0fffffff, d = uint32_t(cd) & 0x0fffffff;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    uint64_t both = uint64_t(c) << 28 | d;
    uint32_t g[8] = {};
    for (int i = 0; i < 48; ++i) {
      uint32_t b = uint32_t(both >> (56 - kPC2[i])) & 1;
      g[i / 6] = g[i / 6] << 1 | b;
    }
    // Odd groups meet the input rotated right by 4, even ones the input as is.
    ks[2 * round] = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
    ks[2 * round + 1] = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
  }
  volatile uint64_t* wipe = &k;
  *wipe = 0;
  volatile uint64_t* wipe2 = &cd;
  *wipe2 = 0;
}

}  // namespace kavu_des
