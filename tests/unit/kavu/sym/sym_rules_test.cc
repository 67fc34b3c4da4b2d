// Argument rules and error codes of the AES and DES calls, and the
// properties of keys: two-key triple DES, parity, contexts, reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kat_reader.h"
#include "kavu_key.h"
#include "kavu_obj.h"
#include "kavu_sym.h"

namespace {

// Tests take the first 8, 16, 24 or 32 bytes as a key. The same bytes also serve as plaintext
// where the content does not matter.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Each refused row breaks one argument of an otherwise accepted call, so a wrong result points at
// the rule that is missing.
TEST(AesKeyRules, Table) {
  struct Case {
    const char* what;
    bool nullHandle;
    bool nullBytes;
    int32_t flags, keylen, blocklen, want;
  } cases[] = {
      {"128-bit key", false, false, 0, 16, 16, 0},
      {"192-bit key", false, false, 0, 24, 16, 0},
      {"256-bit key", false, false, 0, 32, 16, 0},
      {"null handle", true, false, 0, 16, 16, KAVU_ERR_ARG},
      {"null key bytes", false, true, 0, 16, 16, KAVU_ERR_ARG},
      {"flags other than 0", false, false, 1, 16, 16, KAVU_ERR_ARG},
      {"key of 15 bytes", false, false, 0, 15, 16, KAVU_ERR_ARG},
      {"key of 20 bytes", false, false, 0, 20, 16, KAVU_ERR_ARG},
      {"key of 0 bytes", false, false, 0, 0, 16, KAVU_ERR_ARG},
      {"negative key length", false, false, 0, -16, 16, KAVU_ERR_ARG},
      {"block of 8 bytes", false, false, 0, 16, 8, KAVU_ERR_ARG},
      // Rijndael's longer blocks are not used by the system and are refused.
      {"block of 24 bytes", false, false, 0, 16, 24, KAVU_ERR_ARG},
      {"block of 32 bytes", false, false, 0, 32, 32, KAVU_ERR_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as null so that a refused call can be seen to have left the handle alone.
    void* k = nullptr;
    EXPECT_EQ(Kavu_aesKey(c.nullHandle ? nullptr : &k, nullptr, c.flags, c.nullBytes ? nullptr : kKey,
                          c.keylen, c.blocklen),
              c.want);
    if (c.want == 0) {
      EXPECT_EQ(Kavu_typeOf(k), KAVU_T_AESKEY);
      // The size of an AES key object is its block, not its key length: 16 is expected for the 24-
      // and 32-byte keys too.
      EXPECT_EQ(Kavu_getSize(k), 16);
    } else {
      EXPECT_EQ(k, nullptr);
    }
    Kavu_dispose(&k);
  }
}

// Only 8, 16 and 24 bytes are accepted. The lengths next to them are tried as well, since a check
// by range or by rounding would let 7, 9, 15 or 23 through.
TEST(DesKeyRules, Table) {
  struct Case {
    int32_t keylen, flags, want;
  } cases[] = {
      {8, 0, 0},
      {16, 0, 0},
      {24, 0, 0},
      {24, 0x1234, 0},  // flags are not examined
      {0, 0, KAVU_ERR_ARG},
      {7, 0, KAVU_ERR_ARG},
      {9, 0, KAVU_ERR_ARG},
      {15, 0, KAVU_ERR_ARG},
      {23, 0, KAVU_ERR_ARG},
      {32, 0, KAVU_ERR_ARG},
      {-8, 0, KAVU_ERR_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key length " + std::to_string(c.keylen));
    void* k = nullptr;
    EXPECT_EQ(Kavu_desKey(&k, nullptr, c.flags, kKey, c.keylen), c.want);
    // A refused call leaves k null, and the type of a null handle reads as 0.
    EXPECT_EQ(Kavu_typeOf(k), c.want == 0 ? KAVU_T_DESKEY : 0u);
    Kavu_dispose(&k);
  }
  // The loop above passes a real handle and real key bytes in each row, so the two null cases are
  // tried here.
  void* k = nullptr;
  EXPECT_EQ(Kavu_desKey(nullptr, nullptr, 0, kKey, 8), KAVU_ERR_ARG);
  EXPECT_EQ(Kavu_desKey(&k, nullptr, 0, nullptr, 8), KAVU_ERR_ARG);
}

// Cipher-call rules shared by AES and DES: (key kind, direction, len, iv?,
// in null?) -> result; a failing or empty call writes nothing.
TEST(CipherCallRules, Table) {
  // Both keys stay alive for the whole table, so a row can give either cipher the other one's key.
  void *aes = nullptr, *des = nullptr;
  ASSERT_EQ(Kavu_aesKey(&aes, nullptr, 0, kKey, 16, 16), 0);
  ASSERT_EQ(Kavu_desKey(&des, nullptr, 0, kKey, 24), 0);
  enum Which { AES, DES };
  // OWN is the key that fits the cipher under test, OTHER is a valid key of the other cipher, and
  // NONE is null.
  enum KeyArg { OWN, OTHER, NONE };
  struct Case {
    const char* what;
    Which which;
    KeyArg key;
    int32_t len;
    bool cbc, nullIn;
    int32_t want;
  } cases[] = {
      {"AES one block", AES, OWN, 16, true, false, 16},
      {"AES len 20", AES, OWN, 20, true, false, KAVU_ERR_ARG},
      {"AES len 8", AES, OWN, 8, false, false, KAVU_ERR_ARG},
      {"AES len 0 writes nothing", AES, OWN, 0, true, false, 16},
      {"AES negative len", AES, OWN, -16, true, false, KAVU_ERR_ARG},
      {"AES with a DES key", AES, OTHER, 16, true, false, KAVU_ERR_ARG},
      {"AES with no key", AES, NONE, 16, true, false, KAVU_ERR_ARG},
      {"AES null input", AES, OWN, 16, true, true, KAVU_ERR_ARG},
      {"DES one block", DES, OWN, 8, true, false, 8},
      {"DES len 12", DES, OWN, 12, false, false, KAVU_ERR_ARG},
      {"DES len 0 writes nothing", DES, OWN, 0, true, false, 8},
      {"DES negative len", DES, OWN, -8, true, false, KAVU_ERR_ARG},
      {"DES with an AES key", DES, OTHER, 16, true, false, KAVU_ERR_ARG},
      {"DES with no key", DES, NONE, 8, true, false, KAVU_ERR_ARG},
      {"DES null input", DES, OWN, 8, false, true, KAVU_ERR_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 7 stands beside the two named directions with the same expected results, so the accepted
    // rows must accept it too: the direction is not a reason for refusal.
    for (int32_t dir : {KAVU_ENCRYPT, KAVU_DECRYPT, 7}) {
      // Buffers are made anew for each direction because a successful CBC call changes iv. The
      // values 9, 3 and 0xa5 are marks that make an unwanted write visible.
      uint8_t in[32] = {9}, out[32], iv[16] = {3};
      std::memset(out, 0xa5, sizeof out);
      // Picks aes when both comparisons agree. For a DES row with OTHER both are false, so they
      // are equal and the AES key is passed; for a DES row with OWN they differ and the DES key is
      // passed.
      const void* key = c.key == NONE ? nullptr : ((c.which == AES) == (c.key == OWN) ? aes : des);
      const uint8_t* src = c.nullIn ? nullptr : in;
      int32_t r = c.which == AES ? Kavu_aes(key, dir, c.cbc ? iv : nullptr, src, out, c.len)
                                 : Kavu_des(key, dir, c.cbc ? iv : nullptr, src, out, c.len);
      EXPECT_EQ(r, c.want);
      // A length of 0 succeeds and returns the block size, so it cannot be told apart by the
      // result. It must leave output and vector as untouched as an error does.
      if (r < 0 || c.len == 0) {
        EXPECT_EQ(out[0], 0xa5);
        EXPECT_EQ(iv[0], 3);
      }
    }
  }
  EXPECT_EQ(Kavu_aesWith(7, aes, 0, nullptr, kKey, nullptr, 16), KAVU_ERR_ARG) << "unknown implementation";
  Kavu_dispose(&aes);
  Kavu_dispose(&des);
}

// Runs one message under a key made just for it. The vector is a local constant, so any two runs
// start from the same chain and their outputs differ only through key, direction, mode or data.
std::vector<uint8_t> desRun(const uint8_t* key, int32_t keylen, int32_t dir, bool cbc,
                            const std::vector<uint8_t>& in) {
  void* k = nullptr;
  EXPECT_EQ(Kavu_desKey(&k, nullptr, 0, key, keylen), 0);
  std::vector<uint8_t> out(in.size());
  uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Kavu_des(k, dir, cbc ? iv : nullptr, in.data(), out.data(), int32_t(in.size())), 8);
  Kavu_dispose(&k);
  return out;
}

TEST(DesKeys, TwoKeyEqualsThreeKeyWithK3EqualK1AndParityIsIgnored) {
  std::mt19937 g(77);
  for (int iter = 0; iter < 8; ++iter) {
    uint8_t k24[24], k16[16], flipped[24];
    for (auto& b : k16) b = uint8_t(g());
    std::memcpy(k24, k16, 16);
    // Lays the three-key form out as K1, K2, K1, which is what a 16-byte key K1, K2 stands for.
    std::memcpy(k24 + 16, k16, 8);
    // Flips the low bit in all 24 bytes, so if even one of them entered the key schedule the
    // output would change.
    for (int i = 0; i < 24; ++i) flipped[i] = uint8_t(k24[i] ^ 1);  // the low bit of each byte is parity
    std::vector<uint8_t> data(64);
    for (auto& b : data) b = uint8_t(g());
    for (bool cbc : {false, true})
      for (int32_t dir : {KAVU_ENCRYPT, KAVU_DECRYPT}) {
        SCOPED_TRACE(std::string(cbc ? "CBC" : "ECB") + (dir ? " decrypt" : " encrypt"));
        // The 24-byte key gives the reference, and the 16-byte key and the flipped key must each
        // reproduce it in both modes and directions.
        const auto want = desRun(k24, 24, dir, cbc, data);
        EXPECT_EQ(toHex(desRun(k16, 16, dir, cbc, data)), toHex(want));
        EXPECT_EQ(toHex(desRun(flipped, 24, dir, cbc, data)), toHex(want));
      }
  }
}

TEST(SymKeys, MadeOnAContextOutliveItAndReuseLeavesNoStaleRounds) {
  void* ctx = nullptr;
  ASSERT_EQ(Kavu_getUnseededSwContext(&ctx), 0);
  void* k = nullptr;
  // Starts with the longest key on purpose: AES-256 has 14 rounds and AES-128 has 10, so making
  // the shorter key over it would show round keys or a round count left behind.
  ASSERT_EQ(Kavu_aesKey(&k, ctx, 0, kKey, 32, 16), 0);
  EXPECT_EQ(Kavu_contextOf(k), ctx);
  // The same handle made again as a 128-bit key must behave as a fresh one.
  ASSERT_EQ(Kavu_aesKey(&k, nullptr, 0, kKey, 16, 16), 0);
  // The context is gone before either key encrypts, so the results below cannot lean on it.
  Kavu_dispose(&ctx);
  void* fresh = nullptr;
  ASSERT_EQ(Kavu_aesKey(&fresh, nullptr, 0, kKey, 16, 16), 0);
  uint8_t a[32] = {}, b[32] = {};
  // Two blocks without chaining, with the 32 key bytes as plaintext. The reused handle and the
  // fresh one must agree on both blocks.
  EXPECT_EQ(Kavu_aes(k, KAVU_ENCRYPT, nullptr, kKey, a, 32), 16);
  EXPECT_EQ(Kavu_aes(fresh, KAVU_ENCRYPT, nullptr, kKey, b, 32), 16);
  EXPECT_EQ(toHex(a, 32), toHex(b, 32));
  Kavu_dispose(&k);
  Kavu_dispose(&fresh);
}

}  // namespace
