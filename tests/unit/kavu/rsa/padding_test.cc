// The padding decoders of Kavu_rsaDecrypt: every block that PKCS #1 v1.5
// type 2 or OAEP (SHA-1, empty label) must refuse, and the boundary blocks
// they must accept, built by hand and sent through the raw public operation.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "kavu_fixture.h"
#include "ossl_ref.h"

namespace {

constexpr size_t kK = 64;  // bytes of the 512-bit test key
constexpr size_t kH = 20;  // SHA-1 output

Bytes sha1(const Bytes& in) {
  Bytes out(kH);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha1(), nullptr), 1);
  return out;
}

// data ^= MGF1-SHA-1(seed, data.size()).
void mgf1Xor(Bytes& data, const Bytes& seed) {
  for (size_t done = 0, counter = 0; done < data.size(); ++counter) {
    Bytes in = seed;
    for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(counter >> s));
    Bytes mask = sha1(in);
    for (size_t i = 0; i < kH && done < data.size(); ++i) data[done++] ^= mask[i];
  }
}

// 00 02 PS 00 M with PS of `ps` non-zero bytes, then the first two bytes
// replaced by `b0` and `b1`.
Bytes pkcs1Block(size_t ps, const Bytes& m, uint8_t b0 = 0x00, uint8_t b1 = 0x02) {
  Bytes b = {b0, b1};
  for (size_t i = 0; i < ps; ++i) b.push_back(static_cast<uint8_t>(0x11 + i % 200));
  b.push_back(0x00);
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

// The fields of an OAEP block before masking: Y || seed || DB with
// DB = lHash || PS || sep || M, where PS fills DB to k - 1 - hLen bytes.
struct Oaep {
  uint8_t y = 0x00;
  Bytes lhash = sha1({});
  uint8_t sep = 0x01;
  Bytes m;
  bool noSeparator = false;  // DB = lHash || zeros only
  Bytes encode() const {
    Bytes db = lhash;
    size_t tail = noSeparator ? 0 : m.size() + 1;
    db.resize(kK - 1 - kH - tail, 0);
    if (!noSeparator) {
      db.push_back(sep);
      db.insert(db.end(), m.begin(), m.end());
    }
    Bytes seed(kH);
    for (size_t i = 0; i < kH; ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
    mgf1Xor(db, seed);
    mgf1Xor(seed, db);
    return cat({Bytes{y}, seed, db});
  }
};

class KavuPadding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ref_ = ref_genRsa(512).release();
    p8_ = new Bytes(ref_pkcs8(ref_));
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(ref_);
    delete p8_;
  }
  void SetUp() override {
    ASSERT_EQ(Kavu_getUnseededSwContext(&ctx_), 0);
    ASSERT_EQ(Kavu_importKey(&prv_, ctx_, KAVU_IMPORT_PKCS8, p8_->data(), static_cast<int32_t>(p8_->size())),
              0);
  }
  // Encrypts the k-byte block without padding and decrypts it with `flags`;
  // returns the result code and leaves the message in *msg.
  int32_t roundTrip(const Bytes& block, int32_t flags, Bytes* msg) {
    EXPECT_EQ(block.size(), kK);
    Bytes ct = ref_encrypt(ref_, RSA_NO_PADDING, block);
    EXPECT_EQ(ct.size(), kK);
    Bytes out(kK);
    int32_t rc = Kavu_rsaDecrypt(prv_, flags, 0, ct.data(), static_cast<int32_t>(kK), out.data());
    if (rc > 0) msg->assign(out.begin(), out.begin() + rc);
    return rc;
  }

  static EVP_PKEY* ref_;
  static Bytes* p8_;
  KavuObj ctx_, prv_;
};
EVP_PKEY* KavuPadding::ref_ = nullptr;
Bytes* KavuPadding::p8_ = nullptr;

TEST_F(KavuPadding, Pkcs1Blocks) {
  const Bytes m = {0x4D, 0x00, 0x53, 0x47};  // a zero inside the message stays
  Bytes noZero = {0x00, 0x02};
  noZero.resize(kK, 0x33);
  struct Case {
    const char* name;
    Bytes block;
    int32_t want;  // 0: refused; otherwise the message length
    Bytes wantMsg;
  } cases[] = {
      {"well formed", pkcs1Block(kK - 3 - m.size(), m), 4, m},
      {"shortest padding: 8 bytes", pkcs1Block(8, Bytes(kK - 11, 0x5A)), kK - 11, Bytes(kK - 11, 0x5A)},
      {"empty message", pkcs1Block(kK - 3, {}), 0, {}},
      // Bad: seven padding bytes are too few to hide the message.
      {"padding of 7 bytes", pkcs1Block(7, Bytes(kK - 10, 0x5A)), 0, {}},
      // Bad: no zero ends the padding.
      {"no separator", noZero, 0, {}},
      // Bad: the first byte must be 00.
      {"first byte 01", pkcs1Block(kK - 3 - m.size(), m, 0x01), 0, {}},
      // Bad: block type 1 (signature padding) is not type 2.
      {"block type 01", pkcs1Block(kK - 3 - m.size(), m, 0x00, 0x01), 0, {}},
      // Bad: block type 3.
      {"block type 03", pkcs1Block(kK - 3 - m.size(), m, 0x00, 0x03), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes msg;
    EXPECT_EQ(roundTrip(c.block, KAVU_RSA_PKCS1, &msg), c.want);
    if (c.want > 0) {
      EXPECT_EQ(msg, c.wantMsg);
    }
  }
}

TEST_F(KavuPadding, OaepBlocks) {
  Oaep good;
  good.m = {0x01, 0x00, 0x02};
  Oaep longest = good;
  longest.m = Bytes(kK - 2 * kH - 2, 0x77);
  Oaep empty = good;
  empty.m = {};
  Oaep y1 = good;  // Bad: Y must be 00.
  y1.y = 0x01;
  Oaep firstHash = good;  // Bad: the label hash differs in its first byte.
  firstHash.lhash[0] ^= 0x01;
  Oaep lastHash = good;  // Bad: the label hash differs in its last byte.
  lastHash.lhash[kH - 1] ^= 0x80;
  Oaep sep2 = good;  // Bad: the byte after the zeros must be 01.
  sep2.sep = 0x02;
  Oaep noSep = good;  // Bad: only zeros after the label hash.
  noSep.noSeparator = true;
  struct Case {
    const char* name;
    const Oaep* block;
    int32_t want;
  } cases[] = {
      {"well formed", &good, 3},
      {"longest message", &longest, static_cast<int32_t>(kK - 2 * kH - 2)},
      {"empty message", &empty, 0},
      {"Y is 01", &y1, KAVU_ERR_MATERIAL},
      {"label hash, first byte", &firstHash, KAVU_ERR_MATERIAL},
      {"label hash, last byte", &lastHash, KAVU_ERR_MATERIAL},
      {"separator 02", &sep2, KAVU_ERR_MATERIAL},
      {"no separator", &noSep, KAVU_ERR_MATERIAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes msg;
    EXPECT_EQ(roundTrip(c.block->encode(), KAVU_RSA_OAEP, &msg), c.want);
    if (c.want > 0) {
      EXPECT_EQ(msg, c.block->m);
    }
  }
  // The hand-made encoding is the one OpenSSL decodes.
  Bytes ct = ref_encrypt(ref_, RSA_NO_PADDING, good.encode());
  EXPECT_EQ(ref_decrypt(ref_, RSA_PKCS1_OAEP_PADDING, ct), good.m);
}

}  // namespace
