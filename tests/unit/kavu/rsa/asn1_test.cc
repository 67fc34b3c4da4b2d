// DER matcher and key-material classification: tables of inputs.
#include <gtest/gtest.h>

#include "kavu.h"
#include "ossl_ref.h"

namespace {

struct ScanCase {
  const char* pattern;
  const char* data;  // hex
  int32_t want;      // bytes matched or error code
};

TEST(Asn1Scan, PatternTable) {
  const ScanCase cases[] = {
      {"30(02:02:)", "3006020101020102", 8},
      {"30 ( 02 : 02 : )", "3006020101020102", 8},        // blanks ignored
      {"31(02:02:)", "3006020101020102", KAVU_ERR_DER},   // wrong tag
      {"30(02:)", "3005020101", KAVU_ERR_DER},            // length beyond container
      {"30(02:)", "300302010100", KAVU_ERR_DER},          // one byte after the element
      {"30(02:)", "300402010100", KAVU_ERR_DER},          // contents left over
      {"30(02:)", "3080020101 0000", KAVU_ERR_DER},       // indefinite length
      {"30(02:02:)", "3003020101", KAVU_ERR_DER},         // missing element
      {"30(02:A0?:)", "3003020101", 5},                   // optional absent
      {"30(02:A0?:)", "3005020101A000", 7},               // optional present
      {"30(02:A0?:)", "3005020101A100", KAVU_ERR_DER},    // neither the option nor the end
      {"30(X:X:)", "30040500 0400", 6},                   // any tag
      {"30(020100)", "3003020100", 5},                    // literal bytes
      {"30(020100)", "3003020101", KAVU_ERR_DER},         // literal mismatch
      {"30(02:*)", "3005020101FFFF", 7},                  // rest of the contents
      {"30(*)", "3000", 2},                               // empty rest
      {"30(02:)", "308103020101", 6},                     // long-form length
      {"30(02:)", "30850000000003020101", KAVU_ERR_DER},  // length of 5 bytes
      {"30(04(02:))", "30050403020101", 7},               // nested contents
      {"30(04(02:))", "3006040402010100", KAVU_ERR_DER},  // inner bytes left over
      {"", "", 0},                                        // empty pattern, empty data
      {"", "00", KAVU_ERR_DER},                           // data beyond the pattern
      {"3G(", "3000", KAVU_ERR_ARG},                      // malformed pattern
      {"30(02:", "3003020101", KAVU_ERR_ARG},             // unbalanced pattern
      {"30[99]", "3000", KAVU_ERR_ARG},                   // capture slot out of range
      {"3F:", "3F8101", KAVU_ERR_DER},                    // high tag form cut short
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " / " << c.data);
    Bytes d = hex(c.data);
    Kavu_asn1elem el[16] = {};
    Kavu_item it[16] = {};
    EXPECT_EQ(asn1_scan(c.pattern, d.data(), static_cast<int32_t>(d.size()), el, it), c.want);
  }
}

TEST(Asn1Scan, CapturesAndNegativeLength) {
  Bytes d = hex("3009 020105 0500 04020A0B 0000");  // two trailing bytes outside
  Kavu_asn1elem el[4] = {};
  Kavu_item it[4] = {};
  // A negative length takes the element's own length from its header.
  ASSERT_EQ(asn1_scan("30(02[0]X[1+]A0?[2]04[3&])", d.data(), -1, el, it), 11);
  EXPECT_EQ(el[0].tag, 0x02);
  EXPECT_EQ(el[0].len, 1);
  EXPECT_EQ(el[0].value, d.data() + 4);
  EXPECT_EQ(el[1].tag, 0x05);
  EXPECT_EQ(el[1].len, 2);  // whole encoding
  EXPECT_EQ(el[1].value, d.data() + 5);
  EXPECT_EQ(el[2].tag, -1);  // absent optional
  EXPECT_EQ(el[2].len, -1);
  EXPECT_EQ(el[2].value, nullptr);
  EXPECT_EQ(it[3].data, d.data() + 9);
  EXPECT_EQ(it[3].len, 2);
  // The same data with its true length has bytes left over.
  EXPECT_EQ(asn1_scan("30(02[0]X[1+]A0?[2]04[3&])", d.data(), static_cast<int32_t>(d.size()), el, it),
            KAVU_ERR_DER);
  EXPECT_EQ(asn1_scan(nullptr, d.data(), 1, el, it), KAVU_ERR_ARG);
  EXPECT_EQ(asn1_scan("30:", nullptr, 3, el, it), KAVU_ERR_ARG);
}

Bytes oid(const char* h) { return der(0x06, hex(h)); }

TEST(KeyMaterial, FormsTable) {
  const Bytes p = derInt(hex("00E1")), q = derInt(hex("0B")), g = derInt(hex("02")), x = derInt(hex("05"));
  const Bytes dsa = oid("2A8648CE380401"), dh = oid("2A864886F70D010301"), rsa = oid("2A864886F70D010101");
  const Bytes v0 = derInt(hex("00")), null = hex("0500");
  struct Case {
    const char* name;
    Bytes der;
    int32_t want;
    int items;  // number of items filled
  } cases[] = {
      {"dsa private", der(0x30, cat({v0, der(0x30, cat({dsa, der(0x30, cat({p, q, g}))})), der(0x04, x)})),
       KAVU_MAT_DSA_PRIVATE, 4},
      {"dsa public",
       der(0x30, cat({der(0x30, cat({dsa, der(0x30, cat({p, q, g}))})), der(0x03, cat({hex("00"), x}))})),
       KAVU_MAT_DSA_PUBLIC, 4},
      {"dsa params", der(0x30, cat({dsa, der(0x30, cat({p, q, g}))})), KAVU_MAT_DSA_PARAMS, 3},
      {"dh private", der(0x30, cat({v0, der(0x30, cat({dh, der(0x30, cat({p, g}))})), der(0x04, x)})),
       KAVU_MAT_DH_PRIVATE, 3},
      {"dh public",
       der(0x30, cat({der(0x30, cat({dh, der(0x30, cat({p, g}))})), der(0x03, cat({hex("00"), x}))})),
       KAVU_MAT_DH_PUBLIC, 3},
      {"dh params with length", der(0x30, cat({dh, der(0x30, cat({p, g, derInt(hex("40"))}))})),
       KAVU_MAT_DH_PARAMS, 2},
      {"rsa public",
       der(0x30, cat({der(0x30, cat({rsa, null})), der(0x03, cat({hex("00"), der(0x30, cat({p, q}))}))})),
       KAVU_MAT_RSA_PUBLIC, 2},
      // rsaEncryption parameters other than NULL are not a known form.
      {"rsa public, parameters not NULL",
       der(0x30,
           cat({der(0x30, cat({rsa, hex("0400")})), der(0x03, cat({hex("00"), der(0x30, cat({p, q}))}))})),
       KAVU_ERR_MATERIAL, 0},
      {"rsa private version 1", der(0x30, cat({derInt(hex("01")), p, q, g, x, p, q, g, x})),
       KAVU_ERR_MATERIAL, 0},
      {"rsa private", der(0x30, cat({v0, p, q, g, x, p, q, g, x})), KAVU_MAT_RSA_PRIVATE, 8},
      {"unknown algorithm", der(0x30, cat({der(0x30, cat({oid("2A03"), null})), der(0x03, hex("00"))})),
       KAVU_ERR_MATERIAL, 0},
      {"empty", Bytes{}, KAVU_ERR_MATERIAL, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kavu_item items[8];
    EXPECT_EQ(Kavu_key_decodeMaterial(c.der.data(), static_cast<int32_t>(c.der.size()), items), c.want);
    int filled = 0;
    for (const Kavu_item& i : items) filled += i.data != nullptr;
    EXPECT_EQ(filled, c.items);
  }
}

}  // namespace
