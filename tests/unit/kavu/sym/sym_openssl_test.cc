// AES and DES CBC side by side with OpenSSL (the independent reference) over
// random keys, vectors, data and lengths.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>

#include "kat_reader.h"
#include "kavu_obj.h"
#include "kavu_sym.h"

namespace {

// Gives the reference result for one whole message. Padding is switched off, so in must be a whole
// number of blocks and the output has the same length as the input, which lets callers compare it
// directly with the tested cipher's buffer.
std::vector<uint8_t> openssl(const EVP_CIPHER* c, bool enc, const std::vector<uint8_t>& key,
                             const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in) {
  // EVP_CipherUpdate may need room for one block beyond the input, and 32 spare bytes cover that
  // for both AES and DES.
  std::vector<uint8_t> out(in.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  // The chain stops at the first failing step, yet the context is freed and the failure reported
  // on every path. EVP_CIPHER_CTX_free accepts null, so a failed allocation needs no branch of its
  // own.
  bool ok = ctx && EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), enc ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), int(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  out.resize(size_t(n1 + n2));
  return out;
}

// Keeps the low 8 bits of each draw. The generator is passed by reference, so successive calls
// continue one sequence.
std::vector<uint8_t> randomBytes(std::mt19937& g, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

TEST(AesAgainstOpenssl, CbcRandom) {
  // The seed is fixed and the standard defines the output of mt19937, so a failing case comes back
  // on the next run.
  std::mt19937 g(20261220);
  std::vector<int32_t> impls = {KAVU_AES_PORTABLE};
  if (Kavu_aesHaveNI()) impls.push_back(KAVU_AES_NI);
  if (Kavu_aesHaveVaes()) impls.push_back(KAVU_AES_VAES);
  for (auto [keylen, cipher] : {std::pair{16, EVP_aes_128_cbc()}, std::pair{24, EVP_aes_192_cbc()},
                                std::pair{32, EVP_aes_256_cbc()}}) {
    for (int iter = 0; iter < 40; ++iter) {
      const auto key = randomBytes(g, size_t(keylen)), iv = randomBytes(g, 16);
      // Lengths around the 8-block groups of the parallel path.
      const auto pt = randomBytes(g, 16 * (g() % 40));
      // The length runs from 0 to 39 blocks, that is 0 to 624 bytes. The empty message is included
      // and must still return 16. The trace prints the key, so a failure names its inputs.
      SCOPED_TRACE("key " + toHex(key) + " length " + std::to_string(pt.size()));
      const auto ct = openssl(cipher, true, key, iv, pt);
      void* k = nullptr;
      ASSERT_EQ(Kavu_aesKey(&k, nullptr, 0, key.data(), keylen, 16), 0);
      for (int32_t impl : impls) {
        SCOPED_TRACE("implementation " + std::to_string(impl));
        // The cipher moves the vector it is given forward, so it works on a copy and iv stays
        // intact for the decryption and the next implementation.
        std::vector<uint8_t> out(pt.size()), ivc = iv;
        ASSERT_EQ(Kavu_aesWith(impl, k, KAVU_ENCRYPT, ivc.data(), pt.data(), out.data(), int32_t(pt.size())),
                  16);
        EXPECT_EQ(toHex(out), toHex(ct));
        ivc = iv;
        // Decrypts OpenSSL's ciphertext rather than the output just made, so matching mistakes in
        // the two directions cannot cancel out.
        ASSERT_EQ(Kavu_aesWith(impl, k, KAVU_DECRYPT, ivc.data(), ct.data(), out.data(), int32_t(ct.size())),
                  16);
        EXPECT_EQ(toHex(out), toHex(pt));
      }
      Kavu_dispose(&k);
    }
  }
}

TEST(AesAgainstOpenssl, EcbRandom) {
  std::mt19937 g(20270103);
  std::vector<int32_t> impls = {KAVU_AES_PORTABLE};
  if (Kavu_aesHaveNI()) impls.push_back(KAVU_AES_NI);
  if (Kavu_aesHaveVaes()) impls.push_back(KAVU_AES_VAES);
  for (auto [keylen, cipher] : {std::pair{16, EVP_aes_128_ecb()}, std::pair{24, EVP_aes_192_ecb()},
                                std::pair{32, EVP_aes_256_ecb()}}) {
    for (int iter = 0; iter < 20; ++iter) {
      const auto key = randomBytes(g, size_t(keylen));
      // Lengths around the 8- and 16-block groups of the parallel paths.
      const auto pt = randomBytes(g, 16 * (g() % 40));
      SCOPED_TRACE("key " + toHex(key) + " length " + std::to_string(pt.size()));
      // ECB has no vector: OpenSSL gets an empty one it does not read, and the tested call gets
      // null, which is how it is told not to chain.
      const auto ct = openssl(cipher, true, key, {}, pt);
      void* k = nullptr;
      ASSERT_EQ(Kavu_aesKey(&k, nullptr, 0, key.data(), keylen, 16), 0);
      for (int32_t impl : impls) {
        SCOPED_TRACE("implementation " + std::to_string(impl));
        std::vector<uint8_t> out(pt.size());
        ASSERT_EQ(Kavu_aesWith(impl, k, KAVU_ENCRYPT, nullptr, pt.data(), out.data(), int32_t(pt.size())),
                  16);
        EXPECT_EQ(toHex(out), toHex(ct));
        ASSERT_EQ(Kavu_aesWith(impl, k, KAVU_DECRYPT, nullptr, ct.data(), out.data(), int32_t(ct.size())),
                  16);
        EXPECT_EQ(toHex(out), toHex(pt));
      }
      Kavu_dispose(&k);
    }
  }
}

TEST(DesAgainstOpenssl, CbcRandom) {
  // Single DES lives in OpenSSL's legacy provider.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself.
  // Without this line the triple DES ciphers below would be missing.
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  // A fetched cipher is owned by the caller and is freed at the end, unlike the built-in
  // EVP_des_ede ciphers, which are not.
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  std::mt19937 g(4663);
  struct Case {
    int keylen;
    const EVP_CIPHER* cipher;
  };
  std::vector<Case> cases = {{16, EVP_des_ede_cbc()}, {24, EVP_des_ede3_cbc()}};
  // A missing single DES counts as a failure, not a skip, while the two triple DES cases still
  // run.
  if (des != nullptr)
    cases.push_back({8, des});
  else
    ADD_FAILURE() << "OpenSSL has no DES-CBC (legacy provider missing)";
  for (const auto& c : cases) {
    for (int iter = 0; iter < 40; ++iter) {
      // Random key bytes carry random parity bits, so agreement here also needs both sides to take
      // keys with wrong parity.
      const auto key = randomBytes(g, size_t(c.keylen)), iv = randomBytes(g, 8);
      // From 0 to 32 blocks of 8 bytes, at most 256 bytes.
      const auto pt = randomBytes(g, 8 * (g() % 33));
      SCOPED_TRACE("key " + toHex(key) + " length " + std::to_string(pt.size()));
      const auto ct = openssl(c.cipher, true, key, iv, pt);
      void* k = nullptr;
      ASSERT_EQ(Kavu_desKey(&k, nullptr, 0, key.data(), c.keylen), 0);
      std::vector<uint8_t> out(pt.size()), ivc = iv;
      ASSERT_EQ(Kavu_des(k, KAVU_ENCRYPT, ivc.data(), pt.data(), out.data(), int32_t(pt.size())), 8);
      EXPECT_EQ(toHex(out), toHex(ct));
      ivc = iv;
      ASSERT_EQ(Kavu_des(k, KAVU_DECRYPT, ivc.data(), ct.data(), out.data(), int32_t(ct.size())), 8);
      EXPECT_EQ(toHex(out), toHex(pt));
      Kavu_dispose(&k);
    }
  }
  // Freed before its provider is unloaded. EVP_CIPHER_free accepts null, the value left when the
  // fetch failed.
  EVP_CIPHER_free(des);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (deflt) OSSL_PROVIDER_unload(deflt);
}

}  // namespace
