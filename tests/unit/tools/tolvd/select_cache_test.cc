// The cache of parsed select strings: a text repeated is parsed once, the
// cache never holds more than its bound (client texts fill it), the least
// recently used text makes room, long texts and bad ones are not kept.
#include "select_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvd::SelectCache;

std::string text(size_t i) { return "Name == \"" + std::to_string(i) + "\""; }

TEST(SelectCache, ARepeatedTextIsParsedOnce) {
  SelectCache cache;
  std::string why;
  auto first = cache.get(text(1), &why);
  ASSERT_NE(first, nullptr) << why;
  EXPECT_EQ(cache.get(text(1), &why), first);
  EXPECT_NE(cache.get(text(2), &why), first);
}

TEST(SelectCache, TheLeastRecentlyUsedTextMakesRoom) {
  SelectCache cache;
  std::string why;
  auto kept = cache.get(text(0), &why);
  auto dropped = cache.get(text(1), &why);
  for (size_t i = 2; i < SelectCache::kMaxEntries + 8; ++i) {
    cache.get(text(0), &why);  // used again before each new text
    ASSERT_NE(cache.get(text(i), &why), nullptr) << why;
    ASSERT_LE(cache.size(), SelectCache::kMaxEntries);
  }
  EXPECT_EQ(cache.size(), SelectCache::kMaxEntries);
  EXPECT_EQ(cache.get(text(0), &why), kept);
  EXPECT_NE(cache.get(text(1), &why), dropped) << "the oldest text was parsed anew";
}

TEST(SelectCache, LongAndBadTextsAreNotKept) {
  const struct {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {.name = "over the kept length",
       .text = "Name == \"" + std::string(SelectCache::kMaxText, 'x') + "\"",
       .parses = true},
      {.name = "does not parse", .text = "Name ==", .parses = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectCache cache;
    std::string why;
    auto e = cache.get(c.text, &why);
    EXPECT_EQ(e != nullptr, c.parses) << why;
    EXPECT_EQ(cache.size(), 0u);
  }
}

}  // namespace
