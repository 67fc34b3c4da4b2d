// AES and DES messages made with OpenSSL's CBC: both message forms, every
// symmetric key type, the framing faults, and the stored schedule.
#include <gtest/gtest.h>

#include "mss_test_util.h"

namespace {

// Runs the AES and DES entry points on messages built here and encrypted by OpenSSL. A kSym row
// ties a key type to its sizes, its cipher and its two entry points; prefixedMessage and
// rivMessage build the input for them, and run decrypts it. One key struct serves both forms, so
// the schedule stored by the first call is used by later ones and must be released before the
// struct goes. The fault test picks rows by index, so the order of kSym matters.
struct SymCase {
  const char* what;
  uint32_t type;
  size_t keylen, block;
  const char* cipher;  // OpenSSL name
  EntryPoint prefixed, riv;
};

const SymCase kSym[] = {
    {"AES-128", MSS_KEY_AES128, 16, 16, "AES-128-CBC", mss_aes_decrypt_message, mss_aes_riv_decrypt_message2},
    {"AES-256", MSS_KEY_AES256, 32, 16, "AES-256-CBC", mss_aes_decrypt_message, mss_aes_riv_decrypt_message2},
    {"DES 0x010101", MSS_KEY_DES_A, 8, 8, "DES-CBC", mss_des_decrypt_message, mss_des_riv_decrypt_message2},
    {"DES 0x010202", MSS_KEY_DES_B, 8, 8, "DES-CBC", mss_des_decrypt_message, mss_des_riv_decrypt_message2},
    {"triple DES", MSS_KEY_3DES, 24, 8, "DES-EDE3-CBC", mss_des_decrypt_message,
     mss_des_riv_decrypt_message2},
};

// 0x01, L, then the plaintext padded with filler to whole blocks (at least
// one), encrypted with the key's first block as the initial vector.
Bytes prefixedMessage(const SymCase& c, const Bytes& key, const Bytes& plain, size_t extraBlocks = 0) {
  // Rounding up gives 0 for an empty plaintext, hence the minimum of one block. With AES, 49 bytes
  // become 64, or 80 with one extra block.
  size_t n = std::max(c.block, (plain.size() + c.block - 1) / c.block * c.block) + extraBlocks * c.block;
  Bytes padded = cat({plain, randomBytes(n - plain.size(), 3)});
  // AES-256 and triple DES keys are longer than a block: 16 of 32 and 8 of 24 bytes are taken.
  Bytes iv(key.begin(), key.begin() + long(c.block));
  return cat({Bytes{0x01}, be32(uint32_t(plain.size())), opensslCbc(c.cipher, key, iv, padded)});
}

// iv, then plaintext and p padding bytes (1..block) whose last one is p-1.
Bytes rivMessage(const SymCase& c, const Bytes& key, const Bytes& plain) {
  const Bytes iv = randomBytes(c.block, uint32_t(plain.size()) + 11);
  // p cannot be 0: whole blocks of plaintext get a full block of padding. With AES, 20 bytes give
  // p = 12 and a last byte of 11; 16 bytes give p = 16 and 15.
  const size_t p = c.block - plain.size() % c.block;
  // Random values here mean that a decryptor may rely on the last padding byte only.
  Bytes pad = randomBytes(p, 4);
  pad.back() = uint8_t(p - 1);
  return cat({iv, opensslCbc(c.cipher, key, iv, cat({plain, pad}))});
}

TEST(MssSym, RoundTripsBothForms) {
  for (const auto& c : kSym) {
    SCOPED_TRACE(c.what);
    Bytes value = randomBytes(c.keylen, uint32_t(c.type));
    sec_key_s key = keyOver(c.type, value);
    for (size_t len : {size_t(0), size_t(1), c.block - 1, c.block, 3 * c.block + 1, size_t(1000)}) {
      SCOPED_TRACE("plaintext " + std::to_string(len));
      const Bytes plain = randomBytes(len, uint32_t(len) * 3 + 1);
      // Odd lengths get one extra filler block: 1, block - 1 and 3 * block + 1.
      Result r = run(c.prefixed, &key, prefixedMessage(c, value, plain, len % 2));
      ASSERT_EQ(r.rc, 0) << lastError().text;
      EXPECT_EQ(hex(r.out), hex(plain));
      r = run(c.riv, &key, rivMessage(c, value, plain));
      ASSERT_EQ(r.rc, 0) << lastError().text;
      EXPECT_EQ(hex(r.out), hex(plain));
    }
    // The first call stored the schedule; later calls used it.
    EXPECT_NE(key.schedule, nullptr);
    mss_release_key_schedule(&key);
    EXPECT_EQ(key.schedule, nullptr);
  }
}

TEST(MssSym, FaultsTable) {
  // These must be references, since the loop below compares addresses to choose the key. Index 4
  // is triple DES, hence the 24-byte desKey.
  const SymCase& aes = kSym[0];
  const SymCase& des = kSym[4];
  Bytes aesKey = randomBytes(16, 8), desKey = randomBytes(24, 9);
  const Bytes good = prefixedMessage(aes, aesKey, Bytes(20, 5));  // 5 + 32
  Bytes second = good;
  second[0] = 0x02;
  Bytes lengthBeyond = good;
  lengthBeyond[4] = 33;  // L = 33 > 32 bytes of ciphertext
  // One decrypted block whose last byte says 256 bytes of padding.
  Bytes lastFF(16, 0);
  lastFF.back() = 0xFF;
  const Bytes iv(16, 6);
  const Bytes padTooLong = cat({iv, opensslCbc("AES-128-CBC", aesKey, iv, lastFF)});
  Bytes lastF(16, 0);
  lastF.back() = 0x0F;  // exactly the whole block is padding: empty plaintext
  const Bytes padAll = cat({iv, opensslCbc("AES-128-CBC", aesKey, iv, lastF)});
  // outLen counts only when rc is 0. Random iv messages of 16, 17 and 31 bytes leave 0, 1 and 15
  // bytes after the iv, so none holds a whole block.
  struct Case {
    const char* what;
    const SymCase& sc;
    EntryPoint fn;
    Bytes msg;
    int rc;
    size_t outLen;
  } cases[] = {
      {"AES prefixed", aes, mss_aes_decrypt_message, good, 0, 20},
      {"AES prefixed, first byte 0x02", aes, mss_aes_decrypt_message, second, 7, 0},
      {"AES prefixed, one byte short", aes, mss_aes_decrypt_message, Bytes(good.begin(), good.end() - 1), 7,
       0},
      {"AES prefixed, header only", aes, mss_aes_decrypt_message, Bytes(good.begin(), good.begin() + 5), 7,
       0},
      {"AES prefixed, L beyond the ciphertext", aes, mss_aes_decrypt_message, lengthBeyond, 7, 0},
      {"AES random iv of exactly 16 bytes", aes, mss_aes_riv_decrypt_message2, Bytes(16, 1), 7, 0},
      {"AES random iv of 17 bytes", aes, mss_aes_riv_decrypt_message2, Bytes(17, 1), 7, 0},
      {"AES random iv of 31 bytes", aes, mss_aes_riv_decrypt_message2, Bytes(31, 1), 7, 0},
      {"AES random iv, padding longer than the data", aes, mss_aes_riv_decrypt_message2, padTooLong, 7, 0},
      {"AES random iv, all padding", aes, mss_aes_riv_decrypt_message2, padAll, 0, 0},
      {"DES random iv of exactly 8 bytes", des, mss_des_riv_decrypt_message2, Bytes(8, 1), 7, 0},
      {"DES random iv of 12 bytes", des, mss_des_riv_decrypt_message2, Bytes(12, 1), 7, 0},
      {"DES prefixed, ciphertext of 12 bytes", des, mss_des_decrypt_message, Bytes(17, 1), 7, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // sc refers to the kSym element itself; held by value, its address would never equal that of
    // aes and the AES rows would get desKey.
    sec_key_s key = keyOver(c.sc.type, &c.sc == &aes ? aesKey : desKey);
    Result r = run(c.fn, &key, c.msg);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.out.size(), c.outLen);
      // outEmpty needs length 0 and a null pointer together, so the all-padding row must return a
      // non-null block of length 0.
      EXPECT_FALSE(r.outEmpty) << "success gives a block even for an empty plaintext";
    } else {
      EXPECT_TRUE(r.outEmpty);
      const SeenError err = lastError();
      EXPECT_EQ(err.id, c.rc);
      EXPECT_EQ(err.msg, 245);
    }
    mss_release_key_schedule(&key);
  }
}

}  // namespace
