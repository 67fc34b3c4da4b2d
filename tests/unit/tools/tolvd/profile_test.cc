// tolvd's profile loader over tables of bad and valid profiles: every bad
// one is refused with its reason (never an exception), and brackets inside
// strings neither count as nesting nor hide real nesting.
#include "profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state.h"

namespace {

// A profile whose deepest value sits at depth levels of nesting: the root,
// "classes", the class, "actions" and the action are 5 objects, the action's
// "note" (read by no one) adds arrays.
std::string nestedProfile(int levels) {
  const int arrays = levels - 5;
  return R"({"classes": {"C": {"actions": {"A": {"note": )" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}}}}";
}

// A class C with one resource whose Name is name (already JSON-escaped).
std::string namedResource(const std::string& name) {
  return R"({"classes": {"C": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": ")" + name +
         R"("}]}}})";
}

struct BadCase {
  std::string profile;
  const char* reason;  // part of *why
};

TEST(TolvdProfileLoad, BadProfilesAreRefusedWithTheirReason) {
  const BadCase cases[] = {
      // Parts that hold NAME: ... pairs, given as another JSON kind.
      {.profile = R"({"classes": {"C": {"actions": ["A"]}}})", .reason = "actions of C must be an object"},
      {.profile = R"({"classes": {"C": {"actions": "A"}}})", .reason = "actions of C must be an object"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"out": ["QV_INT32"]}}}}})",
       .reason = "action A: out must be an object"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"in": ["QV_INT32"]}}}}})",
       .reason = "action A: in must be an object"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"in": {"Timeout": "UINT32"}}}}}})",
       .reason = "action A: input Timeout needs a \"QV_...\" type"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"out": "QV_INT32"}}}}})",
       .reason = "action A: out must be an object"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"out": {"rc": "QV_INT32"}, "reply": [0]}}}}})",
       .reason = "action A: reply must be an object"},
      {.profile = R"({"classes": {"C": {"actions": {"A": {"out": {"rc": "QV_INT32"}, "reply": 0}}}}})",
       .reason = "action A: reply must be an object"},
      {.profile = R"({"classes": {"C": {"class_persistent": {"V": "QV_UINT32"}, "class_values": [1]}}})",
       .reason = "class values of C must be an object"},
      {.profile = R"({"classes": {"C": {"class_persistent": {"V": "QV_UINT32"}, "class_values": 1}}})",
       .reason = "class values of C must be an object"},
      {.profile = R"({"classes": {"C": {"resources": [1]}}})",
       .reason = "each resource of C must be an object"},
      {.profile = R"({"classes": {"C": {"acls": ["00"]}}})", .reason = "acls of C must be an object"},
      {.profile = R"({"rm_classes": "C"})", .reason = "rm_classes must be an array"},
      {.profile = R"({"rm_classes": {"x": "C"}})", .reason = "rm_classes must be an array"},
      // Numbers that would wrap into range when narrowed to 32 bits.
      {.profile = R"({"classes": {"C": {"scopes": [4294967297]}}})", .reason = "scopes of C"},
      {.profile = R"({"classes": {"C": {"acls": {"class": {"data": "", "flags": 4294967297}}}}})",
       .reason = "ACL flags"},
      // One level past the bound, also when strings before it hold closers.
      {.profile = nestedProfile(65), .reason = "nested too deeply"},
      {.profile = R"({"x": ")" + std::string(100, ']') + std::string(100, '}') + R"(", "y": )" +
                  std::string(64, '[') + std::string(64, ']') + "}",
       .reason = "nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    tolvd::State st;
    qv::WriterLock hold(st.mutex);
    std::string why;
    EXPECT_FALSE(tolvd::loadProfileText(c.profile, &st, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(TolvdProfileLoad, BracketsInsideStringsAreNoNesting) {
  const std::string many = std::string(100, '[') + std::string(100, '{');
  const struct {
    std::string json_name;  // as written in the profile
    std::string name;       // the value loaded
  } cases[] = {
      {.json_name = many, .name = many},
      // An escaped quote does not end the string.
      {.json_name = R"(\")" + many + R"(\\)", .name = "\"" + many + "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_name);
    tolvd::State st;
    qv::WriterLock hold(st.mutex);
    std::string why;
    ASSERT_TRUE(tolvd::loadProfileText(namedResource(c.json_name), &st, &why)) << why;
    const auto& res = st.classes.at("C")->resources;
    ASSERT_EQ(res.size(), 1u);
    const qv::Value& v = res[0].values.at("Name");
    ASSERT_EQ(v.type(), QV_CHAR_PTR);
    EXPECT_EQ(std::string(v.raw().ptr_char), c.name);
  }
}

TEST(TolvdProfileLoad, NestingUpToTheBoundLoads) {
  tolvd::State st;
  qv::WriterLock hold(st.mutex);
  std::string why;
  EXPECT_TRUE(tolvd::loadProfileText(nestedProfile(64), &st, &why)) << why;
  EXPECT_EQ(st.classes.count("C"), 1u);
}

}  // namespace
