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

}  // namespace
