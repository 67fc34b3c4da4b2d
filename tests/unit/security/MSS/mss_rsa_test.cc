// RSA messages framed block by block and encrypted with OpenSSL's raw RSA,
// decrypted with private (PKCS#8) and public (SubjectPublicKeyInfo) keys;
// and the framing faults with their exact errors.
#include <gtest/gtest.h>

#include "mss_test_util.h"

namespace {

// Decrypts messages that the helpers frame and OpenSSL encrypts, so the RSA arithmetic is checked
// against a separate implementation. A key's DER bytes go through keyOver into run, and the result
// is compared with the plaintext or with lastError. The round trips cover both message forms and
// both key halves, the fault table damages one thing per row, and the last test fixes how bytes
// are taken from two blocks. Keys are reached through functions, so they are generated on first
// use, once the providers are loaded.
struct KeyCase {
  const char* what;
  const RsaKey& (*key)();
  uint32_t type;
  bool priv;
};

const KeyCase kKeys[] = {
    {"RSA-512 private", rsa512, MSS_KEY_RSA512, true},
    {"RSA-1024 private", rsa1024, MSS_KEY_RSA1024, true},
    {"RSA-512 public", rsa512, MSS_KEY_RSA512, false},
    {"RSA-1024 public", rsa1024, MSS_KEY_RSA1024, false},
};

TEST(MssRsa, RoundTripsBothForms) {
  for (const auto& kc : kKeys) {
    SCOPED_TRACE(kc.what);
    const RsaKey& rk = kc.key();
    Bytes value = kc.priv ? rk.pkcs8 : rk.spki;
    sec_key_s key = keyOver(kc.type, value);
    // A block less its two framing bytes: 62 for RSA-512 and 126 for RSA-1024. The lengths below
    // fall on both sides of one full block.
    const size_t per = size_t(rk.k - 2);
    for (size_t len : {size_t(0), size_t(1), per - 1, per, per + 1, size_t(200), 3 * per}) {
      // Filler blocks after the plaintext must not reach the output, which ends at the stated
      // length.
      for (int extra : {0, 1}) {
        SCOPED_TRACE("plaintext " + std::to_string(len) + " extra blocks " + std::to_string(extra));
        const Bytes plain = randomBytes(len, uint32_t(len) + 99);
        Result r = run(mss_rsa_decrypt_message, &key, rsaMessage(rk, plain, kc.priv, false, extra));
        ASSERT_EQ(r.rc, 0) << lastError().text;
        EXPECT_EQ(hex(r.out), hex(plain));
        // Form 3 carries its 4-byte length inside the payload. For RSA-512 the limit is 3 * 62 =
        // 186, which leaves out the lengths 186 and 200; for RSA-1024 it is 378, which leaves out
        // only 378.
        if (len + 4 <= 3 * per) {
          r = run(mss_rsa_decrypt_message3, &key, rsaMessage(rk, plain, kc.priv, true, extra));
          ASSERT_EQ(r.rc, 0) << lastError().text;
          EXPECT_EQ(hex(r.out), hex(plain));
        }
      }
    }
    // RSA calls store no schedule in the key, so none is released.
    EXPECT_EQ(key.schedule, nullptr);
  }
}

// Messages damaged one way each, with the RSA-1024 private key unless the
// row names another key; expected code and catalogue message.
TEST(MssRsa, FaultsTable) {
  const RsaKey& rk = rsa1024();
  const Bytes plain200 = randomBytes(200, 5);
  const Bytes good = rsaMessage(rk, plain200, true);  // 5 + 256 bytes, L = 200
  ASSERT_EQ(good.size(), 5u + 256u);
  auto withFirst = [](Bytes m, uint8_t b) {
    m[0] = b;
    return m;
  };
  auto encrypted = [&](Bytes block) { return rawPublic(rk, block); };
  Bytes blockFE = rsaBlock(rk, Bytes(126, 7));
  blockFE.back() = 0xFE;
  Bytes block01 = rsaBlock(rk, Bytes(126, 7));
  // A block starting 0x01 is still below a 1024-bit modulus, whose top bit is set, so OpenSSL
  // encrypts it and the fault shows only after decryption.
  block01[0] = 0x01;
  Bytes lengthTooBig = good;
  lengthTooBig[4] = 253;  // L = 253 > 2 * 126 (bytes 1..4 hold 0,0,0,253)
  lengthTooBig[3] = 0;
  Bytes lengthHuge = good;
  // 0xFFFFFFFF is -1 when read as signed and wraps when rounded up in 32 bits; it must still end
  // as a framing error.
  lengthHuge[1] = lengthHuge[2] = lengthHuge[3] = lengthHuge[4] = 0xFF;

  Bytes pkcs8 = rk.pkcs8, pkcs1 = rk.pkcs1, small = rsa512().pkcs8;
  Bytes servicePrv = cat({Bytes{0x11, 0x04, 0x00}, Bytes(256, 1)});
  // Code 7 with 245 is refused framing, 29 with 570 a bad decrypted block, 29 with 568 a failed
  // import or RSA step. The RSA-512 row with a 1024-bit key passes 128 ciphertext bytes, two
  // blocks of 64, so it gets beyond the framing. In form 3 one block leaves 126 - 4 = 122 bytes
  // for data, so L = 122 is accepted and 123 refused.
  struct Case {
    const char* what;
    Bytes* keyValue;
    uint32_t type;
    EntryPoint fn;
    Bytes msg;
    int rc, catMsg;
    const char* textHas;
  } cases[] = {
      {"two blocks, L = 200", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message, good, 0, 0, nullptr},
      {"first byte 0x02", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message, withFirst(good, 0x02), 7, 245,
       "(mss_rsa_decrypt_message):buffer length(261)"},
      {"one byte short", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message,
       Bytes(good.begin(), good.end() - 1), 7, 245, nullptr},
      {"header only", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message, Bytes(good.begin(), good.begin() + 5),
       7, 245, nullptr},
      {"L beyond the payload", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message, lengthTooBig, 7, 245,
       nullptr},
      {"L of 4 GiB", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message, lengthHuge, 7, 245, nullptr},
      {"block ending 0xFE", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message,
       cat({Bytes{0x01}, be32(10), encrypted(blockFE)}), 29, 570, "The decrypted message is not valid."},
      {"block starting 0x01", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message,
       cat({Bytes{0x01}, be32(10), encrypted(block01)}), 29, 570, nullptr},
      {"PKCS#1 key fails the import", &pkcs1, MSS_KEY_RSA1024, mss_rsa_decrypt_message, good, 29, 568,
       "Kavu_importKey"},
      {"RSA-512 type with a 1024-bit key", &pkcs8, MSS_KEY_RSA512, mss_rsa_decrypt_message,
       cat({Bytes{0x01}, be32(10), Bytes(good.begin() + 5, good.begin() + 5 + 128)}), 29, 568,
       "Kavu_rsa*crypt"},
      {"RSA-1024 type with a 512-bit key", &small, MSS_KEY_RSA1024, mss_rsa_decrypt_message, good, 29, 568,
       "Kavu_rsa*crypt"},
      {"service private form cannot be converted", &servicePrv, MSS_KEY_RSA1024, mss_rsa_decrypt_message,
       good, 27, 569, "not valid: it does not represent"},
      {"form 3 given a form-1 message", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message3, good, 7, 245,
       "(mss_rsa_decrypt_message3)"},
      {"form 3 of one byte", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message3, Bytes{0x02}, 7, 245, nullptr},
      {"form 3 with L beyond its payload", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message3,
       cat({Bytes{0x02}, encrypted(rsaBlock(rk, cat({be32(123), Bytes(122, 1)})))}), 7, 245, nullptr},
      {"form 3 with L filling its payload", &pkcs8, MSS_KEY_RSA1024, mss_rsa_decrypt_message3,
       cat({Bytes{0x02}, encrypted(rsaBlock(rk, cat({be32(122), Bytes(122, 1)})))}), 0, 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sec_key_s key = keyOver(c.type, *c.keyValue);
    Result r = run(c.fn, &key, c.msg);
    EXPECT_EQ(r.rc, c.rc);
    // Success rows hold only placeholders for the error columns, so the checks below are skipped.
    if (c.rc == 0) {
      EXPECT_FALSE(r.out.empty());
      continue;
    }
    EXPECT_TRUE(r.outEmpty);
    const SeenError err = lastError();
    EXPECT_EQ(err.id, c.rc);
    EXPECT_EQ(err.cat, "qvseclib.cat");
    EXPECT_EQ(err.msg, c.catMsg);
    if (c.textHas) {
      EXPECT_NE(err.text.find(c.textHas), std::string::npos) << err.text;
    }
  }
}

TEST(MssRsa, SpecTwoBlocksTakeTheirShares) {
  // 126 payload bytes come from the first block and 74 from the second.
  const RsaKey& rk = rsa1024();
  const Bytes first = randomBytes(126, 1), second = randomBytes(126, 2);
  // Both payloads are full and rsaMessage is not used, so the expected split does not rest on that
  // helper's way of cutting.
  const Bytes msg =
      cat({Bytes{0x01}, be32(200), rawPublic(rk, rsaBlock(rk, first)), rawPublic(rk, rsaBlock(rk, second))});
  Bytes value = rk.pkcs8;
  sec_key_s key = keyOver(MSS_KEY_RSA1024, value);
  Result r = run(mss_rsa_decrypt_message, &key, msg);
  ASSERT_EQ(r.rc, 0);
  // The last 126 - 74 = 52 bytes of the second payload must not appear.
  EXPECT_EQ(hex(r.out), hex(cat({first, Bytes(second.begin(), second.begin() + 74)})));
}

}  // namespace
