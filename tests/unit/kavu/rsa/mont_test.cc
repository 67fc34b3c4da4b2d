// Montgomery multiplication: the portable, SSE2, wide and ADX forms against plain
// multiplication and long division, on the same random vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bn.h"

namespace {

using W = std::vector<uint32_t>;

// a * b * R^-1 mod m computed as (a * b * (R^-1 mod m)) mod m the long way.
W reference(const W& a, const W& b, const W& m) {
  int n = static_cast<int>(m.size());
  // R mod m, then its inverse.
  W r(2 * n + 1, 0), rmod(n), rinv(n);
  r[n] = 1;
  EXPECT_TRUE(bn_divmod(nullptr, rmod.data(), r.data(), n + 1, m.data(), n));
  EXPECT_TRUE(bn_modinv(rinv.data(), rmod.data(), m.data(), n));
  W ab(2 * n), abm(n), t(2 * n), out(n);
  bn_mul(ab.data(), a.data(), n, b.data(), n);
  EXPECT_TRUE(bn_divmod(nullptr, abm.data(), ab.data(), 2 * n, m.data(), n));
  bn_mul(t.data(), abm.data(), n, rinv.data(), n);
  EXPECT_TRUE(bn_divmod(nullptr, out.data(), t.data(), 2 * n, m.data(), n));
  return out;
}

TEST(Montgomery, BothFormsMatchReference) {
  std::mt19937 rng(7);
  for (int n : {1, 2, 5, 8, 16, 17, 32, 48, 64}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << "words " << n << " round " << round);
      W m(n), a(n), b(n), r(n);
      for (auto& w : m) w = rng();
      m[0] |= 1;
      if (round % 4 == 0) m[n - 1] |= 0x80000000u;  // full top word
      if (round % 4 == 1 && n > 1) m[n - 1] = 0;    // modulus shorter than its place
      if (round % 4 == 2) {
        m.assign(n, 0xFFFFFFFFu);  // largest modulus: stresses the final subtraction
      }
      for (auto& w : a) w = rng();
      for (auto& w : b) w = rng();
      W ar(n), br(n);
      ASSERT_TRUE(bn_divmod(nullptr, ar.data(), a.data(), n, m.data(), n));
      ASSERT_TRUE(bn_divmod(nullptr, br.data(), b.data(), n, m.data(), n));
      if (round % 4 == 3) ar = W(n, 0), ar[0] = 0;  // zero operand
      uint32_t n0 = bn_montN0(m[0]);
      W want = reference(ar, br, m);
      bn_montMulPortable(r.data(), ar.data(), br.data(), m.data(), n0, n);
      EXPECT_EQ(r, want);
      if (n % 16 == 0 && bn_haveSse2()) {
        bn_montMulSse2(r.data(), ar.data(), br.data(), m.data(), n0, n);
        EXPECT_EQ(r, want);
        // The result may overwrite an operand.
        W x = ar;
        bn_montMulSse2(x.data(), x.data(), br.data(), m.data(), n0, n);
        EXPECT_EQ(x, want);
      }
      if (n % 2 == 0) {
        bn_montMulWide(r.data(), ar.data(), br.data(), m.data(), n0, n);
        EXPECT_EQ(r, want);
        // Squaring in place.
        W sq = reference(ar, ar, m), s = ar;
        bn_montMulWide(s.data(), s.data(), s.data(), m.data(), n0, n);
        EXPECT_EQ(s, sq);
      }
      if (n == 16 && bn_haveAdx()) {
        bn_montMulAdx16(r.data(), ar.data(), br.data(), m.data(), n0);
        EXPECT_EQ(r, want);
        W s = ar;
        bn_montMulAdx16(s.data(), s.data(), s.data(), m.data(), n0);
        const W sq = reference(ar, ar, m);
        EXPECT_EQ(s, sq);
        // The squaring form, apart and in place.
        bn_montSqrAdx16(r.data(), ar.data(), m.data(), n0);
        EXPECT_EQ(r, sq);
        s = ar;
        bn_montSqrAdx16(s.data(), s.data(), m.data(), n0);
        EXPECT_EQ(s, sq);
      }
      W y = br;
      bn_montMulPortable(y.data(), ar.data(), y.data(), m.data(), n0, n);
      EXPECT_EQ(y, want);
    }
  }
}

// 16 little-endian words of a hexadecimal value of at most 128 digits.
W words16(const char* hex) {
  W w(16, 0);
  const size_t len = std::strlen(hex);
  for (size_t i = 0; i < len; ++i) {
    const char c = hex[len - 1 - i];
    const uint32_t d = c <= '9' ? uint32_t(c - '0') : uint32_t(c - 'a' + 10);
    w[i / 8] |= d << (4 * (i % 8));
  }
  return w;
}

// Operands found by search for which the first reduction row of the ADX
// form carries out of limb 8 on the carry flag (a sum the random vectors
// reach with odds near 2^-64): every form still agrees with the reference.
TEST(Montgomery, RareCarryOutOfTheTopLimb) {
  const W a = words16(
      "7fffffffffffffffffffffffffffffff80000000000000000000000000000002"
      "ffffffffffffffffffffffffffffffff0000000000000002ffffffffffffffff");
  const W b = words16(
      "7ffffffffffffffe7ffffffffffffffdfffffffffffffffe0000000000000000"
      "7fffffffffffffffffffffffffffffff7ffffffffffffffdffffffffffffffff");
  const W m = words16(
      "8000000000000001800000000000000000000000000000020000000000000000"
      "8000000000000000800000000000000080000000000000000000000000000001");
  const uint32_t n0 = bn_montN0(m[0]);
  const W want = reference(a, b, m);
  W r(16);
  bn_montMulPortable(r.data(), a.data(), b.data(), m.data(), n0, 16);
  EXPECT_EQ(r, want);
  bn_montMulWide(r.data(), a.data(), b.data(), m.data(), n0, 16);
  EXPECT_EQ(r, want);
  if (bn_haveAdx()) {
    bn_montMulAdx16(r.data(), a.data(), b.data(), m.data(), n0);
    EXPECT_EQ(r, want);
  }
}

// Every select form returns exactly the indexed entry, for entry lengths
// below, at and past the vector widths.
TEST(WindowSelect, EveryFormReturnsTheEntry) {
  std::mt19937 rng(11);
  for (int n : {1, 7, 8, 9, 16, 17, 24, 32, 33}) {
    const int count = 32;
    W table(static_cast<size_t>(count * n));
    for (auto& w : table) w = rng();
    for (int form = 0; form < 3; ++form) {
      for (uint32_t idx = 0; idx < static_cast<uint32_t>(count); ++idx) {
        SCOPED_TRACE(testing::Message() << "words " << n << " form " << form << " index " << idx);
        W out(static_cast<size_t>(n), 0xA5A5A5A5u);
        bn_selectEntry(out.data(), table.data(), count, idx, n, form);
        EXPECT_EQ(out, W(table.begin() + idx * n, table.begin() + (idx + 1) * n));
      }
    }
  }
}

// The override reaches the form that bn_modexp takes.
TEST(WindowSelect, PathChoiceIsHonoured) {
  bn_setSelectPath(1);
  EXPECT_EQ(bn_selectForm(16), 0);
  bn_setSelectPath(2);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(bn_selectForm(16), 1);
#endif
  bn_setSelectPath(0);
}

}  // namespace
