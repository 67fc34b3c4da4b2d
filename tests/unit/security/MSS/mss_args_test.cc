// Argument and key checks of every entry point: error codes, catalogue
// messages and inserts, and the emptied output.
#include <gtest/gtest.h>

#include "mss_test_util.h"

namespace {

// Runs the six decryption entry points from one table and checks how they refuse bad calls.
// validValue supplies key bytes that suit a type, keyOver wraps them in a sec_key_s, and lastError
// reads the error right after the call. The first test breaks one argument at a time, the second
// varies the key under good arguments, and the third hands each entry point valid keys of other
// ciphers.
struct Entry {
  const char* name;
  EntryPoint fn;
  uint32_t ownType;  // a type the entry point accepts
};

const Entry kEntries[] = {
    {"mss_rsa_decrypt_message", mss_rsa_decrypt_message, MSS_KEY_RSA512},
    {"mss_rsa_decrypt_message3", mss_rsa_decrypt_message3, MSS_KEY_RSA512},
    {"mss_aes_decrypt_message", mss_aes_decrypt_message, MSS_KEY_AES128},
    {"mss_des_decrypt_message", mss_des_decrypt_message, MSS_KEY_DES_A},
    {"mss_aes_riv_decrypt_message2", mss_aes_riv_decrypt_message2, MSS_KEY_AES128},
    {"mss_des_riv_decrypt_message2", mss_des_riv_decrypt_message2, MSS_KEY_DES_A},
};

// RSA needs a real encoded key, since the key check refuses junk DER, while constant bytes of the
// right length do for the others. Types not listed get 8 bytes, so a triple DES caller must bring
// its own 24.
Bytes validValue(uint32_t type) {
  switch (type) {
    case MSS_KEY_RSA512:
      return rsa512().pkcs8;
    case MSS_KEY_AES128:
      return Bytes(16, 0x11);
    default:
      return Bytes(8, 0x22);
  }
}

TEST(MssArguments, EveryEntryPoint) {
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.name);
    Bytes value = validValue(e.ownType);
    sec_key_s key = keyOver(e.ownType, value);
    Bytes msg(64, 0x01);
    sec_buffer_s in{int32_t(msg.size()), msg.data()};
    // Points at the vector's storage, so an entry point may clear the fields but must not free the
    // old pointer.
    sec_buffer_s out{7, msg.data()};
    struct Case {
      const char* what;
      sec_key_s* key;
      sec_buffer_s* in;
      sec_buffer_s* out;
      int param;
    };
    sec_buffer_s emptyIn{0, msg.data()}, negIn{-4, msg.data()}, nullBytes{16, nullptr};
    const Case cases[] = {
        {"null key", nullptr, &in, &out, 1},
        {"null input", &key, nullptr, &out, 2},
        {"empty input", &key, &emptyIn, &out, 2},
        {"negative input length", &key, &negIn, &out, 2},
        {"input without bytes", &key, &nullBytes, &out, 2},
        {"null output", &key, &in, nullptr, 3},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // The previous row emptied out; without this reset the checks below would pass even if the
      // call left it alone.
      out = {7, msg.data()};
      EXPECT_EQ(e.fn(c.key, c.in, c.out), MSS_E_ARG);
      const SeenError err = lastError();
      EXPECT_EQ(err.id, 4);
      EXPECT_EQ(err.cat, "qvseclib.cat");
      EXPECT_EQ(err.msg, 179);
      // Message 179 is common to these failures, so the name and position tell them apart: a null
      // output on mss_des_decrypt_message must give that name and number 3.
      EXPECT_NE(err.text.find(std::string("provided to ") + e.name + "."), std::string::npos) << err.text;
      EXPECT_NE(err.text.find("Positional parameter number: " + std::to_string(c.param)), std::string::npos)
          << err.text;
      if (c.out != nullptr) {
        EXPECT_EQ(out.length, 0);
        EXPECT_EQ(out.value, nullptr);
      }
    }
    // Refused calls store no schedule, so there is nothing to release here.
    EXPECT_EQ(key.schedule, nullptr);
  }
}

// Key validity comes before the entry point's own types: each row names a
// type and a value, and whether the key check lets it through.
TEST(MssKeyCheck, TypesAndValues) {
  Bytes pub69 = cat({Bytes{0x12, 0x02, 0x00}, Bytes(66, 1)}),
        prv131 = cat({Bytes{0x11, 0x02, 0x00}, Bytes(128, 1)});
  // Three leading bytes plus the body: 3 + 130 = 133 and 3 + 256 = 259. The constant bodies still
  // count as valid here; that the 259-byte form cannot be converted shows only later, in the RSA
  // fault table.
  Bytes pub133 = cat({Bytes{0x12, 0x04, 0x00}, Bytes(130, 1)}),
        prv259 = cat({Bytes{0x11, 0x04, 0x00}, Bytes(256, 1)});
  struct Case {
    const char* what;
    uint32_t type;
    Bytes value;
    bool valid;
  } cases[] = {
      {"DES 8 bytes", MSS_KEY_DES_A, Bytes(8, 1), true},
      {"DES (second code) 8 bytes", MSS_KEY_DES_B, Bytes(8, 1), true},
      {"DES 7 bytes", MSS_KEY_DES_A, Bytes(7, 1), false},
      {"triple DES 24 bytes", MSS_KEY_3DES, Bytes(24, 1), true},
      {"triple DES of two keys is not a type", MSS_KEY_3DES, Bytes(16, 1), false},
      {"AES-256 32 bytes", MSS_KEY_AES256, Bytes(32, 1), true},
      {"AES-256 type with 24 bytes", MSS_KEY_AES256, Bytes(24, 1), false},
      {"AES-128 16 bytes", MSS_KEY_AES128, Bytes(16, 1), true},
      {"AES-128 type with 32 bytes", MSS_KEY_AES128, Bytes(32, 1), false},
      {"unknown type", 0x070308, Bytes(16, 1), false},
      {"type 0", 0, Bytes(16, 1), false},
      {"RSA-512 service public form, 69 bytes", MSS_KEY_RSA512, pub69, true},
      {"RSA-512 service private form, 131 bytes", MSS_KEY_RSA512, prv131, true},
      {"RSA-512 public form one byte long", MSS_KEY_RSA512, cat({pub69, Bytes{0}}), false},
      {"RSA-512 private form of the 1024 length", MSS_KEY_RSA512, prv259, false},
      {"RSA-1024 service public form, 133 bytes", MSS_KEY_RSA1024, pub133, true},
      {"RSA-1024 service private form, 259 bytes", MSS_KEY_RSA1024, prv259, true},
      {"RSA PKCS#8", MSS_KEY_RSA1024, rsa1024().pkcs8, true},
      {"RSA PKCS#1 (classified as a private key)", MSS_KEY_RSA1024, rsa1024().pkcs1, true},
      {"RSA SubjectPublicKeyInfo", MSS_KEY_RSA512, rsa512().spki, true},
      {"RSA DER with a byte after it", MSS_KEY_RSA512, cat({rsa512().spki, Bytes{0}}), false},
      {"RSA junk", MSS_KEY_RSA512, Bytes(64, 0x30), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sec_key_s key = keyOver(c.type, c.value);
    // A one-byte message passes the argument checks and fails every framing.
    EntryPoint fn = c.type == MSS_KEY_RSA512 || c.type == MSS_KEY_RSA1024  ? mss_rsa_decrypt_message
                    : c.type == MSS_KEY_AES128 || c.type == MSS_KEY_AES256 ? mss_aes_decrypt_message
                                                                           : mss_des_decrypt_message;
    Result r = run(fn, &key, Bytes{0xEE});
    // The key is judged before the message: with the same one-byte input, a DES key of 7 bytes
    // gives MSS_E_ARG and 189, one of 8 bytes MSS_E_FRAMING and 245.
    EXPECT_EQ(r.rc, c.valid ? MSS_E_FRAMING : MSS_E_ARG);
    EXPECT_TRUE(r.outEmpty);
    const SeenError err = lastError();
    EXPECT_EQ(err.msg, c.valid ? 245 : 189);
    if (!c.valid) {
      ASSERT_EQ(err.ints.size(), 1u);
      EXPECT_EQ(err.ints[0], c.type) << "the key type is the insert";
    }
  }
  Bytes v(8, 1);
  // The length stays 8, right for the type, so only the null pointer can cause the refusal.
  sec_key_s nullValue = keyOver(MSS_KEY_DES_A, v);
  nullValue.value = nullptr;
  EXPECT_EQ(run(mss_des_decrypt_message, &nullValue, Bytes{0xEE}).rc, MSS_E_ARG);
}

// A valid key of another cipher is refused by each entry point.
TEST(MssKeyCheck, OtherCiphersKeys) {
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.name);
    for (uint32_t type : {MSS_KEY_RSA512, MSS_KEY_AES128, MSS_KEY_DES_A, MSS_KEY_DES_B, MSS_KEY_3DES}) {
      Bytes value = type == MSS_KEY_3DES    ? Bytes(24, 3)
                    : type == MSS_KEY_DES_B ? Bytes(8, 4)
                                            : validValue(type);
      sec_key_s key = keyOver(type, value);
      // DES is what is neither RSA nor AES. Triple DES on a DES entry point makes both halves
      // equal; on an AES one the second half is false == true, so the key must be refused.
      const bool same = (type == MSS_KEY_RSA512) == (e.ownType == MSS_KEY_RSA512) &&
                        (type == MSS_KEY_AES128) == (e.ownType == MSS_KEY_AES128);
      Result r = run(e.fn, &key, Bytes{0xEE});
      if (!same) {
        EXPECT_EQ(r.rc, MSS_E_ARG) << std::hex << type;
        EXPECT_EQ(lastError().msg, 189);
      } else {
        EXPECT_NE(r.rc, MSS_E_ARG) << std::hex << type;
      }
      // The key struct lives for one pass, so a schedule stored by the call must be released
      // before it goes out of scope.
      mss_release_key_schedule(&key);
    }
  }
}

}  // namespace
