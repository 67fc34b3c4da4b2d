// The one safe-name rule, as a table.
#include "cu_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CuName, OneRuleForNamesFromOutside) {
  struct Case {
    std::string name;
    size_t max;
    bool safe;
  } cases[] = {
      {"ms1.example.com", 255, true},
      {"a", 1, true},
      {"h\xc3\xa9te", 255, true},  // UTF-8 bytes are allowed
      {"x-y_z.0:9@[]", 255, true},
      {"", 255, false},                      // empty
      {"ab", 1, false},                      // one byte over the limit
      {"-rf", 255, false},                   // reads as an option
      {"a b", 255, false},                   // blank
      {"a\tb", 255, false},                  // control character
      {"a\nb", 255, false},                  // would start a new line
      {std::string("a\0b", 3), 255, false},  // embedded NUL
      {"a\x7f", 255, false},                 // DEL
      {"a\x1f", 255, false},                 // last control character
      {"a!", 255, true},                     // first printable after blank
      {"a~", 255, true},                     // last printable before DEL
      {"h\xf0\x9f\x98\x80", 255, true},      // a four-byte sequence
      {"h\xe9te", 255, false},               // Latin-1, not UTF-8
      {"h\xc3", 255, false},                 // a sequence cut short
      {"h\x80", 255, false},                 // a continuation byte alone
      {"h\xc0\xaf", 255, false},             // over-long '/'
      {"h\xed\xa0\x80", 255, false},         // a surrogate
      {"h\xf4\x90\x80\x80", 255, false},     // beyond U+10FFFF
      {"h\xff", 255, false},                 // never in UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(cuNameIsSafe(std::string_view(c.name), c.max), c.safe);
  }
  EXPECT_FALSE(cuNameIsSafe(static_cast<const char*>(nullptr), 10));
  EXPECT_EQ(cu_name_is_safe(nullptr, 0, 10), 0);
  // The C form stops at the terminator: what follows it is not seen.
  EXPECT_TRUE(cuNameIsSafe("ab\0 c", 2));
}

TEST(CuName, Utf8TestSeesOnlyTheGivenBytes) {
  EXPECT_EQ(cu_text_is_utf8(nullptr, 0), 0);
  EXPECT_EQ(cu_text_is_utf8("", 0), 1);
  EXPECT_EQ(cu_text_is_utf8("\xc3\xa9", 2), 1);
  EXPECT_EQ(cu_text_is_utf8("\xc3\xa9", 1), 0);  // the length cuts the sequence
  EXPECT_EQ(cu_text_is_utf8("\xe2\x82\xac", 3), 1);
  EXPECT_EQ(cu_text_is_utf8("\xe0\x9f\xbf", 3), 0);  // over-long three-byte form
}

// What may reach a trace line or a terminal: no control character, no C1
// control, nothing that is not UTF-8; the rest unchanged.
TEST(CuName, PrintableEscapesWhatCouldActOnAReader) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {.in = "plain text", .out = "plain text"},
      {.in = "two\nlines", .out = "two\\x0alines"},             // a forged trace line
      {.in = "\x1b]0;title\x07", .out = "\\x1b]0;title\\x07"},  // OSC to the terminal
      {.in = "tab\t", .out = "tab\\x09"},
      {.in = "del\x7f", .out = "del\\x7f"},
      {.in = "csi\xc2\x9b", .out = "csi\\xc2\\x9b"},  // C1 control as UTF-8
      {.in = "h\xc3\xa9", .out = "h\xc3\xa9"},        // kept: valid text
      {.in = "h\xe9!", .out = "h\\xe9!"},             // Latin-1 byte
      {.in = "cut\xe2\x82", .out = "cut\\xe2\\x82"},
      {.in = std::string("nul\0", 4), .out = "nul\\x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(cuPrintable(c.in), c.out);
    const std::string p = cuPrintable(c.in);
    EXPECT_EQ(cu_text_is_utf8(p.data(), p.size()), 1);
  }
}

}  // namespace
