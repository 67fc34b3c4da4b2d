// String lists: splitting, unique appends, membership, lower-casing.
#include "strent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies a singly linked string list into a vector, so that pieces and their order can be compared
// in one step. Lists come from parsestr or createstrent and are released whole by freestrlst,
// which covers nodes linked in later. An empty list is a null pointer, so a head node must exist
// before anything can be appended.
std::vector<std::string> toVector(strent* list) {
  std::vector<std::string> v;
  for (; list; list = list->next) v.emplace_back(list->str);
  return v;
}

TEST(Strent, ParsestrPieces) {
  struct Case {
    const char* in;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", {"a", "b", "", "c"}},  // consecutive separators: an empty piece
      {",a", {"", "a"}},                // leading separator: empty first piece
      {"a,", {"a"}},                    // one trailing separator: no empty last piece
      {"a,,", {"a", ""}},
      {"abc", {"abc"}},
      {",", {""}},
      {",,", {"", ""}},
      {"ZARN.ManagementServer,DEFAULT", {"ZARN.ManagementServer", "DEFAULT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    strent* l = parsestr(c.in, ',');
    EXPECT_EQ(toVector(l), c.pieces);
    freestrlst(l);
  }
  // Empty input gives no list at all, whereas "," above gives one empty piece.
  EXPECT_EQ(parsestr("", ','), nullptr);
  EXPECT_EQ(parsestr(nullptr, ','), nullptr);
}

TEST(Strent, AddUniqueAndCheck) {
  EXPECT_EQ(addstrifuniqtolist("a", nullptr), -1);  // null list
  strent* l = createstrent("a");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(addstrifuniqtolist("a", l), 0);  // already there
  EXPECT_EQ(addstrifuniqtolist("A", l), 1);  // case-sensitive: appended
  EXPECT_EQ(addstrifuniqtolist("b", l), 1);
  EXPECT_EQ(toVector(l), (std::vector<std::string>{"a", "A", "b"}));
  EXPECT_EQ(checkstrinlist("b", l), 1);
  EXPECT_EQ(checkstrinlist("B", l), 0);
  // Searching a null list is an ordinary miss, unlike appending to one, which reports -1.
  EXPECT_EQ(checkstrinlist("b", nullptr), 0);
  freestrlst(l);
}

TEST(Strent, AddToListLinksAtTheTail) {
  strent* n = createstrent("x");
  addstrtolst(nullptr, n);  // links nothing
  // n is still unlinked and owned by the test, so it can join l below.
  EXPECT_EQ(n->next, nullptr);
  strent* l = createstrent("first");
  addstrtolst(l, n);
  addstrtolst(l, createstrent("y"));
  EXPECT_EQ(toVector(l), (std::vector<std::string>{"first", "x", "y"}));
  freestrlst(l);
  freestrlst(nullptr);
  EXPECT_EQ(createstrent(nullptr), nullptr);
}

TEST(Strent, StrToLower) {
  char s[] = "MiXeD.Host-01";
  strtolower(s);
  EXPECT_STREQ(s, "mixed.host-01");
  char e[] = "";
  strtolower(e);
  EXPECT_STREQ(e, "");
  strtolower(nullptr);
}

}  // namespace
