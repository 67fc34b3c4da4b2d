// Structured-data signing: the marshalled byte form, sign/verify with the
// security library's keyed digest, buffer conversions and key hex text.
#include "SDSigning.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VESK_COMMON;

namespace {

// Feeds lists of tagged elements to marshalSD, signSD and verifySD and compares the bytes, digests
// and exact return codes they give. Small helpers build the elements and turn marshalled output
// into a string, so the cases can be tables of plain text. Elements only borrow the text and
// binaries they point at, which must outlive the call. Two allocation families must not be mixed:
// qv_binary blocks and marshalled output go to free, key text and key bytes to delete[].
qv_sd_element_t el(qv_data_type_t t) {
  qv_sd_element_t e{};
  e.data_type = t;
  return e;
}
// The element keeps the caller's pointer, which lets VerifyDetectsChanges alter signed data in
// place. The cast only fits the field's type; literals passed here must not be written to.
qv_sd_element_t str(const char* s) {
  auto e = el(QV_CHAR_PTR);
  e.value.ptr_char = const_cast<char*>(s);
  return e;
}

// A heap qv_binary the test owns.
struct Bin {
  explicit Bin(std::vector<unsigned char> bytes) {
    b = static_cast<qv_binary*>(std::malloc(QV_BINARY_SIZE(bytes.size())));
    b->length = static_cast<uint32_t>(bytes.size());
    std::memcpy(b->data, bytes.data(), bytes.size());
  }
  ~Bin() { std::free(b); }
  qv_binary* b;
};

// The string is built with an explicit length, so zero or control bytes survive. A failure yields
// the empty string, so callers need rc to see the code.
std::string marshalled(const std::vector<qv_sd_element_t>& els, int* rc = nullptr) {
  sec_buffer_s out{0, nullptr};
  int r = marshalSD(els.data(), static_cast<int>(els.size()), out);
  if (rc) *rc = r;
  std::string s = r == 0 ? std::string(static_cast<char*>(out.value), out.length) : "";
  std::free(out.value);
  return s;
}

// Elements are joined with no separator, type mark or length: "node1", 5, the empty string and the
// bytes 01 02 give 5 + 1 + 0 + 2 = 8 bytes.
TEST(MarshalSD, ByteForm) {
  Bin two({0x01, 0x02});
  auto u64 = el(QV_UINT64);
  u64.value.val_uint64 = 5;
  auto bin = el(QV_BINARY_PTR);
  bin.value.ptr_binary = two.b;
  auto u32 = el(QV_UINT32);
  u32.value.val_uint32 = 7;
  auto i64 = el(QV_INT64);
  i64.value.val_int64 = -3;
  auto i32 = el(QV_INT32);
  i32.value.val_uint64 = 0xFFFFFFFF00000000ull;  // the other half of the slot is ignored
  i32.value.val_int32 = -12;
  auto f64 = el(QV_FLOAT64);
  f64.value.val_float64 = 1.5;
  auto u64max = el(QV_UINT64);
  u64max.value.val_uint64 = 18446744073709551615ull;
  auto i64min = el(QV_INT64);
  // The magnitude, 2^63, does not fit in a signed 64-bit integer, so negating before printing
  // would not work.
  i64min.value.val_int64 = INT64_MIN;
  auto u32zero = el(QV_UINT32);

  struct Case {
    const char* what;
    std::vector<qv_sd_element_t> els;
    std::string bytes;
  } cases[] = {
      {"node1, 5, empty, 0x01 0x02", {str("node1"), u64, str(""), bin}, std::string("node15\x01\x02", 8)},
      {"7 and -3", {u32, i64}, "7-3"},
      {"int32 -12 whatever the other half holds", {i32}, "-12"},
      {"float64 contributes nothing", {str("a"), f64, str("b")}, "ab"},
      {"extreme values", {u64max, i64min}, "18446744073709551615-9223372036854775808"},
      {"zero", {u32zero}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -1;
    EXPECT_EQ(marshalled(c.els, &rc), c.bytes);
    EXPECT_EQ(rc, 0);
  }
}

// signSD hands back the marshalling codes negated, while verifySD gives them as they are: a list
// that contributes no bytes yields 3, -3 and 3 from the three calls.
TEST(MarshalSD, Failures) {
  sec_buffer_s out{0, nullptr};
  EXPECT_EQ(marshalSD(nullptr, 1, out), 1);
  qv_sd_element_t one = str("x");
  EXPECT_EQ(marshalSD(&one, 0, out), 1);
  std::vector<qv_sd_element_t> empties{str(""), str(""), el(QV_FLOAT32)};
  EXPECT_EQ(marshalSD(empties.data(), 3, out), 3);
  EXPECT_EQ(out.value, nullptr);
  sec_buffer_s key{3, const_cast<char*>("key")}, digest{0, nullptr};
  EXPECT_EQ(signSD(empties.data(), 3, &key, &digest), -3);
  EXPECT_EQ(signSD(nullptr, 1, &key, &digest), -1);
  EXPECT_EQ(verifySD(empties.data(), 3, &key, &digest), 3);
}

TEST(SignSD, DigestIsHmacSha256OfTheByteForm) {
  std::vector<qv_sd_element_t> els{str("node1"), str("hostA")};
  sec_buffer_s key{6, const_cast<char*>("secret")}, digest{0, nullptr};
  ASSERT_EQ(signSD(els.data(), 2, &key, &digest), 0);
  unsigned char ref[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), "secret", 6, reinterpret_cast<const unsigned char*>("node1hostA"), 10, ref, &n);
  ASSERT_EQ(digest.length, 32);
  EXPECT_EQ(std::memcmp(digest.value, ref, 32), 0);
  sec_release_buffer(&digest);
}

TEST(SignSD, VerifyDetectsChanges) {
  char text[] = "node-7";
  std::vector<qv_sd_element_t> els{str(text), el(QV_UINT32)};
  els[1].value.val_uint32 = 42;
  std::string keyBytes = "0123456789abcdef";
  sec_buffer_s key{16, keyBytes.data()}, digest{0, nullptr};
  ASSERT_EQ(signSD(els.data(), 2, &key, &digest), 0);
  qv_binary* bin = nullptr;
  ASSERT_EQ(sec2binary(&digest, bin), 0);
  sec_release_buffer(&digest);
  sec_buffer_s received{0, nullptr};
  // received points into bin's block, so the digest byte flipped through bin->data below reaches
  // verifySD, and bin must be freed last. The original digest is already released, so bin has to
  // hold its own copy.
  binary2sec(bin, &received);
  EXPECT_EQ(verifySD(els.data(), 2, &key, &received), 0);

  {
    SCOPED_TRACE("a changed byte of the data");
    text[0] = 'N';
    EXPECT_EQ(verifySD(els.data(), 2, &key, &received), 5);
    text[0] = 'n';
  }
  {
    SCOPED_TRACE("a changed byte of the digest");
    bin->data[31] ^= 1;
    EXPECT_EQ(verifySD(els.data(), 2, &key, &received), 5);
    bin->data[31] ^= 1;
  }
  {
    SCOPED_TRACE("a changed key");
    std::string other = keyBytes;
    other[3] = 'X';
    sec_buffer_s k2{16, other.data()};
    EXPECT_EQ(verifySD(els.data(), 2, &k2, &received), 5);
  }
  {
    SCOPED_TRACE("a truncated digest");
    // The 31 bytes present are all correct, so only a check of the length can refuse them.
    sec_buffer_s shortDigest{31, received.value};
    EXPECT_EQ(verifySD(els.data(), 2, &key, &shortDigest), 5);
  }
  EXPECT_EQ(verifySD(els.data(), 2, &key, &received), 0);
  std::free(bin);
}

TEST(SecBuffers, Conversions) {
  unsigned char bytes[] = {9, 8, 7};
  sec_buffer_s buf{3, bytes};
  qv_binary* bin = nullptr;
  ASSERT_EQ(sec2binary(&buf, bin), 0);
  EXPECT_EQ(bin->length, 3u);
  EXPECT_EQ(std::memcmp(bin->data, bytes, 3), 0);
  sec_buffer_s alias{0, nullptr};
  binary2sec(bin, &alias);
  EXPECT_EQ(alias.length, 3);
  EXPECT_EQ(alias.value, bin->data);  // no copy
  std::free(bin);
  // The length of a sec_buffer_s is signed while that of a qv_binary is unsigned, so -1 has no
  // counterpart there and gives 1.
  sec_buffer_s bad{-1, bytes};
  EXPECT_EQ(sec2binary(&bad, bin), 1);
  binary2sec(nullptr, &alias);
  EXPECT_EQ(alias.length, 0);
}

TEST(SecBufferConvert, HexText) {
  unsigned char k[] = {0x0A, 0xFF};
  char* text = SecBufferConvert::convertKeyToASCII(k, 2);
  EXPECT_STREQ(text, "0aff");
  delete[] text;
  // No bytes give null, not an empty string; the opposite direction returns a non-null block for
  // "".
  EXPECT_EQ(SecBufferConvert::convertKeyToASCII(k, 0), nullptr);

  struct Case {
    const char* text;
    std::vector<unsigned char> key;  // the first strlen/2 bytes
  } cases[] = {
      {"0aff", {0x0A, 0xFF}},
      {"0AFF", {0x0A, 0xFF}},  // upper case
      {"", {}},
      {"zz10", {0x00, 0x10}},  // a pair beginning with a non-hex character gives 0
      {"1z", {0x01}},          // a non-hex character ends the number
      {"abc", {0xAB}},         // odd final character parsed alone, not counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char* key = SecBufferConvert::convertASCIIToKey(c.text);
    ASSERT_NE(key, nullptr);
    size_t len = std::strlen(c.text) / 2;
    EXPECT_EQ(std::vector<unsigned char>(key, key + len), c.key);
    delete[] key;
  }
  // Three characters count as 3 / 2 = 1 byte, yet the block also holds index 1, where the lone "c"
  // ends up.
  unsigned char* odd = SecBufferConvert::convertASCIIToKey("abc");
  EXPECT_EQ(odd[1], 0x0C);
  delete[] odd;
  EXPECT_EQ(SecBufferConvert::convertASCIIToKey(nullptr), nullptr);
}

}  // namespace
