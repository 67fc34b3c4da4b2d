// RSA side by side with OpenSSL: keys made and written by OpenSSL, imported
// in every form, raw and padded operations compared, on every Montgomery path.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>

#include "bn.h"
#include "kavu_fixture.h"
#include "ossl_ref.h"

namespace {

// A random block whose value is below n (first byte cleared).
Bytes blockBelowModulus(size_t k) {
  Bytes b = ref_random(k);
  // The modulus has exactly 8k bits, so its first byte is at least 0x80. A k-byte big-endian
  // number that starts with 0 is therefore smaller, and raw RSA needs an input below n.
  b[0] = 0;
  return b;
}

// A Montgomery form and a window-select form, chosen for one scope.
struct Path {
  int mont, select;
};

struct PathGuard {
  explicit PathGuard(Path p) {
    bn_setMontPath(p.mont);
    bn_setSelectPath(p.select);
  }
  ~PathGuard() {
    bn_setMontPath(0);
    bn_setSelectPath(0);
  }
};

class RsaVsOpenSsl : public ::testing::TestWithParam<int> {};

TEST_P(RsaVsOpenSsl, ImportAndOperationsAgree) {
  const int bits = GetParam();
  const size_t k = static_cast<size_t>(bits / 8);
  // Each select form with some Montgomery form: portable, SSE2, AVX2 (where
  // present, else portable) and the automatic choice.
  std::vector<Path> paths = {{.mont = 1, .select = 1}};
  if (bn_haveSse2()) paths.push_back({.mont = 2, .select = 2});
  if (bn_haveWide()) paths.push_back({.mont = 3, .select = 3});
  if (bn_haveAdx()) paths.push_back({.mont = 4, .select = 0});
  for (int key = 0; key < 12; ++key) {
    Pkey ref = ref_genRsa(bits);
    Bytes p8 = ref_pkcs8(ref.get()), p1 = ref_pkcs1(ref.get()), spki = ref_spki(ref.get());
    KavuObj ctx, seeded, prv8, prv1, pub;
    ASSERT_EQ(Kavu_getUnseededSwContext(&ctx), 0);
    ASSERT_EQ(Kavu_getSeededSwContext(&seeded), 0);
    Kavu_item items[8];
    EXPECT_EQ(Kavu_key_decodeMaterial(p8.data(), static_cast<int32_t>(p8.size()), items),
              KAVU_MAT_RSA_PRIVATE);
    EXPECT_EQ(Kavu_key_decodeMaterial(p1.data(), static_cast<int32_t>(p1.size()), items),
              KAVU_MAT_RSA_PRIVATE);
    EXPECT_EQ(Kavu_key_decodeMaterial(spki.data(), static_cast<int32_t>(spki.size()), items),
              KAVU_MAT_RSA_PUBLIC);
    ASSERT_EQ(Kavu_importKey(&prv8, ctx, KAVU_IMPORT_PKCS8, p8.data(), static_cast<int32_t>(p8.size())), 0);
    ASSERT_EQ(Kavu_importKey(&prv1, ctx, KAVU_IMPORT_RSA_PKCS1, p1.data(), static_cast<int32_t>(p1.size())),
              0);
    ASSERT_EQ(Kavu_importKey(&pub, seeded, KAVU_IMPORT_SPKI, spki.data(), static_cast<int32_t>(spki.size())),
              0);
    ASSERT_EQ(Kavu_getSize(prv8), static_cast<int32_t>(k));
    ASSERT_EQ(Kavu_getSize(pub), static_cast<int32_t>(k));
    for (Path path : paths) {
      PathGuard g(path);
      SCOPED_TRACE(testing::Message()
                   << "bits " << bits << " key " << key << " path " << path.mont << "/" << path.select);
      Bytes out(k);
      // Raw private operation, both private forms.
      Bytes c = blockBelowModulus(k);
      Bytes want = ref_decrypt(ref.get(), RSA_NO_PADDING, c);
      ASSERT_EQ(want.size(), k);
      ASSERT_EQ(Kavu_rsaDecrypt(prv8, 0, 0, c.data(), static_cast<int32_t>(k), out.data()),
                static_cast<int32_t>(k));
      EXPECT_EQ(out, want);
      ASSERT_EQ(Kavu_rsaDecrypt(prv1, 0, 0, c.data(), static_cast<int32_t>(k), out.data()),
                static_cast<int32_t>(k));
      EXPECT_EQ(out, want);
      // Raw public operation with the public and the private key.
      Bytes m = blockBelowModulus(k);
      want = ref_encrypt(ref.get(), RSA_NO_PADDING, m);
      ASSERT_EQ(Kavu_rsaEncrypt(pub, 0, 0, m.data(), static_cast<int32_t>(k), out.data()),
                static_cast<int32_t>(k));
      EXPECT_EQ(out, want);
      ASSERT_EQ(Kavu_rsaEncrypt(prv8, 0, 0, m.data(), static_cast<int32_t>(k), out.data()),
                static_cast<int32_t>(k));
      EXPECT_EQ(out, want);
      // Blocks padded by OpenSSL decode to the message.
      Bytes msg = ref_random(1 + static_cast<size_t>(key) * 3 % (k - 42));
      Bytes ct = ref_encrypt(ref.get(), RSA_PKCS1_PADDING, msg);
      int32_t n = Kavu_rsaDecrypt(prv8, KAVU_RSA_PKCS1, 0, ct.data(), static_cast<int32_t>(k), out.data());
      ASSERT_EQ(n, static_cast<int32_t>(msg.size()));
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), msg);
      ct = ref_encrypt(ref.get(), RSA_PKCS1_OAEP_PADDING, msg);
      n = Kavu_rsaDecrypt(prv8, KAVU_RSA_OAEP, 0, ct.data(), static_cast<int32_t>(k), out.data());
      ASSERT_EQ(n, static_cast<int32_t>(msg.size()));
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), msg);
      // Our padded encryption (seeded context) decodes with OpenSSL.
      ASSERT_EQ(
          Kavu_rsaEncrypt(pub, KAVU_RSA_PKCS1, 0, msg.data(), static_cast<int32_t>(msg.size()), out.data()),
          static_cast<int32_t>(k));
      EXPECT_EQ(ref_decrypt(ref.get(), RSA_PKCS1_PADDING, out), msg);
      ASSERT_EQ(
          Kavu_rsaEncrypt(pub, KAVU_RSA_OAEP, 0, msg.data(), static_cast<int32_t>(msg.size()), out.data()),
          static_cast<int32_t>(k));
      EXPECT_EQ(ref_decrypt(ref.get(), RSA_PKCS1_OAEP_PADDING, out), msg);
    }
  }
}

// The sizes are modulus bits, giving blocks of 64 and 128 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaVsOpenSsl, ::testing::Values(512, 1024));

// A key given only by e, p and q (modulus, d, dP, dQ, qInv all 0) is
// completed and then agrees with OpenSSL.
TEST(RsaCompletion, KeyFromPrimesAgrees) {
  for (int bits : {512, 1024}) {
    SCOPED_TRACE(bits);
    Pkey ref = ref_genRsa(bits);
    Bytes zero;
    Bytes body = cat({derInt(zero), derInt(zero), derInt(ref_param(ref.get(), "e")), derInt(zero),
                      derInt(ref_param(ref.get(), "rsa-factor1")),
                      derInt(ref_param(ref.get(), "rsa-factor2")), derInt(zero), derInt(zero), derInt(zero)});
    Bytes rsapk = der(0x30, body);
    KavuObj ctx, key;
    ASSERT_EQ(Kavu_getUnseededSwContext(&ctx), 0);
    ASSERT_EQ(
        Kavu_importKey(&key, ctx, KAVU_IMPORT_RSA_PKCS1, rsapk.data(), static_cast<int32_t>(rsapk.size())),
        0);
    size_t k = static_cast<size_t>(bits / 8);
    ASSERT_EQ(Kavu_getSize(key), static_cast<int32_t>(k));
    Bytes c = blockBelowModulus(k), out(k);
    ASSERT_EQ(Kavu_rsaDecrypt(key, 0, 0, c.data(), static_cast<int32_t>(k), out.data()),
              static_cast<int32_t>(k));
    EXPECT_EQ(out, ref_decrypt(ref.get(), RSA_NO_PADDING, c));
  }
}

// A private key without primes takes the plain c^d mod n path.
TEST(RsaNoPrimes, PlainPathAgrees) {
  Pkey ref = ref_genRsa(512);
  Bytes zero;
  Bytes body = cat({derInt(zero), derInt(ref_param(ref.get(), "n")), derInt(ref_param(ref.get(), "e")),
                    derInt(ref_param(ref.get(), "d")), derInt(zero), derInt(zero), derInt(zero), derInt(zero),
                    derInt(zero)});
  Bytes rsapk = der(0x30, body);
  KavuObj ctx, key;
  ASSERT_EQ(Kavu_getUnseededSwContext(&ctx), 0);
  ASSERT_EQ(
      Kavu_importKey(&key, ctx, KAVU_IMPORT_RSA_PKCS1, rsapk.data(), static_cast<int32_t>(rsapk.size())), 0);
  Bytes c = blockBelowModulus(64), out(64);
  ASSERT_EQ(Kavu_rsaDecrypt(key, 0, 0, c.data(), 64, out.data()), 64);
  EXPECT_EQ(out, ref_decrypt(ref.get(), RSA_NO_PADDING, c));
}

}  // namespace
