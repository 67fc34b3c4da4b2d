// Command-line value texts of tolv.
#include <gtest/gtest.h>

#include "value_text.h"

namespace {

TEST(CliText, ValuesTypedByTheClass) {
  struct Case {
    const char* text;
    qv_data_type_t type;
    bool ok;
    const char* shown;  // formatValue of the result
  } cases[] = {
      {"5", QV_UINT32, true, "5"},
      {"0x10", QV_UINT64, true, "16"},
      {"-1", QV_UINT32, false, nullptr},          // negative unsigned
      {"4294967296", QV_UINT32, false, nullptr},  // over 32 bits
      {"-7", QV_INT32, true, "-7"},
      {"1.5", QV_FLOAT64, true, "1.5"},
      {"1e300", QV_FLOAT32, false, nullptr},  // finite, but no float holds it
      {"1e999", QV_FLOAT64, false, nullptr},  // finite, but no double holds it
      {"3e38", QV_FLOAT32, true, "3.0000000054977558e+38"},
      {"1e-50", QV_FLOAT32, true, "0.0"},  // too small: rounds to 0
      {"inf", QV_FLOAT32, true, "null"},   // an infinity is accepted; JSON shows it as null
      {"abc", QV_INT64, false, nullptr},
      {"a b", QV_CHAR_PTR, true, "\"a b\""},
      {"{1,2,3}", QV_UINT32_ARRAY, true, "{1,2,3}"},
      {"{}", QV_CHAR_PTR_ARRAY, true, "{}"},
      {"{\"a,b\",c}", QV_CHAR_PTR_ARRAY, true, "{\"a,b\",\"c\"}"},
      {"{1,x}", QV_INT32_ARRAY, false, nullptr},
      {"1,2", QV_INT32_ARRAY, false, nullptr},  // no braces
      {"00ff", QV_BINARY_PTR, true, "00ff"},
      {"0f0", QV_BINARY_PTR, false, nullptr},  // odd hex
      {"1 2 3 4 5", QV_RSRC_HANDLE_PTR, true, "0x00000001 0x00000002 0x00000003 0x00000004 0x00000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qv::Value v;
    std::string why;
    ASSERT_EQ(tolvcli::parseValue(c.text, c.type, &v, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(tolvcli::formatValue(v.type(), v.raw()), c.shown);
    }
  }
}

TEST(CliText, ActionArgumentsInferOrNameTheirType) {
  struct Case {
    const char* type;
    const char* text;
    qv_data_type_t want;
  } cases[] = {
      {"", "5", QV_UINT32},          {"", "-5", QV_INT32},
      {"", "5000000000", QV_UINT64}, {"", "2.5", QV_FLOAT64},
      {"", "host1", QV_CHAR_PTR},    {"", "{a,b}", QV_CHAR_PTR_ARRAY},
      {"QV_UINT64", "5", QV_UINT64}, {"QV_CHAR_PTR", "5", QV_CHAR_PTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "=" + c.text);
    qv::Value v;
    std::string why;
    ASSERT_TRUE(tolvcli::parseArgument(c.type, c.text, &v, &why)) << why;
    EXPECT_EQ(v.type(), c.want);
  }
  qv::Value v;
  std::string why;
  EXPECT_FALSE(tolvcli::parseArgument("QV_NOPE", "1", &v, &why));
}

// Stored bytes are shown whatever they hold: in text with control
// characters and bytes that are not UTF-8 as \xNN, in JSON as valid text
// (the dump would throw on bytes that are not UTF-8).
TEST(CliText, AnyStoredBytesPrintWithoutAbortingOrActingOnTheTerminal) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // formatValue
    std::string json;  // printableJson(...).dump()
  } cases[] = {
      {.what = "plain", .bytes = "ms1", .text = "\"ms1\"", .json = "\"ms1\""},
      {.what = "not UTF-8", .bytes = "h\xe9", .text = "\"h\\xe9\"", .json = "\"h\\\\xe9\""},
      {.what = "escape sequence", .bytes = "\x1b[2J", .text = "\"\\x1b[2J\"", .json = "\"\\u001b[2J\""},
      {.what = "newline", .bytes = "a\nb", .text = "\"a\\x0ab\"", .json = "\"a\\nb\""},
      {.what = "UTF-8 kept", .bytes = "h\xc3\xa9", .text = "\"h\xc3\xa9\"", .json = "\"h\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv_value_t v;
    v.ptr_char = const_cast<char*>(c.bytes.c_str());
    EXPECT_EQ(tolvcli::formatValue(QV_CHAR_PTR, v), c.text);
    tolv::json::Json j = {{"Name", c.bytes}, {"list", {c.bytes}}};
    std::string dumped;
    ASSERT_NO_THROW(dumped = tolvcli::printableJson(j).dump());
    EXPECT_EQ(dumped, "{\"Name\":" + c.json + ",\"list\":[" + c.json + "]}");
  }
}

}  // namespace
