// Edge cases of the object model, key import and the RSA calls, with the
// exact error codes, on one OpenSSL-made key.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>

#include "kavu_fixture.h"
#include "ossl_ref.h"

namespace {

// Pins the exact return codes of key import, the RSA calls and the object functions. One 512-bit
// key is made by OpenSSL for the whole suite and kept in three encodings; before each fixture test
// its private and public forms are imported into a fresh unseeded context. The modulus is
// therefore 64 bytes long, and operations that need randomness fail in a predictable way. Tests
// may change or dispose their own handles, but must copy the shared encodings before editing them.
// The KavuObjects tests work without the fixture.
class KavuEdge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release takes the key out of its smart pointer so that it lasts across tests;
    // TearDownTestSuite must free it. The encodings below are derived from it.
    ref_ = ref_genRsa(512).release();
    p8_ = new Bytes(ref_pkcs8(ref_));
    p1_ = new Bytes(ref_pkcs1(ref_));
    spki_ = new Bytes(ref_spki(ref_));
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(ref_);
    delete p8_;
    delete p1_;
    delete spki_;
  }
  void SetUp() override {
    ASSERT_EQ(Kavu_getUnseededSwContext(&ctx_), 0);
    ASSERT_EQ(Kavu_importKey(&prv_, ctx_, KAVU_IMPORT_PKCS8, p8_->data(), len(*p8_)), 0);
    ASSERT_EQ(Kavu_importKey(&pub_, ctx_, KAVU_IMPORT_SPKI, spki_->data(), len(*spki_)), 0);
  }
  static int32_t len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

  static EVP_PKEY* ref_;
  static Bytes *p8_, *p1_, *spki_;
  KavuObj ctx_, prv_, pub_;
};
EVP_PKEY* KavuEdge::ref_ = nullptr;
Bytes *KavuEdge::p8_ = nullptr, *KavuEdge::p1_ = nullptr, *KavuEdge::spki_ = nullptr;

// Neighbouring lengths show which check answers. PKCS #1 input of 53 bytes is refused for its
// length, while 52 gets as far as needing randomness; OAEP behaves likewise at 23 and 22, but
// reports KAVU_ERR_TOOLONG.
TEST_F(KavuEdge, RsaCallTable) {
  Bytes in = ref_random(64), out(64);
  // The 512-bit modulus is at least 2^511, and a block with a zero first byte is below 2^504, so
  // it is never reduced.
  in[0] = 0;
  struct Case {
    const char* name;
    bool decrypt;
    bool usePub;
    int32_t flags;
    int32_t inlen;
    bool nullOut;
    int32_t want;
  } cases[] = {
      {"decrypt, out null gives k", true, false, 0, 64, true, 64},
      {"decrypt, inlen k-1", true, false, 0, 63, false, KAVU_ERR_LENGTH},
      {"decrypt, inlen k+1", true, false, 0, 65, false, KAVU_ERR_LENGTH},
      {"decrypt, flags 0x40", true, false, 0x40, 64, false, KAVU_ERR_ARG},
      {"decrypt with a public key", true, true, 0, 64, false, KAVU_ERR_TYPE},
      {"decrypt, random block is no OAEP", true, false, KAVU_RSA_OAEP, 64, false, KAVU_ERR_MATERIAL},
      {"encrypt, out null gives k", false, true, 0, 64, true, 64},
      {"encrypt, flags 0x40", false, true, 0x40, 10, false, KAVU_ERR_ARG},
      {"encrypt raw, short input", false, true, 0, 10, false, 64},
      {"encrypt raw, inlen k+1", false, true, 0, 65, false, KAVU_ERR_LENGTH},
      {"encrypt pkcs1, inlen k-11", false, true, KAVU_RSA_PKCS1, 53, false, KAVU_ERR_LENGTH},
      {"encrypt pkcs1 on unseeded context", false, true, KAVU_RSA_PKCS1, 52, false, KAVU_ERR_NORANDOM},
      {"encrypt oaep, inlen k-41", false, true, KAVU_RSA_OAEP, 23, false, KAVU_ERR_TOOLONG},
      {"encrypt oaep on unseeded context", false, true, KAVU_RSA_OAEP, 22, false, KAVU_ERR_NORANDOM},
  };
  Bytes big(65, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* key = c.usePub ? pub_.h : prv_.h;
    // in holds only 64 bytes, so the cases with a length of 65 take their input from the larger
    // buffer.
    const uint8_t* src = c.inlen > 64 ? big.data() : in.data();
    uint8_t* dst = c.nullOut ? nullptr : out.data();
    int32_t rc = c.decrypt ? Kavu_rsaDecrypt(key, c.flags, 0, src, c.inlen, dst)
                           : Kavu_rsaEncrypt(key, c.flags, 0, src, c.inlen, dst);
    EXPECT_EQ(rc, c.want);
  }
  // A context is a real object of the wrong type; a null key gets the same code.
  EXPECT_EQ(Kavu_rsaEncrypt(ctx_, 0, 0, in.data(), 64, out.data()), KAVU_ERR_TYPE);
  EXPECT_EQ(Kavu_rsaDecrypt(nullptr, 0, 0, in.data(), 64, out.data()), KAVU_ERR_TYPE);
}

TEST_F(KavuEdge, SmallResultsKeepLeadingZeros) {
  // Encrypting 1 and decrypting it gives k bytes: 63 zeros and 1.
  uint8_t one = 1;
  Bytes c(64), m(64);
  // The one-byte input is taken as the number 1, and 1 raised to the exponent is still 1, so c
  // holds a small value as well.
  ASSERT_EQ(Kavu_rsaEncrypt(pub_, 0, 0, &one, 1, c.data()), 64);
  ASSERT_EQ(Kavu_rsaDecrypt(prv_, 0, 0, c.data(), 64, m.data()), 64);
  Bytes want(64, 0);
  want[63] = 1;
  EXPECT_EQ(m, want);
  // A block not below n is taken modulo n: n itself decrypts to zero.
  Bytes n = ref_param(ref_, "n");
  ASSERT_EQ(Kavu_rsaDecrypt(prv_, 0, 0, n.data(), 64, m.data()), 64);
  EXPECT_EQ(m, Bytes(64, 0));
  // A PKCS #1 v1.5 block that does not decode gives no message and no error.
  Bytes raw = ref_random(64);
  raw[0] = 0;
  // PKCS #1 v1.5 encryption blocks begin 00 02. Raw encryption by OpenSSL carries this 00 01 block
  // through unchanged, so the padding check is what meets it.
  raw[1] = 0x01;
  Bytes ct = ref_encrypt(ref_, RSA_NO_PADDING, raw);
  EXPECT_EQ(Kavu_rsaDecrypt(prv_, KAVU_RSA_PKCS1, 0, ct.data(), 64, m.data()), 0);
}

// Each input is judged twice. Kavu_key_decodeMaterial classifies it without being told a form,
// while Kavu_importKey holds it to the requested kind, so the answers can differ: bare PKCS #1 is
// recognised but refused as PKCS #8, and parameters other than NULL do the reverse.
TEST_F(KavuEdge, ImportTable) {
  Bytes p8 = *p8_, p1 = *p1_, spki = *spki_;
  Bytes trailing = p8;
  trailing.push_back(0);
  // PKCS #8 with parameters other than NULL: same length, tag 04 instead of 05.
  Bytes params = p8;
  // The first 05 00 is the NULL of the algorithm identifier, ahead of the key itself: 4 header
  // bytes, 3 of version, 2 of inner header and 11 of OID put it at offset 20.
  size_t at = 0;
  for (size_t i = 0; i + 1 < params.size(); ++i)
    if (params[i] == 0x05 && params[i + 1] == 0x00) {
      at = i;
      break;
    }
  // Zero would mean that nothing was found, and the edits at at and at - 1 need a real position.
  ASSERT_GT(at, 0u);
  params[at] = 0x04;
  // PKCS #8 with an (empty) attribute set [0] after the key.
  Bytes attrs = der(0x30, cat({Bytes(p8.begin() + 4, p8.end()), hex("A000")}));
  Bytes version1 = p8;
  version1[6] = 0x01;  // 30 82 LL LL 02 01 [00]
  Bytes badOid = p8;
  badOid[at - 1] = 0x02;  // last byte of rsaEncryption
  // PKCS #1 of this size also opens with a four-byte header followed by 02 01, so offset 6 is its
  // version value.
  Bytes innerV1 = p1;
  innerV1[6] = 0x01;
  // d one word longer than the modulus.
  Bytes zero;
  // 68 bytes against the modulus's 64; the empty Bytes encode the integer 0.
  Bytes longD = der(0x30, cat({derInt(zero), derInt(ref_param(ref_, "n")), derInt(ref_param(ref_, "e")),
                               derInt(Bytes(68, 0x11)), derInt(zero), derInt(zero), derInt(zero),
                               derInt(zero), derInt(zero)}));
  // 36 bytes against the 32 of p, so q exceeds it by 4 bytes.
  Bytes longQ = der(0x30, cat({derInt(zero), derInt(ref_param(ref_, "n")), derInt(ref_param(ref_, "e")),
                               derInt(ref_param(ref_, "d")), derInt(ref_param(ref_, "rsa-factor1")),
                               derInt(Bytes(36, 0x11)), derInt(zero), derInt(zero), derInt(zero)}));
  Bytes evenN =
      der(0x30, cat({der(0x30, hex("06092A864886F70D0101010500")),
                     der(0x03, cat({hex("00"), der(0x30, cat({derInt(hex("0100")), derInt(hex("03"))}))}))}));
  struct Case {
    const char* name;
    int32_t kind;
    const Bytes* der;
    int32_t length;  // 0: the buffer's size
    int32_t wantDecode;
    int32_t wantImport;
  } cases[] = {
      {"pkcs8", KAVU_IMPORT_PKCS8, &p8, 0, KAVU_MAT_RSA_PRIVATE, 0},
      {"pkcs8, length from its header", KAVU_IMPORT_PKCS8, &trailing, -1, KAVU_MAT_RSA_PRIVATE, 0},
      {"pkcs8 with attributes", KAVU_IMPORT_PKCS8, &attrs, 0, KAVU_MAT_RSA_PRIVATE, 0},
      {"bare pkcs1 is no pkcs8", KAVU_IMPORT_PKCS8, &p1, 0, KAVU_MAT_RSA_PRIVATE, KAVU_ERR_DER},
      {"bare pkcs1, kind 1", KAVU_IMPORT_RSA_PKCS1, &p1, 0, KAVU_MAT_RSA_PRIVATE, 0},
      {"params not NULL", KAVU_IMPORT_PKCS8, &params, 0, KAVU_ERR_MATERIAL, 0},
      {"one byte after the element", KAVU_IMPORT_PKCS8, &trailing, 0, KAVU_ERR_MATERIAL, KAVU_ERR_DER},
      {"pkcs8 version 1", KAVU_IMPORT_PKCS8, &version1, 0, KAVU_ERR_MATERIAL, KAVU_ERR_VERSION},
      {"unknown algorithm", KAVU_IMPORT_PKCS8, &badOid, 0, KAVU_ERR_MATERIAL, KAVU_ERR_ALGORITHM},
      {"inner version 1", KAVU_IMPORT_RSA_PKCS1, &innerV1, 0, KAVU_ERR_MATERIAL, KAVU_ERR_VERSION},
      {"d longer than the modulus", KAVU_IMPORT_RSA_PKCS1, &longD, 0, KAVU_MAT_RSA_PRIVATE,
       KAVU_ERR_MATERIAL},
      {"q longer than p", KAVU_IMPORT_RSA_PKCS1, &longQ, 0, KAVU_MAT_RSA_PRIVATE, KAVU_ERR_MATERIAL},
      {"spki", KAVU_IMPORT_SPKI, &spki, 0, KAVU_MAT_RSA_PUBLIC, 0},
      {"spki as pkcs8", KAVU_IMPORT_PKCS8, &spki, 0, KAVU_MAT_RSA_PUBLIC, KAVU_ERR_DER},
      {"even modulus", KAVU_IMPORT_SPKI, &evenN, 0, KAVU_MAT_RSA_PUBLIC, KAVU_ERR_MATERIAL},
      {"unknown kind", 4, &spki, 0, KAVU_MAT_RSA_PUBLIC, KAVU_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A length of -1 passes through, and the element's own header then sets the size. That is why
    // the buffer with a trailing byte is accepted with -1 but refused with its full size.
    int32_t l = c.length != 0 ? c.length : len(*c.der);
    Kavu_item items[8];
    EXPECT_EQ(Kavu_key_decodeMaterial(c.der->data(), l, items), c.wantDecode);
    // A new handle for each case, so the null check below cannot see a key left by an earlier one.
    KavuObj key;
    EXPECT_EQ(Kavu_importKey(&key, ctx_, c.kind, c.der->data(), l), c.wantImport);
    if (c.wantImport != 0) {
      EXPECT_EQ(key.h, nullptr);
    } else {
      EXPECT_GT(Kavu_getSize(key), 0);
    }
  }
  // Arguments.
  KavuObj key;
  EXPECT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_PKCS8, nullptr, 10), KAVU_ERR_ARG);
  EXPECT_EQ(Kavu_importKey(&key, nullptr, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), KAVU_ERR_ARG);
  EXPECT_EQ(Kavu_importKey(&key, pub_, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), KAVU_ERR_ARG);
  EXPECT_EQ(Kavu_importKey(nullptr, ctx_, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), KAVU_ERR_ARG);
  // A failure after allocation releases a key the handle held before.
  ASSERT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), 0);
  // longD is well-formed DER and fails only on the size of d, by which time the old key is gone.
  // The p1 case below already fails on its DER structure.
  EXPECT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_RSA_PKCS1, longD.data(), len(longD)), KAVU_ERR_MATERIAL);
  EXPECT_EQ(key.h, nullptr);
  // A failure before allocation leaves it as it was.
  ASSERT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), 0);
  void* before = key.h;
  EXPECT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_PKCS8, p1.data(), len(p1)), KAVU_ERR_DER);
  EXPECT_EQ(key.h, before);
  // Importing the same form again into the handle reuses its block.
  ASSERT_EQ(Kavu_importKey(&key, ctx_, KAVU_IMPORT_PKCS8, p8.data(), len(p8)), 0);
  // The block can be reused because the handle holds its only reference and the same form needs no
  // more room.
  EXPECT_EQ(key.h, before);
}

TEST_F(KavuEdge, KeyOutlivesItsContext) {
  // Raw operations need no generator, so they work after the context is gone.
  Kavu_dispose(&ctx_.h);
  // Disposing clears a handle only when the last reference goes, as NewDisposeLink shows. A null
  // here therefore also means that the imported keys hold no reference to the context.
  ASSERT_EQ(ctx_.h, nullptr);
  Bytes c = ref_random(64), out(64);
  c[0] = 0;
  ASSERT_EQ(Kavu_rsaDecrypt(prv_, 0, 0, c.data(), 64, out.data()), 64);
  EXPECT_EQ(out, ref_decrypt(ref_, RSA_NO_PADDING, c));
}

TEST(KavuObjects, NewDisposeLink) {
  void* h = nullptr;
  Kavu_dispose(&h);  // null handle: nothing
  Kavu_dispose(nullptr);
  void* a = Kavu_new(&h, nullptr, KAVU_T_RSAPUB, 32);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Kavu_hdr(a)->refs, 1);
  EXPECT_EQ(Kavu_hdr(a)->capacity, 32u);
  EXPECT_TRUE(Kavu_isA(a, KAVU_T_KEY));
  EXPECT_TRUE(Kavu_isA(a, KAVU_T_RSAKEY));
  EXPECT_FALSE(Kavu_isA(a, KAVU_T_RSAPRIV));
  // Two references: dispose leaves object and handle in place.
  EXPECT_EQ(Kavu_link(a), a);
  Kavu_dispose(&h);
  EXPECT_EQ(h, a);
  EXPECT_EQ(Kavu_hdr(a)->refs, 1);
  // Smaller request with one reference reuses the block.
  EXPECT_EQ(Kavu_new(&h, nullptr, KAVU_T_RSAPRIV, 16), a);
  EXPECT_EQ(Kavu_typeOf(h), KAVU_T_RSAPRIV);
  // A shared object is not reused: the new one is separate.
  void* other = Kavu_link(h);
  // Linking raised the count to 2, so the old block cannot be overwritten for this handle.
  // Kavu_new gives up h's reference to it, leaving other with a count of 1, and stores a new
  // object in h.
  void* b = Kavu_new(&h, nullptr, KAVU_T_RSAPUB, 16);
  EXPECT_NE(b, other);
  EXPECT_EQ(Kavu_hdr(other)->refs, 1);
  Kavu_dispose(&other);
  EXPECT_EQ(other, nullptr);
  Kavu_dispose(&h);
  EXPECT_EQ(h, nullptr);
  // Type tree.
  EXPECT_EQ(Kavu_RTI[KAVU_T_SWCONTEXT], KAVU_T_CONTEXT);
  EXPECT_EQ(Kavu_RTI[KAVU_T_AESKEY], KAVU_T_SYMKEY);
  EXPECT_EQ(Kavu_RTI[KAVU_T_DESKEY], KAVU_T_SYMKEY);
  // The table gives the parent of a type; 0 marks one without a parent.
  EXPECT_EQ(Kavu_RTI[KAVU_T_RNG], 0);
}

TEST(KavuObjects, Contexts) {
  KavuObj un, se;
  ASSERT_EQ(Kavu_getUnseededSwContext(&un), 0);
  ASSERT_EQ(Kavu_getSeededSwContext(&se), 0);
  void* rng = Kavu_swContextRng(un);
  ASSERT_NE(rng, nullptr);
  EXPECT_EQ(Kavu_typeOf(rng), KAVU_T_RNG);
  // The object's own bytes begin with this text. The count of 43 covers its 42 characters and the
  // terminating zero.
  EXPECT_EQ(std::memcmp(rng, "(( THIS OBJECT CAN'T PROVIDE RANDOMNESS ))", 43), 0);
  uint8_t buf[16];
  EXPECT_EQ(Kavu_rng(rng, buf, 16), KAVU_ERR_NORANDOM);
  // Kavu_rng takes a context as well as the generator object passed above.
  EXPECT_EQ(Kavu_rng(se, buf, 16), 0);
  EXPECT_EQ(Kavu_rng(nullptr, buf, 16), KAVU_ERR_ARG);
  EXPECT_EQ(Kavu_getSize(un), KAVU_ERR_TYPE);
  // Key sizes of the symmetric keys: an AES key reports its block length,
  // a DES key has no size.
  const uint8_t kb[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  KavuObj aes, des;
  ASSERT_EQ(Kavu_aesKey(&aes, un, 0, kb, 16, 16), 0);
  EXPECT_EQ(Kavu_getSize(aes), 16);
  ASSERT_EQ(Kavu_desKey(&des, un, 0, kb, 24), 0);
  EXPECT_EQ(Kavu_getSize(des), KAVU_ERR_TYPE);
  EXPECT_EQ(Kavu_getUnseededSwContext(nullptr), KAVU_ERR_ARG);
  // Making a context again in the same handle reuses it and renews the generator.
  void* before = un.h;
  ASSERT_EQ(Kavu_getUnseededSwContext(&un), 0);
  EXPECT_EQ(un.h, before);
  EXPECT_EQ(Kavu_rng(un, buf, 16), KAVU_ERR_NORANDOM);
}

}  // namespace
