// Key import against inputs whose lengths run past what they hold: every
// valid key cut at every length, and private keys whose CRT components are
// longer than their places. Each cut copy lives in a buffer of exactly its
// length, so a read past it is a sanitizer report.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "kavu_fixture.h"
#include "ossl_ref.h"

namespace {

class KavuDerBounds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Kavu_getUnseededSwContext(&ctx_), 0); }
  KavuObj ctx_;
};

TEST_F(KavuDerBounds, EveryTruncationOfValidKeysIsRefused) {
  // 512 bits: short-form inner lengths; 2048 bits: two-byte lengths inside.
  for (int bits : {512, 2048}) {
    Pkey ref = ref_genRsa(bits);
    Bytes p8 = ref_pkcs8(ref.get());
    // An empty attribute set [0] last: a cut can fall on a header byte.
    Bytes attrs = der(0x30, cat({Bytes(p8.begin() + 4, p8.end()), hex("A000")}));
    struct Form {
      const char* name;
      int32_t kind;
      Bytes der;
    } forms[] = {
        {"pkcs8", KAVU_IMPORT_PKCS8, p8},
        {"pkcs8 with attributes", KAVU_IMPORT_PKCS8, attrs},
        {"pkcs1", KAVU_IMPORT_RSA_PKCS1, ref_pkcs1(ref.get())},
        {"spki", KAVU_IMPORT_SPKI, ref_spki(ref.get())},
    };
    for (const Form& f : forms) {
      SCOPED_TRACE(testing::Message() << f.name << " of " << bits << " bits");
      {
        KavuObj whole;
        ASSERT_EQ(Kavu_importKey(&whole, ctx_, f.kind, f.der.data(), static_cast<int32_t>(f.der.size())), 0);
      }
      for (size_t cut = 0; cut < f.der.size(); ++cut) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[cut == 0 ? 1 : cut]);
        std::copy(f.der.begin(), f.der.begin() + static_cast<std::ptrdiff_t>(cut), buf.get());
        int32_t l = static_cast<int32_t>(cut);
        KavuObj key;
        int32_t rc = Kavu_importKey(&key, ctx_, f.kind, buf.get(), l);
        Kavu_item items[KAVU_MAT_ITEMS];
        int32_t mat = Kavu_key_decodeMaterial(buf.get(), l, items);
        int32_t scan = asn1_scan("30(*)", buf.get(), l, nullptr, nullptr);
        if (rc >= 0 || key.h != nullptr || mat != KAVU_ERR_MATERIAL || scan != KAVU_ERR_DER) {
          ADD_FAILURE() << "cut at " << cut << " of " << f.der.size() << ": import " << rc << ", material "
                        << mat << ", scan " << scan;
          break;
        }
      }
    }
  }
}

TEST_F(KavuDerBounds, CrtComponentsLongerThanThePrimeAreRefused) {
  Pkey ref = ref_genRsa(512);
  const char* names[8] = {
      "n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"};
  Bytes parts[8];
  for (int i = 0; i < 8; ++i) parts[i] = ref_param(ref.get(), names[i]);
  Bytes longer(parts[3].size() + 4, 0x11);  // one 32-bit word longer than p
  Bytes zero;
  auto build = [&](int replace, const Bytes& with, bool withN) {
    Bytes body = derInt(zero);
    for (int i = 0; i < 8; ++i) {
      const Bytes& v = i == replace ? with : (i == 0 && !withN ? zero : parts[i]);
      body = cat({body, derInt(v)});
    }
    return der(0x30, body);
  };
  struct Case {
    const char* name;
    int replace;  // component replaced by `longer`; -1: none
    bool withN;   // false: n is 0 and completed from the primes
    int32_t want;
  } cases[] = {
      {"valid key", -1, true, 0},
      {"valid key completed from its primes", -1, false, 0},
      // Bad: each of q, dP, dQ, qInv lives in a place of p's length.
      {"q longer", 4, true, KAVU_ERR_MATERIAL},
      {"dP longer", 5, true, KAVU_ERR_MATERIAL},
      {"dQ longer", 6, true, KAVU_ERR_MATERIAL},
      {"qInv longer", 7, true, KAVU_ERR_MATERIAL},
      // Bad: without n, d lives in a place of twice p's length.
      {"d longer than p q, n completed", 2, false, KAVU_ERR_MATERIAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = c.replace == 2 ? Bytes(2 * parts[3].size() + 4, 0x11) : longer;
    Bytes key = build(c.replace, d, c.withN);
    KavuObj k;
    EXPECT_EQ(Kavu_importKey(&k, ctx_, KAVU_IMPORT_RSA_PKCS1, key.data(), static_cast<int32_t>(key.size())),
              c.want);
    EXPECT_EQ(k.h == nullptr, c.want != 0);
    if (c.want == 0) {
      // The imported key decrypts what OpenSSL encrypted.
      Bytes m = ref_random(64);
      m[0] = 0;
      Bytes ct = ref_encrypt(ref.get(), RSA_NO_PADDING, m), out(64);
      ASSERT_EQ(Kavu_rsaDecrypt(k, 0, 0, ct.data(), 64, out.data()), 64);
      EXPECT_EQ(out, m);
    }
  }
}

}  // namespace
