// Deep copy, release, equality, type names and handle text of Tolv values.
#include <gtest/gtest.h>

#include "json_values.h"
#include "qv_values.h"
#include "sample_values.h"

namespace {

using tolvtest::sampleValues;

// Checks the value helpers and the JSON conversion, mostly by looping over the shared samples.
// Copies must be equal to their source yet hold separate blocks, and JSON must convert back to an
// equal value once it is told the type. Small tables and hand-built values cover what must be
// refused: bad type codes, too deep nesting, malformed handle text and JSON that does not fit the
// type.
TEST(QvValues, CopyOfEveryTypeIsEqualAndIndependent) {
  for (auto& s : sampleValues()) {
    SCOPED_TRACE(s.label);
    qv_value_t copy;
    ASSERT_EQ(qv_value_copy(s.value.type(), &s.value.raw(), &copy), 0);
    EXPECT_TRUE(qv_value_equal(s.value.type(), &s.value.raw(), &copy));
    // The pointer members share storage, so ptr_char reads whichever one is set. Null samples are
    // left out because two null pointers would compare equal.
    if (qv_type_is_pointer(s.value.type()) && s.value.raw().ptr_char != nullptr) {
      EXPECT_NE(copy.ptr_char, s.value.raw().ptr_char) << "a deep copy owns new blocks";
    }
    qv_value_free(s.value.type(), &copy);
    if (qv_type_is_pointer(s.value.type())) {
      EXPECT_EQ(copy.ptr_char, nullptr) << "free zeroes a pointer value";
    }
  }
}

TEST(QvValues, UnequalValuesDiffer) {
  auto samples = sampleValues();
  // Neighbouring samples of the same type differ in content.
  for (size_t i = 0; i + 1 < samples.size(); ++i) {
    const auto& a = samples[i].value;
    const auto& b = samples[i + 1].value;
    // Samples of one type sit side by side, so string, empty string and null string give two
    // comparisons here: empty and null must count as different.
    if (a.type() != b.type() || a.type() == QV_NONE || a.type() == QV_UNKNOWN) continue;
    SCOPED_TRACE(samples[i].label + " vs " + samples[i + 1].label);
    EXPECT_FALSE(a == b);
  }
}

TEST(QvValues, CopyRefusesBadTypeAndTooDeepNesting) {
  qv_value_t v, out;
  v.val_uint64 = 1;
  // The 23 codes run from 0 to 22, which makes 23 the first one out of range. A refused copy must
  // still zero its output, which starts uninitialised here.
  EXPECT_EQ(qv_value_copy(static_cast<qv_data_type_t>(23), &v, &out), -1);
  EXPECT_EQ(out.val_uint64, 0u);
  // QV_MAX_NESTING + 1 levels of structured data.
  qv_structured_data_t* top = qv_sd_new(0);
  // Each pass wraps top in a new one-element sd, ending with QV_MAX_NESTING + 1 wrappers around
  // the empty innermost one.
  for (int i = 0; i < QV_MAX_NESTING + 1; ++i) {
    qv_structured_data_t* up = qv_sd_new(1);
    up->elements[0].data_type = QV_SD_PTR;
    up->elements[0].value.ptr_sd = top;
    top = up;
  }
  v.ptr_sd = top;
  EXPECT_EQ(qv_value_copy(QV_SD_PTR, &v, &out), -1);
  EXPECT_EQ(out.ptr_sd, nullptr);
  // The chain was built by hand and no qv::Value holds it, so it is freed here, from the outermost
  // level inwards.
  qv_sd_free(top);
}

TEST(QvValues, TypeNamesRoundTrip) {
  for (uint32_t t = 0; t < QV_TYPE_COUNT; ++t) {
    SCOPED_TRACE(t);
    ASSERT_NE(qv_type_name(t), nullptr);
    EXPECT_EQ(qv_type_from_name(qv_type_name(t)), static_cast<qv_data_type_t>(t));
  }
  EXPECT_EQ(qv_type_name(QV_TYPE_COUNT), nullptr);
  // QV_UNKNOWN doubles as the answer for a name that is not known, so a caller cannot tell a bad
  // name from the name of QV_UNKNOWN by the result.
  EXPECT_EQ(qv_type_from_name("QV_INT"), QV_UNKNOWN);
  EXPECT_EQ(qv_array_element_type(QV_SD_PTR_ARRAY), QV_SD_PTR);
  EXPECT_EQ(qv_array_type_of(QV_CHAR_PTR), QV_CHAR_PTR_ARRAY);
}

TEST(QvValues, HandleText) {
  struct Case {
    const char* text;
    bool ok;
    const char* why;
  } cases[] = {
      {"0x00010001 0x00000000 0x000000a1 0x00000001 0x00000000", true, "the printed form"},
      {"1 2 3 4 5", true, "hex without 0x"},
      {"  0x1\t0x2 0x3 0x4 0x5  ", true, "blanks around"},
      {"0x1 0x2 0x3 0x4", false, "four words"},
      {"0x1 0x2 0x3 0x4 0x5 0x6", false, "six words"},
      {"0x1 0x2 0x3 0x4 0x100000000", false, "word over 32 bits"},
      {"0x1 0x2 0x3 0x4 zz", false, "not hex"},
      {"0x1,0x2,0x3,0x4,0x5", false, "commas"},
      {"", false, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.text);
    qv_resource_handle_t h;
    ASSERT_EQ(qv_handle_from_text(c.text, &h) == 0, c.ok);
    if (!c.ok) continue;
    char buf[QV_HANDLE_TEXT_SIZE];
    // Accepted input may be loosely written, such as 1 2 3 4 5; printing it and parsing the print
    // must give the same five words.
    qv_handle_to_text(&h, buf);
    qv_resource_handle_t back;
    ASSERT_EQ(qv_handle_from_text(buf, &back), 0);
    EXPECT_TRUE(qv_handle_equal(&h, &back));
  }
}

TEST(QvValues, HandlesNameTheirClass) {
  qv_resource_handle_t h;
  uint16_t id = qv_class_id_of("ZARN.PeerDomain");
  EXPECT_NE(id, 0);
  EXPECT_EQ(id, qv_class_id_of("ZARN.PeerDomain"));
  EXPECT_NE(id, qv_class_id_of("ZARN.PeerNode"));
  // The 64-bit argument is split with the high half first: 0x1122334455667788 gives id1 0x11223344
  // and id2 0x55667788.
  qv_make_handle(&h, id, 0x1122334455667788ull, 9, 10);
  EXPECT_EQ(qv_handle_class_id(&h), id);
  EXPECT_EQ(h.id1, 0x11223344u);
  EXPECT_EQ(h.id2, 0x55667788u);
}

TEST(JsonValues, EveryTypeRoundTripsThroughJson) {
  for (auto& s : sampleValues()) {
    if (s.value.type() == QV_UNKNOWN) continue;
    SCOPED_TRACE(s.label);
    auto j = tolv::json::fromValue(s.value);
    qv::Value back;
    std::string why;
    // The type has to be passed in because the JSON alone does not settle it: a JSON string may be
    // plain text, hex bytes or a handle.
    ASSERT_TRUE(tolv::json::toValue(j, s.value.type(), &back, &why)) << why;
    // For QV_NONE it is enough that the conversion succeeds; the result is not compared.
    if (s.value.type() == QV_NONE) continue;
    EXPECT_TRUE(back == s.value) << j.dump();
  }
}

// The numeric limits are probed one past the end: 4294967296 is 2^32 and 2147483648 is 2^31. The
// structured data rows show the expected shape, an array of objects with a type name and a value.
TEST(JsonValues, RefusesWhatDoesNotFitTheType) {
  using tolv::json::Json;
  struct Case {
    Json j;
    qv_data_type_t t;
    const char* why;
  } cases[] = {
      {Json(4294967296ull), QV_UINT32, "over 32 bits"},
      {Json(-1), QV_UINT64, "negative unsigned"},
      {Json(2147483648ll), QV_INT32, "over int32"},
      {Json("12"), QV_INT32, "string for a number"},
      {Json("abc"), QV_BINARY_PTR, "odd hex"},
      {Json("0x1 0x2"), QV_RSRC_HANDLE_PTR, "short handle"},
      {Json::array({1, "x"}), QV_UINT32_ARRAY, "mixed array"},
      {Json::array({{{"type", "QV_BOGUS"}, {"value", 1}}}), QV_SD_PTR, "unknown element type"},
      {Json::array({1}), QV_SD_PTR, "element without type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    qv::Value v;
    std::string why;
    EXPECT_FALSE(tolv::json::toValue(c.j, c.t, &v, &why));
    // A refusal without a reason counts as a failure too.
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
