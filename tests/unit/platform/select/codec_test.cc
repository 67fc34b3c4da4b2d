// Column byte form: round trips of every type, one-block results, and
// rejection of damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_column_codec.h"

using namespace qv_select;

namespace {

// Re-encodes a decoded value: equal bytes mean an equal value.
std::string roundTrip(qv_data_type_t t, const qv_value_t& v) {
  // The value goes through encode, decode and encode again, and the two byte strings are compared.
  // This avoids a separate deep comparison for each type.
  std::string a;
  EXPECT_EQ(0, encodeValue(t, v, &a));
  qv_data_type_t t2;
  qv_value_t d;
  EXPECT_EQ(0, decodeValue(a.data(), a.size(), &t2, &d));
  EXPECT_EQ(t, t2);
  std::string b;
  EXPECT_EQ(0, encodeValue(t2, d, &b));
  // The copy is made from the decoded value and encoded too, so copyValue is held to the same
  // bytes for each type.
  qv_value_t c;
  EXPECT_EQ(0, copyValue(t2, d, &c));
  std::string cb;
  EXPECT_EQ(0, encodeValue(t2, c, &cb));
  EXPECT_EQ(a, cb);
  // Scalars sit in the union itself and own no memory. For pointer types ptr_array reads the same
  // address as the other pointer members, and free accepts null.
  if (isPointerType(t)) {
    std::free(d.ptr_array);  // one free releases everything
    std::free(c.ptr_array);
  }
  EXPECT_EQ(a, b);
  return a;
}

}  // namespace

TEST(CodecTest, EveryTypeRoundTripsIntoOneBlock) {
  char s1[] = "alpha", s2[] = "";
  qv_resource_handle_t h{0x1234, 1, 2, 3, 0xffffffff};
  qv_binary_t* bin = static_cast<qv_binary_t*>(std::calloc(1, QV_BINARY_SIZE(3)));
  bin->length = 3;
  std::memcpy(bin->data, "\x00\x01\xff", 3);

  // The three elements cover a normal, an empty and a null string, so null has to be handled
  // inside an array as well as at the top level.
  qv_array_t* strs = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(3)));
  strs->element_count = 3;
  strs->elements[0].ptr_char = s1;
  strs->elements[1].ptr_char = s2;
  strs->elements[2].ptr_char = nullptr;
  qv_array_t* u64 = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(2)));
  u64->element_count = 2;
  // The top bit is set, so a pass through a narrower type would change the value and show in the
  // bytes.
  u64->elements[0].val_uint64 = 0xfedcba9876543210;
  u64->elements[1].val_uint64 = 0;
  // calloc leaves element_count at 0, which makes this an empty array although there is room for
  // one element.
  qv_array_t* empty = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(1)));
  sdArray10 inner{};
  inner.element_count = 2;
  inner.elements[0].data_type = QV_CHAR_PTR;
  inner.elements[0].value.ptr_char = s1;
  inner.elements[1].data_type = QV_BINARY_PTR;
  inner.elements[1].value.ptr_binary = bin;
  // The outer value holds another structured value, an array and a plain number. The inner one
  // adds a string and a binary, so one case covers pointers on two levels.
  sdArray10 outer{};
  outer.element_count = 3;
  outer.elements[0].data_type = QV_SD_PTR;
  outer.elements[0].value.ptr_sd = reinterpret_cast<qv_structured_data_t*>(&inner);
  outer.elements[1].data_type = QV_UINT64_ARRAY;
  outer.elements[1].value.ptr_array = u64;
  outer.elements[2].data_type = QV_FLOAT64;
  outer.elements[2].value.val_float64 = -2.5;

  struct Case {
    const char* what;
    qv_data_type_t type;
    qv_value_t v;
  };
  // Clears the whole union before one member is set, so a narrow member such as val_int32 does not
  // leave undefined bytes beside it.
  auto val = [](auto setter) {
    qv_value_t v{};
    setter(v);
    return v;
  };
  Case cases[] = {
      {"int32", QV_INT32, val([](qv_value_t& v) { v.val_int32 = -7; })},
      {"uint32", QV_UINT32, val([](qv_value_t& v) { v.val_uint32 = 0xffffffff; })},
      {"int64", QV_INT64, val([](qv_value_t& v) { v.val_int64 = INT64_MIN; })},
      {"uint64", QV_UINT64, val([](qv_value_t& v) { v.val_uint64 = 0xffffffffffffffff; })},
      {"float32", QV_FLOAT32, val([](qv_value_t& v) { v.val_float32 = 1.25f; })},
      {"float64", QV_FLOAT64, val([](qv_value_t& v) { v.val_float64 = 1e300; })},
      {"string", QV_CHAR_PTR, val([&](qv_value_t& v) { v.ptr_char = s1; })},
      {"null string", QV_CHAR_PTR, val([](qv_value_t& v) { v.ptr_char = nullptr; })},
      {"binary", QV_BINARY_PTR, val([&](qv_value_t& v) { v.ptr_binary = bin; })},
      {"handle", QV_RSRC_HANDLE_PTR, val([&](qv_value_t& v) { v.ptr_rsrc_handle = &h; })},
      {"string array with null", QV_CHAR_PTR_ARRAY, val([&](qv_value_t& v) { v.ptr_array = strs; })},
      {"uint64 array", QV_UINT64_ARRAY, val([&](qv_value_t& v) { v.ptr_array = u64; })},
      {"empty array", QV_INT32_ARRAY, val([&](qv_value_t& v) { v.ptr_array = empty; })},
      {"nested structured data", QV_SD_PTR,
       val([&](qv_value_t& v) { v.ptr_sd = reinterpret_cast<qv_structured_data_t*>(&outer); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    roundTrip(c.type, c.v);
  }
  // The inputs are freed after the loop because the cases point into them: bin is also reached
  // through inner, and u64 through outer.
  std::free(bin);
  std::free(strs);
  std::free(u64);
  std::free(empty);
}

TEST(CodecTest, DecodedStringArrayIsUsable) {
  char s1[] = "h1", s2[] = "h2";
  qv_array_t* a = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(2)));
  a->element_count = 2;
  a->elements[0].ptr_char = s1;
  a->elements[1].ptr_char = s2;
  qv_value_t v{};
  v.ptr_array = a;
  std::string bytes;
  ASSERT_EQ(0, encodeValue(QV_CHAR_PTR_ARRAY, v, &bytes));
  // The source array is gone before decoding starts, so the result has to be built from the
  // encoded bytes alone.
  std::free(a);
  qv_data_type_t t;
  qv_value_t d{};
  ASSERT_EQ(0, decodeValue(bytes.data(), bytes.size(), &t, &d));
  ASSERT_EQ(2u, d.ptr_array->element_count);
  EXPECT_STREQ("h1", d.ptr_array->elements[0].ptr_char);
  EXPECT_STREQ("h2", d.ptr_array->elements[1].ptr_char);
  // The strings lie in the same block as the array, so they are not freed one by one.
  std::free(d.ptr_array);
}

TEST(CodecTest, DamagedBytesAreRefused) {
  char s1[] = "abc";
  qv_array_t* a = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(1)));
  a->element_count = 1;
  a->elements[0].ptr_char = s1;
  qv_value_t v{};
  v.ptr_array = a;
  std::string good;
  ASSERT_EQ(0, encodeValue(QV_CHAR_PTR_ARRAY, v, &good));
  std::free(a);
  // good = 01 13 | 00000001 | 00000003 'a' 'b' 'c'
  struct Case {
    const char* what;
    // The good form has 13 bytes: version at 0, type at 1, count at 2 to 5, string length at 6 to
    // 9 and text at 10 to 12. Each case cuts or replaces at these offsets. Pieces that contain
    // zero bytes need an explicit length, or std::string would stop at the first one.
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"version", std::string("\x02", 1) + good.substr(1)},
      {"unknown type", good.substr(0, 1) + std::string("\x17", 1) + good.substr(2)},
      {"short count", good.substr(0, 4)},
      {"count beyond the bytes", good.substr(0, 2) + std::string("\x7f\xff\xff\xff", 4) + good.substr(6)},
      {"string length beyond the bytes",
       good.substr(0, 6) + std::string("\x00\x00\x00\x09", 4) + good.substr(10)},
      {"NUL inside a string", good.substr(0, 10) + std::string("a\0c", 3)},
      {"trailing byte", good + "x"},
      {"cut last byte", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_data_type_t t = QV_UNKNOWN;
    qv_value_t out{};
    // A recognisable value is put in first, so a decoder that writes before it has checked
    // everything is caught.
    out.val_uint64 = 0x5a5a;
    EXPECT_EQ(-1, decodeValue(c.bytes.data(), c.bytes.size(), &t, &out));
    EXPECT_EQ(0x5a5au, out.val_uint64);  // unchanged on failure
  }
  // Structured data nested deeper than the bound.
  std::string deep;
  deep.push_back(1);
  deep.push_back(QV_SD_PTR);
  // Each pass gives the current level a count of 1 and makes its single element structured data
  // again. With the outermost one that is kMaxCodecDepth + 2 levels.
  for (unsigned i = 0; i <= kMaxCodecDepth; ++i) {
    deep += std::string("\x00\x00\x00\x01", 4);
    deep.push_back(QV_SD_PTR);
  }
  deep += std::string("\xff\xff\xff\xff", 4);
  qv_data_type_t t;
  qv_value_t out{};
  EXPECT_EQ(-1, decodeValue(deep.data(), deep.size(), &t, &out));
}
