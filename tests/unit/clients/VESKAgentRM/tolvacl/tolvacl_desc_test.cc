// Entries of a Tolv ACL update and their application to one ACL, shown
// through the ACL library's text form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UpdateLocalTOLVACLs.h"

namespace {

// A temporary QV_ROOT, optionally with the console marker file.
struct Root {
  explicit Root(bool console) {
    char tmpl[] = "/tmp/tolvacl.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    if (console) {
      std::filesystem::create_directories(dir + "/opt/oxel/bin");
      std::ofstream(dir + "/opt/oxel/bin/lsoxel") << "#!/bin/sh\n";
    }
    setenv("QV_ROOT", dir.c_str(), 1);
  }
  ~Root() {
    unsetenv("QV_ROOT");
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

// Host array over the given names (null entries allowed).
struct Hosts {
  explicit Hosts(std::vector<const char*> names) {
    a = static_cast<qv_array_t*>(malloc(QV_ARRAY_SIZE(names.size() + 1)));
    a->element_count = static_cast<qv_uint32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(names[i]);
  }
  ~Hosts() { free(a); }
  qv_array_t* a;
};

std::string textOf(const sec_buffer_desc& acl) {
  char* t = nullptr;
  if (sec_acl_to_text(acl.value, static_cast<uint32_t>(acl.length), &lv_acl_permission_set, &t) != 0) {
    return "<error>";
  }
  std::string s(t);
  free(t);
  return s;
}

// Builds the entries and adds them to an empty ACL: the ACL's text.
std::string entriesOf(const qv_array_t* hosts, const qv_value_t* node) {
  acl_update_desc d;
  if (build_acl_update_desc(hosts, false, node, &d) != 0) return "<build failed>";
  sec_buffer_desc acl = {0, nullptr};
  update_sec_acl(&acl, &d);
  std::string s = d.error_occurred ? "<update failed>" : textOf(acl);
  sec_release_acl(&acl);
  free_acl_update_desc(&d);
  return s;
}

TEST(TolvACLDesc, EntriesInOrder) {
  qv_value_t one, big;
  one.val_uint64 = 1;
  big.val_uint64 = 0x0123456789abcdefULL;
  Hosts h1({"mgmt.example"}), h2({"a.example", "10.0.0.7"}), none({});
  struct Case {
    const char* what;
    bool console;
    const qv_array_t* hosts;
    const qv_value_t* node;
    std::string text;
  };
  const Case cases[] = {
      {"one host and a node ID", false, h1.a, &one,
       "user\tunix\troot@mgmt.example\trwxa\nhost\tunix\tmgmt.example\tr\n"
       "user\tunix\troot@0x0000000000000001\trwxa\nhost\tunix\t0x0000000000000001\tr\n"},
      {"two hosts, no node ID", false, h2.a, nullptr,
       "user\tunix\troot@a.example\trwxa\nhost\tunix\ta.example\tr\n"
       "user\tunix\troot@10.0.0.7\trwxa\nhost\tunix\t10.0.0.7\tr\n"},
      {"a node ID alone", false, none.a, &big,
       "user\tunix\troot@0x0123456789abcdef\trwxa\nhost\tunix\t0x0123456789abcdef\tr\n"},
      {"console host: root gets rx", true, h1.a, &one,
       "user\tunix\troot@mgmt.example\trx\nhost\tunix\tmgmt.example\tr\n"
       "user\tunix\troot@0x0000000000000001\trx\nhost\tunix\t0x0000000000000001\tr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Root root(c.console);
    EXPECT_EQ(entriesOf(c.hosts, c.node), c.text);
  }
}

TEST(TolvACLDesc, BadHostNamesFailBeforeAnything) {
  Root root(false);
  Hosts empty({"ok.example", ""}), null({nullptr}), blank({"evil\n\troot@* * rw"}), none({});
  struct Case {
    const char* what;
    const qv_array_t* hosts;
  };
  const Case cases[] = {{"empty name", empty.a},
                        {"null name", null.a},
                        {"name the ACL library refuses", blank.a},
                        {"no hosts and no node ID", none.a}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acl_update_desc d;
    EXPECT_EQ(build_acl_update_desc(c.hosts, false, nullptr, &d), 1);
    EXPECT_EQ(d.sec_acle_p_array, nullptr);
  }
  // Nothing to do: answers 0 without a session (no Tolv daemon runs here).
  EXPECT_EQ(updateLocalTOLVACLs(none.a, false, nullptr), 0);
  EXPECT_EQ(updateLocalTOLVACLs(nullptr, true, nullptr), 0);
  // A bad name fails before any session is tried.
  EXPECT_EQ(updateLocalTOLVACLs(empty.a, false, nullptr), 1);
}

TEST(TolvACLDesc, RemovingAbsentEntriesIsFine) {
  Root root(false);
  Hosts h({"mgmt.example"});
  qv_value_t node;
  node.val_uint64 = 7;
  acl_update_desc add, del;
  ASSERT_EQ(build_acl_update_desc(h.a, false, &node, &add), 0);
  ASSERT_EQ(build_acl_update_desc(h.a, true, nullptr, &del), 0);
  sec_buffer_desc acl = {0, nullptr};
  update_sec_acl(&acl, &add);
  update_sec_acl(&acl, &del);  // the host's two entries go, the node ID's stay
  EXPECT_FALSE(del.error_occurred);
  EXPECT_EQ(textOf(acl), "user\tunix\troot@0x0000000000000007\trwxa\nhost\tunix\t0x0000000000000007\tr\n");
  update_sec_acl(&acl, &del);  // again: nothing there, still no error
  EXPECT_FALSE(del.error_occurred);
  sec_release_acl(&acl);
  free_acl_update_desc(&add);
  free_acl_update_desc(&del);
}

TEST(TolvACLDesc, AnInterruptedGroupFailsTheUpdateAndLeavesTheCount) {
  // A group whose answers were lost with its session must not count as
  // completed: the update would otherwise report success with ACLs unwritten.
  acl_update_desc d{};
  d.active_cmdgrp_cnt = 2;
  cmdgrp_complete_cb(nullptr, LV_ESENTINTRPT, &d);
  EXPECT_TRUE(d.error_occurred);
  EXPECT_EQ(d.active_cmdgrp_cnt, 2u);
  acl_update_desc ok{};
  ok.active_cmdgrp_cnt = 2;
  cmdgrp_complete_cb(nullptr, 0, &ok);  // not the last group: no session end yet
  EXPECT_FALSE(ok.error_occurred);
  EXPECT_EQ(ok.active_cmdgrp_cnt, 1u);
}

}  // namespace
