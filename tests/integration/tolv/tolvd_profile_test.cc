// tolvd serving a profile class, seen through `tolv --json` on the local
// socket and over TCP from a second tolvd's host address, plus the session,
// refresh, ACL command-group and bad-frame behaviour of the daemon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cu.h"
#include "lv.h"
#include "qv_test_support.h"

namespace {

using nlohmann::json;
using qvtest::Tolvd;

// The tests below depend on these exact values. NodeIDs of a starts with 17 and that of b with 0,
// so a select on NodeIDs[0] != 0 finds one resource. OpState 2 tells b from a when it is read back
// through a handle. The node number is given as a hex string and the cluster is IW, and the
// session test expects both. Changing a value here means changing the tests that look for it.
const char* kProfile = R"({
  "node_id": "0x00000000000000a1",
  "cluster": "IW",
  "classes": {
    "ZARN.PeerDomain": {
      "persistent": {"Name": "QV_CHAR_PTR", "NodeIDs": "QV_UINT64_ARRAY"},
      "dynamic":    {"OpState": "QV_UINT32"},
      "actions":    {"Start": {"in": {"Timeout": "QV_UINT32"}, "out": {"rc": "QV_INT32"}, "reply": {"rc": 0}}},
      "acls": {"class": {"data": "5141434c010000000000000100000004000001ff0004756e6978000e726f6f74404c4f43414c484f5354", "flags": 0}, "resource_initial": {"data": "", "flags": 1}},
      "resources":  [{"Name": "a", "OpState": 1, "NodeIDs": [17]},
                     {"Name": "b", "OpState": 2, "NodeIDs": [0]}]
    },
    "ZARN.Gauge": {
      "persistent": {"Name": "QV_CHAR_PTR", "Level": "QV_FLOAT64", "Ratio": "QV_FLOAT32"},
      "resources":  [{"Name": "g", "Level": 0, "Ratio": 1}]
    },
    "ZARN.PeerNode": {
      "scopes": [2],
      "dynamic": {"OpState": "QV_UINT32"},
      "resources": [{"OpState": 1}]
    }
  }
})";

// The profile's class ACL of ZARN.PeerDomain: one entry, every right for
// root@LOCALHOST (what tolv over TCP on the same host is).
const std::string kClassAcl =
    std::string("QACL\x01\0\0\0\0\0\0\x01\0\0\0\x04\0\0\x01\xff\0\x04unix\0\x0eroot@LOCALHOST", 42);

// Gives 0 both for an answer without errors and for output that is no JSON object. A successful
// list is an array and so also gives 0, which is why callers check the exit code as well.
int firstErrnum(const Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return 0;
  return r.json["errors"][0]["errnum"].get<int>();
}

// The same table of list requests, answered over the local socket of the
// first host and over TCP by a second host on 127.0.0.2.
TEST(TolvdProfile, ListSelectAndErrorsLocallyAndOverTcp) {
  Tolvd local({kProfile, "127.0.0.1", {}});
  Tolvd remote({kProfile, "127.0.0.2", {}});
  struct Case {
    std::vector<std::string> args;
    int want_exit;      // 0 or non-zero (1)
    size_t want_count;  // resources in the answer
    int want_errnum;
    const char* why;
  } cases[] = {
      {{"list", "ZARN.PeerDomain"}, 0, 2, 0, "both resources"},
      {{"list", "ZARN.PeerDomain", "-s", "Name==\"a\""}, 0, 1, 0, "select one"},
      {{"list", "ZARN.PeerDomain", "-s", "NodeIDs[0] != 0"}, 0, 1, 0, "array index"},
      {{"list", "ZARN.PeerDomain", "-s", "Name==\"zz\""}, 0, 0, 0, "nothing selected"},
      {{"list", "ZARN.PeerDomain", "-s", "Name==\"a\" && NodeIDs[0] != 0"}, 0, 1, 0, "two attributes"},
      {{"list", "ZARN.PeerDomain", "-s", "ResourceHandle != \"0 0 0 0 0\""}, 0, 2, 0, "by handle"},
      {{"list", "ZARN.Nope"}, 1, 0, TOLV_ECLASSNOTDEF, "unknown class"},
      {{"list", "ZARN.PeerDomain", "Bogus"}, 1, 0, TOLV_EATTRNOTDEF, "unknown attribute"},
      {{"list", "ZARN.PeerDomain", "-s", "Bogus==1"}, 1, 0, TOLV_EATTRNOTDEF, "unknown attribute in select"},
      {{"list", "ZARN.PeerDomain", "-s", "Name=="}, 1, 0, TOLV_EBADSELECT, "select does not parse"},
      {{"list", "ZARN.Gauge"}, 0, 1, 0, "float attributes holding whole numbers"},
  };
  // The whole table runs first on the local socket and then over TCP, so a row added above is
  // checked on both paths with the same expected result.
  for (bool over_tcp : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(over_tcp ? "tcp: " : "local: ") + c.why);
      auto r = over_tcp ? remote.tolv(c.args, true) : local.tolv(c.args);
      // Both sides are reduced to zero or non-zero, so a want_exit of 1 accepts whatever failure
      // code the client ends with.
      ASSERT_EQ(r.exit_code != 0, c.want_exit != 0) << r.out << r.err;
      // Rows that expect an error stop here: their answer is an error document and not an array,
      // so want_count plays no part for them.
      if (c.want_errnum != 0) {
        EXPECT_EQ(firstErrnum(r), c.want_errnum) << r.out;
        continue;
      }
      ASSERT_TRUE(r.json.is_array()) << r.out;
      EXPECT_EQ(r.json.size(), c.want_count);
    }
  }
  auto r = local.tolv({"list", "ZARN.PeerDomain", "-s", "Name==\"a\""});
  ASSERT_TRUE(r.json.is_array() && r.json.size() == 1) << r.out;
  EXPECT_EQ(r.json[0]["Name"], "a");
  EXPECT_EQ(r.json[0]["NodeIDs"], json::array({17}));
  EXPECT_TRUE(r.json[0]["ResourceHandle"].is_string());
  EXPECT_FALSE(r.json[0].contains("OpState")) << "only persistent attributes by default";
}

// The text form names the handle once per resource, also when the handle is
// one of the attributes asked for.
TEST(TolvdProfile, TextListShowsTheHandleOnce) {
  Tolvd t({kProfile, "127.0.0.1", {}});
  // Run without --json, because the text form is what is checked here.
  auto r = qvtest::run(
      {qvtest::binPath("tolv"), "list", "ZARN.PeerDomain", "-s", "Name==\"a\"", "ResourceHandle", "Name"},
      t.env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t count = 0;
  // Counts the matches by searching again from one character past the last one, until find gives
  // npos. The handle is also asked for by name in the command, so a client that printed it both as
  // heading and as attribute would give 2.
  for (size_t at = r.out.find("ResourceHandle"); at != std::string::npos;
       at = r.out.find("ResourceHandle", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << r.out;
  EXPECT_NE(r.out.find("\tName = "), std::string::npos) << r.out;
}

// Float attributes set through `tolv set` and read back with `tolv list`, on
// the local socket and over TCP; whole numbers (0) are floats too.
TEST(TolvdProfile, FloatAttributesAreSetAndListedLocallyAndOverTcp) {
  Tolvd local({kProfile, "127.0.0.1", {}});
  Tolvd remote({kProfile, "127.0.0.2", {}});
  struct Case {
    const char* text;  // as given to `tolv set`
    // The values 0, 2.5, -0 and 3 are exact in a 32-bit float as well as in a double, so the
    // comparisons below can be exact. A value such as 0.1 would come back from Ratio slightly
    // changed and fail.
    double want;
  } cases[] = {{"0", 0.0}, {"2.5", 2.5}, {"-0", -0.0}, {"1e300", 1e300}, {"3", 3.0}};
  for (bool over_tcp : {false, true}) {
    const Tolvd& host = over_tcp ? remote : local;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(over_tcp ? "tcp: " : "local: ") + c.text);
      std::vector<std::string> set = {"set", "ZARN.Gauge", "-s", "Name==\"g\"",
                                      std::string("Level=") + c.text};
      // 1e300 is past every float: only the double takes it.
      if (c.want < 1e38) set.push_back(std::string("Ratio=") + c.text);
      auto s = host.tolv(set, over_tcp);
      ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
      ASSERT_EQ(s.json.size(), 1u) << s.out;
      auto l = host.tolv({"list", "ZARN.Gauge", "Level", "Ratio"}, over_tcp);
      ASSERT_EQ(l.exit_code, 0) << l.out << l.err;
      ASSERT_TRUE(l.json.is_array() && l.json.size() == 1) << l.out;
      // The JSON parser takes a bare 3 as an integer, so the client has to print whole numbers in
      // a float form such as 3.0 for this to hold.
      ASSERT_TRUE(l.json[0]["Level"].is_number_float()) << l.out;
      double level = l.json[0]["Level"].get<double>();
      EXPECT_EQ(level, c.want);
      // -0.0 == 0.0 is true, so the comparison above would accept a lost sign; the sign bit is
      // what tells the -0 case from the 0 case.
      EXPECT_EQ(std::signbit(level), std::signbit(c.want)) << l.out;
      // In the 1e300 case Ratio was not set and still holds the value of the case before, so it is
      // not compared.
      if (c.want < 1e38) {
        ASSERT_TRUE(l.json[0]["Ratio"].is_number_float()) << l.out;
        EXPECT_EQ(l.json[0]["Ratio"].get<double>(), c.want);
      }
    }
  }
}

// Follows one resource through its life: defined as c, renamed to d, found by its array and
// removed under the new name. The steps build on each other and cannot be reordered.
TEST(TolvdProfile, DefineSetActionAndUndefine) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  auto d = host.tolv({"define", "ZARN.PeerDomain", "Name=c", "NodeIDs={5,6}"});
  ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
  ASSERT_TRUE(d.json.contains("ResourceHandle"));
  auto s = host.tolv({"set", "ZARN.PeerDomain", "-s", "Name==\"c\"", "Name=d"});
  ASSERT_EQ(s.exit_code, 0) << s.out;
  // The handle identifies the resource, not its name: renaming c to d must give back the handle
  // that define returned.
  EXPECT_EQ(s.json[0]["ResourceHandle"], d.json["ResourceHandle"]);
  // Indexes count from 0, so [1] is the 6 of {5,6}. The resources a and b hold one element each;
  // an index past their end must leave them unselected and not fail the request.
  auto l = host.tolv({"list", "ZARN.PeerDomain", "Name", "-s", "NodeIDs[1] == 6"});
  ASSERT_EQ(l.json.size(), 1u) << l.out;
  EXPECT_EQ(l.json[0]["Name"], "d");
  auto a = host.tolv({"action", "ZARN.PeerDomain", "Start", "Timeout=5"});
  ASSERT_EQ(a.exit_code, 0) << a.out;
  // The value comes from the action's reply in the profile (rc 0) and the type from its out
  // declaration (QV_INT32). The lists are nested: one result list holding one value.
  EXPECT_EQ(a.json["results"], json::parse(R"([[{"type":"QV_INT32","value":0}]])"));
  auto bad = host.tolv({"action", "ZARN.PeerDomain", "Stop"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_EQ(firstErrnum(bad), TOLV_EACTNOTDEF);
  // x is not a number, so the array cannot be built. The count at the end of the test also shows
  // that the refused define left no resource behind.
  auto badval = host.tolv({"define", "ZARN.PeerDomain", "NodeIDs={x}"});
  EXPECT_NE(badval.exit_code, 0);
  auto u = host.tolv({"undefine", "ZARN.PeerDomain", "-s", "Name==\"d\""});
  ASSERT_EQ(u.exit_code, 0) << u.out;
  EXPECT_EQ(u.json.size(), 1u);
  // Only a and b of the profile remain: two at the start, one defined, one removed.
  EXPECT_EQ(host.tolv({"list", "ZARN.PeerDomain"}).json.size(), 2u);
}

// One daemon carries the ACLs through the whole test: the class ACL is written as text, its hex
// form is copied to the shared ACL, a resource ACL is added, and all three are compared again
// after the restart.
TEST(TolvdProfile, AclsAreWrittenAndShownInHexAndInTheAclTextForm) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  auto w = host.tolv(
      {"setacl", "ZARN.PeerDomain", "--type", "class", "user unix root@ms1 rwx\nhost unix ms1 r\n"});
  ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
  auto r = host.tolv({"getacl", "ZARN.PeerDomain", "--type", "class"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // A reference into r.json, so r must stay alive and unchanged until the last comparison after
  // the restart.
  const auto& acl = r.json["acls"][0];
  // The text was written with spaces between the fields and comes back with tabs, so it is rebuilt
  // from the stored bytes and is not an echo of the input.
  EXPECT_EQ(acl["entries"], "user\tunix\troot@ms1\trwx\nhost\tunix\tms1\tr\n");
  // The hex form of the same bytes is taken back as it is.
  ASSERT_EQ(host.tolv({"setacl", "ZARN.PeerDomain", "--type", "shared", acl["acl"]}).exit_code, 0);
  auto shared = host.tolv({"getacl", "ZARN.PeerDomain", "--type", "shared"});
  EXPECT_EQ(shared.json["acls"][0]["acl"], acl["acl"]);
  // Text that is neither form is refused.
  auto bad = host.tolv({"setacl", "ZARN.PeerDomain", "--type", "class", "user unix"});
  EXPECT_NE(bad.exit_code, 0);
  // A resource ACL may direct the use of the shared ACL.
  ASSERT_EQ(
      host.tolv({"setacl", "ZARN.PeerDomain", "--type", "resource", "-s", "Name==\"a\"", "--flags", "1", ""})
          .exit_code,
      0);
  auto res = host.tolv({"getacl", "ZARN.PeerDomain", "--type", "resource", "-s", "Name==\"a\""});
  ASSERT_EQ(res.json["acls"].size(), 1u) << res.out;
  EXPECT_EQ(res.json["acls"][0]["flags"], LV_ACL_USE_RESOURCE_SHARED);
  // Written ACLs outlive a restart of the daemon.
  host.restart();
  // Without --type the answer holds several kinds of ACL, and the indexes below rely on their
  // order: 0 is the class ACL, 2 the shared one, and 3 the resource ACL written for a.
  auto again = host.tolv({"getacl", "ZARN.PeerDomain"});
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(again.json["acls"][0]["entries"], acl["entries"]);
  EXPECT_EQ(again.json["acls"][2]["acl"], acl["acl"]);
  EXPECT_EQ(again.json["acls"][3]["flags"], LV_ACL_USE_RESOURCE_SHARED);
}

// Waits (at most 30 s) until the file holds at least n lines with word.
bool waitForLines(const std::string& path, const std::string& word, size_t n) {
  // Each poll opens the file anew and counts from its start, so the writer may still be appending.
  // A file that does not exist yet simply counts as no lines. A line counts once, however often
  // the word occurs in it.
  return qvtest::waitUntil(
      [&] {
        std::ifstream in(path);
        std::string line;
        size_t seen = 0;
        while (std::getline(in, line)) seen += line.find(word) != std::string::npos;
        return seen >= n;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(10));
}

TEST(TolvdProfile, WatchShowsCurrentValuesThenChanges) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::Process watch;
  std::string out = host.root() + "/watch.out";
  watch.start({qvtest::binPath("tolv"), "--json", "watch", "ZARN.PeerDomain", "Name", "OpState"}, host.env(),
              out);
  // Two resources, each once for the persistent and once for the dynamic
  // attribute.
  ASSERT_TRUE(waitForLines(out, "\"current\"", 4)) << host.log();
  // The change is made only after all four current lines have been seen; made earlier, it could
  // show up as a current value and no changed line would follow.
  ASSERT_EQ(host.tolv({"set", "ZARN.PeerDomain", "-s", "Name==\"b\"", "OpState=7"}).exit_code, 0);
  ASSERT_TRUE(waitForLines(out, "\"changed\"", 1));
  // Stopped before the file is read for the check, so that it no longer grows underneath the
  // reader.
  watch.stop();
  std::ifstream in(out);
  std::string line;
  json changed;
  while (std::getline(in, line)) {
    // With these arguments a line that is not JSON gives a discarded value and no exception; it is
    // then no object, and the next line skips it.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j["event"] == "changed") changed = j;
  }
  EXPECT_EQ(changed["OpState"], 7);
  EXPECT_FALSE(changed.contains("Name")) << "only the changed attribute is reported";
}

// In-process lv_* calls against one daemon; the fixture owns the daemon and
// points QV_ROOT of this process at its root.
class TolvdSession : public ::testing::Test {
 protected:
  // root_ is built from host_.root(), so host_ must be declared first: members are constructed in
  // the order of declaration, whatever the order written here. They are destroyed in reverse, so
  // root_ goes before the daemon does.
  TolvdSession() : host_({kProfile, "127.0.0.1", {}}), root_("QV_ROOT", host_.root()) {}
  Tolvd host_;
  qvtest::ScopedEnv root_;
};

TEST_F(TolvdSession, SessionRecordsTheSecurityMechanismAndNodeInfo) {
  struct Case {
    const char* mech;
    const char* want;
  } cases[] = {{"none", "none"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mech);
    // Set before the session starts and for one round of the loop, so that each case starts its
    // session under its own value.
    qvtest::ScopedEnv mech("QV_SEC_MECH", c.mech);
    lv_sess_hndl_t s = nullptr;
    ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
    EXPECT_STREQ(lv_session_sec_mech(s), c.want);
    uint64_t node = 0;
    char* cluster = nullptr;
    ASSERT_EQ(lv_session_node_info(s, &node, &cluster), 0);
    EXPECT_EQ(node, 0xa1u);
    EXPECT_STREQ(cluster, "IW");
    // The cluster name is handed over to the caller, who releases it with free and not with
    // lv_free_response.
    free(cluster);
    EXPECT_EQ(lv_end_session(s), 0);
    EXPECT_EQ(lv_end_session(s), LV_EBADSESS) << "a second end is refused";
  }
}

TEST_F(TolvdSession, ScopedClassesAreSeenOnlyFromTheirScope) {
  // The profile gives ZARN.PeerNode the scopes [2]. A session of local scope is told that the
  // class is not defined, as if it did not exist, while one of SR scope sees its single resource.
  struct Case {
    lv_session_opts_t scope;
    int want_errnum;
  } cases[] = {{LV_SESSION_OPTS_LOCAL_SCOPE, TOLV_ECLASSNOTDEF}, {LV_SESSION_OPTS_SR_SCOPE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    lv_sess_hndl_t s = nullptr;
    ASSERT_EQ(lv_start_session(nullptr, 0, c.scope, &s), 0);
    lv_enumerate_rsp_t* e = nullptr;
    uint32_t n = 0;
    // The call itself succeeds in both cases; a refused class is reported in the lv_error of its
    // response entry. Checking only the return value would miss it.
    ASSERT_EQ(lv_enumerate_resources_bp(s, &e, &n, "ZARN.PeerNode", nullptr), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(e[0].lv_error.lv_errnum, c.want_errnum);
    if (c.want_errnum == 0) {
      EXPECT_EQ(e[0].lv_rsrc_handle_count, 1u);
    }
    lv_free_response(e);
    lv_end_session(s);
  }
  lv_sess_hndl_t s = nullptr;
  // A scope value that is not accepted is refused by the start call itself, with LV_EINVAL.
  EXPECT_EQ(lv_start_session(nullptr, 0, 7, &s), LV_EINVAL);
}

TEST_F(TolvdSession, IpContactWithPortZeroUsesQvPort) {
  // The contact below carries port 0, so the daemon's real port can reach the library only through
  // this variable.
  qvtest::ScopedEnv port("QV_PORT", std::to_string(host_.port()));
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = const_cast<char*>("127.0.0.1");
  c.point.ip.port = 0;
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_enumerate_rsp_t* e = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(lv_enumerate_resources_bp(s, &e, &n, "ZARN.PeerDomain", nullptr), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(e[0].lv_error.lv_errnum, 0);
  EXPECT_EQ(e[0].lv_rsrc_handle_count, 2u);
  // Handles from the enumeration work for the handle queries.
  lv_query_rsp_t* q = nullptr;
  const char* names[] = {"OpState"};
  // Index 1 is expected to be b, which relies on the enumeration giving the resources in profile
  // order; the OpState of 2 checked below confirms it, as a has 1.
  ASSERT_EQ(lv_query_d_handle_bp(s, &q, &e[0].lv_rsrc_handles[1], names, 1), 0);
  ASSERT_EQ(q->lv_attr_count, 1u);
  EXPECT_STREQ(q->lv_attrs[0].lv_at_name, "OpState");
  EXPECT_EQ(q->lv_attrs[0].lv_at_value.val_uint32, 2u);
  lv_free_response(q);
  lv_free_response(e);
  lv_end_session(s);
}

TEST_F(TolvdSession, NoDaemonAtTheContactFailsWithPendingError) {
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = const_cast<char*>("127.0.0.1");
  c.point.ip.port = qvtest::freePort("127.0.0.1");  // nobody listens there
  lv_sess_hndl_t s = nullptr;
  EXPECT_EQ(lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s), LV_ENOCONTACT);
  EXPECT_EQ(s, nullptr);
  cu_error_t* err = nullptr;
  // The failed call also leaves its error pending. It is fetched here with the same number that
  // the call returned, and must be given back with cu_rel_error.
  cu_get_error(&err);
  EXPECT_EQ(err->cu_error_id, LV_ENOCONTACT);
  cu_rel_error(err);
}

TEST(TolvdProfile, BadProfilesStopTheDaemonWithAReason) {
  // Each row is a profile with one mistake. The reason is searched for as a part of standard
  // error, so the wording around it may change, but these parts may not.
  struct Case {
    const char* profile;
    const char* reason;  // part of the message on standard error
  } cases[] = {
      {"[1]", "not a JSON object"},
      {R"({"node_id": "0xZZ"})", "node_id"},
      {R"({"cluster": ""})", "cluster"},
      {R"({"classes": {"C": {"persistent": {"A": "QV_INT"}}}})", "unknown type"},
      {R"({"classes": {"C": {"persistent": {"A": "QV_UINT32"}, "dynamic": {"A": "QV_UINT32"}}}})",
       "defined twice"},
      {R"({"classes": {"C": {"persistent": {"A": "QV_UINT32"}, "resources": [{"A": -1}]}}})", "C.A"},
      {R"({"classes": {"C": {"persistent": {"A": "QV_UINT32"}, "resources": [{"B": 1}]}}})",
       "no attribute B"},
      {R"({"classes": {"C": {"acls": {"class": "abc"}}}})", "not hex"},
      {R"({"classes": {"C": {}}, "rm_classes": ["C"]})", "defined twice"},
      // Parts of NAME: ... pairs given as another kind are a reason, not an abort.
      {R"({"classes": {"C": {"actions": [1]}}})", "actions of C must be an object"},
      {R"({"classes": {"C": {"actions": {"A": {"out": [1]}}}}})", "out must be an object"},
      {R"({"classes": {"C": {"actions": {"A": {"reply": "x"}}}}})", "reply must be an object"},
      {R"({"classes": {"C": {"class_values": [1]}}})", "class values of C must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // A new root for every case, so nothing that one start leaves behind can affect the next.
    qvtest::TempRoot root;
    root.writeFile("/p.json", c.profile);
    // Run in the foreground so that the exit code and standard error are the daemon's own. A
    // profile that was wrongly accepted would leave it serving and not give exit code 2.
    auto r = qvtest::run({qvtest::binPath("tolvd"), "--foreground", "--profile", root.file("/p.json")},
                         {{"QV_ROOT", root.path()}}, 30);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST(TolvdProfile, ATcpAddressInUseEndsTheDaemonWithItsReasonAndNoSocket) {
  // Whoever waits for the local socket relies on a failed start leaving none.
  qvtest::TempRoot root;
  // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads the
  // choice back. This socket must stay open until the daemon has ended, otherwise the port would
  // be free again and the daemon could bind it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  auto r = qvtest::run({qvtest::binPath("tolvd"), "--foreground", "--listen",
                        "127.0.0.1:" + std::to_string(ntohs(sa.sin_port))},
                       {{"QV_ROOT", root.path()}}, 30);
  close(fd);
  // Exit code 1 for a failed start, against 2 for a bad profile in the test above.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Address already in use"), std::string::npos) << r.err;
  struct stat st;
  // A stat that fails is the good result here: no socket file was left at the path.
  EXPECT_NE(stat(root.file("/var/qv/soc/tolvd.sock").c_str(), &st), 0);
}

TEST(TolvClient, NoDaemonGivesTheErrorDocumentAndANonZeroExit) {
  qvtest::TempRoot root;  // nothing listens under this root
  auto r =
      qvtest::run({qvtest::binPath("tolv"), "--json", "list", "ZARN.PeerDomain"}, {{"QV_ROOT", root.path()}});
  EXPECT_NE(r.exit_code, 0);
  auto j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object() && j.contains("errors")) << r.out;
  EXPECT_EQ(j["errors"][0]["errnum"], LV_ENOCONTACT);
  // The message names the library call that failed, so a user can tell a missing daemon from a
  // failed list.
  EXPECT_NE(j["errors"][0]["message"].get<std::string>().find("lv_start_session"), std::string::npos);
  // Without --json the number and text go to standard error.
  auto t = qvtest::run({qvtest::binPath("tolv"), "list", "ZARN.PeerDomain"}, {{"QV_ROOT", root.path()}});
  EXPECT_NE(t.exit_code, 0);
  EXPECT_NE(t.err.find("error 8"), std::string::npos) << t.err;
}

TEST(TolvClient, APeerThatNeverAnswersEndsTheCallAtTheDeadline) {
  // A socket that accepts connections (the backlog does) but never answers.
  qvtest::TempRoot root;
  std::string path = root.file("/var/qv/soc/tolvd.sock");
  // Written only for its directories: bind creates the socket file but not the path leading to it.
  root.writeFile("/var/qv/soc/.keep", "");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The extra byte copies the closing NUL. The root must be short enough for the whole path to fit
  // in sun_path, which has 108 bytes on Linux.
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  qvtest::ScopedEnv r("QV_ROOT", root.path());
  // Shortens the client's deadline, which the call below has to run into before it can return.
  qvtest::ScopedEnv t("QV_LV_TIMEOUT", "1");
  lv_sess_hndl_t s = nullptr;
  EXPECT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), LV_ETIMEOUT);
  EXPECT_EQ(s, nullptr);
  close(fd);
}

// State shared by the two callbacks through their arg pointer. completions counts the groups sent
// but not yet completed, and the session is ended when it reaches 0, so it must be raised for
// every group sent. seen keeps the answers in order of arrival.
struct AclRun {
  int responses = 0;
  int completions = 0;
  std::vector<std::pair<uint32_t, std::string>> seen;  // type, bytes
  uint32_t initial_flags = 0;
  bool write_back = false;
};

// Declared ahead because aclCb sends a group that completes through doneCb.
void doneCb(lv_sess_hndl_t s, int code, void* arg);

void aclCb(lv_sess_hndl_t s, lv_acl_rsp_t* r, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  ++run->responses;
  // The bytes are copied, since the response is freed at the end of this callback. An ACL without
  // data may have a null pointer, which must not go to the string constructor; the empty literal
  // stands in for it.
  run->seen.emplace_back(
      r->lv_acl_type,
      std::string(reinterpret_cast<char*>(r->lv_acl_data ? r->lv_acl_data : (unsigned char*)""),
                  r->lv_acl_length));
  if (r->lv_acl_type == LV_ACL_TYPE_RESOURCE_INITIAL) run->initial_flags = r->lv_acl_flags;
  if (run->write_back && r->lv_acl_type == LV_ACL_TYPE_CLASS) {
    // A callback starts and sends a new group on the same session (once:
    // the write's own answer comes back through this callback too).
    run->write_back = false;
    lv_cmdgrp_hndl_t g = nullptr;
    ASSERT_EQ(lv_start_cmd_grp(s, 0, &g), 0);
    ASSERT_EQ(lv_class_set_acl_ac(g, aclCb, arg, "ZARN.PeerDomain", 0, 0, 0, LV_ACL_TYPE_CLASS, 0,
                                  "\x0a\x0b\x0c", 3),
              0);
    ASSERT_EQ(lv_send_cmd_grp(g, doneCb, arg), 0);
    // Must happen before the first group completes. The count then goes 1, 2, 1, 0; without this
    // step the first completion would reach 0 and end the session before the write is answered.
    ++run->completions;  // one more group outstanding
  }
  lv_free_response(r);
}

void doneCb(lv_sess_hndl_t s, int code, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  EXPECT_EQ(code, 0);
  // Ending the session from inside the callback is what makes the lv_dispatch of the test return.
  if (--run->completions == 0) lv_end_session(s);
}

TEST_F(TolvdSession, AclCommandGroupsRunInsideDispatchUntilTheSessionEnds) {
  AclRun run;
  run.write_back = true;
  // Stands for the group sent below; it is set before the send, so that the count is right
  // whenever the completion arrives.
  run.completions = 1;
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session_4(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_cmdgrp_hndl_t g = nullptr;
  ASSERT_EQ(lv_start_cmd_grp(s, 0, &g), 0);
  for (uint32_t t : {LV_ACL_TYPE_CLASS, LV_ACL_TYPE_RESOURCE_INITIAL, LV_ACL_TYPE_RESOURCE_SHARED})
    ASSERT_EQ(lv_class_get_acl_ac(g, aclCb, &run, "ZARN.PeerDomain", 0, 0, 0, t), 0);
  // No select string means every resource of the class, so this one command brings two answers,
  // for a and b.
  ASSERT_EQ(lv_get_acl_select_ac(g, aclCb, &run, "ZARN.PeerDomain", nullptr), 0);
  ASSERT_EQ(lv_send_cmd_grp(g, doneCb, &run), 0);
  EXPECT_EQ(lv_send_cmd_grp(g, doneCb, &run), LV_EBADGRP) << "a sent group is gone";
  // Returns LV_ESESSEND because doneCb ended the session. The handle is gone by then, so the test
  // does not end it again.
  EXPECT_EQ(lv_dispatch(s, 1), LV_ESESSEND);
  // 3 class-level ACLs, 2 resource ACLs, 1 write answer.
  EXPECT_EQ(run.responses, 6);
  // The class ACL was asked for first and is read before the callback's write is sent, so the
  // first answer still holds the bytes of the profile.
  EXPECT_EQ(run.seen[0], std::make_pair(LV_ACL_TYPE_CLASS, kClassAcl));
  EXPECT_EQ(run.initial_flags, LV_ACL_USE_RESOURCE_SHARED);
  // The write is visible to the next reader.
  auto r = host_.tolv({"getacl", "ZARN.PeerDomain", "--type", "class"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The three bytes written by the callback, in hex. They form no valid entry list, yet are kept
  // and returned as they are.
  EXPECT_EQ(r.json["acls"][0]["acl"], "0a0b0c");
}

TEST_F(TolvdSession, DispatchOnABrokenConnectionFailsAfterCompletingTheGroups) {
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_cmdgrp_hndl_t g = nullptr;
  ASSERT_EQ(lv_start_cmd_grp(s, 0, &g), 0);
  ASSERT_EQ(lv_class_get_acl_ac(g, nullptr, nullptr, "ZARN.PeerDomain", 0, 0, 0, LV_ACL_TYPE_CLASS), 0);
  struct Done {
    int calls = 0;
    // Starts at -1 so that a callback that never ran cannot be mistaken for a completion with code
    // 0.
    int code = -1;
  } done;
  // Without captures the lambda converts to the plain function pointer the library takes; its
  // state travels through arg.
  auto cb = [](lv_sess_hndl_t, int code, void* arg) {
    auto* d = static_cast<Done*>(arg);
    ++d->calls;
    d->code = code;
  };
  ASSERT_EQ(lv_send_cmd_grp(g, cb, &done), 0);
  // Stopped after the send but before dispatch, so the client learns of the lost connection only
  // while dispatching.
  host_.stop();
  // The group completes (answered, or interrupted when tolvd went first),
  // and the broken session is a failure, not the normal end.
  EXPECT_EQ(lv_dispatch(s, 1), LV_ECOMM);
  EXPECT_EQ(done.calls, 1);
  EXPECT_TRUE(done.code == 0 || done.code == LV_ESENTINTRPT) << done.code;
  // A broken connection does not end the session: the handle stays valid and the caller still has
  // to end it.
  EXPECT_EQ(lv_end_session(s), 0);
}

TEST_F(TolvdSession, RefreshRereadsTheAclFileAndTracesIt) {
  host_.tempRoot().writeFile("/var/qv/cfg/qvtolv.acls",
                             "# comment\nZARN.LPCommands\n\tUNIX_USER root@ms1 * rwx\n");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  // The ACL file is in place before this call, and the trace is read right after it without
  // waiting. The daemon must therefore have written its trace lines before it answers the refresh.
  EXPECT_EQ(lv_refresh(s), 0);
  lv_end_session(s);
  std::ifstream in(host_.root() + "/var/qv/log/tolvd.trace");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("refresh: stanza ZARN.LPCommands"), std::string::npos) << ss.str();
  // The file has one stanza, ZARN.LPCommands, with one UNIX_USER line under it; the comment line
  // adds to neither count.
  EXPECT_NE(ss.str().find("1 stanzas, 1 entries"), std::string::npos);
}

TEST_F(TolvdSession, SubscriberGetsTheChangeThroughDispatch) {
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* cur = nullptr;
  uint32_t n = 0;
  const char* names[] = {"Name"};
  struct Got {
    std::string name;
    uint32_t kind = 0;
  } got;
  auto cb = [](lv_sess_hndl_t sess, lv_subscription_t, lv_event_t* ev, void* arg) {
    auto* g = static_cast<Got*>(arg);
    g->kind = ev->lv_event_kind;
    // The name is copied before the event is freed, as the pointer leads into the event. One
    // attribute was subscribed to, so a count of 1 means it is Name.
    if (ev->lv_attr_count == 1) g->name = ev->lv_attrs[0].lv_at_value.ptr_char;
    lv_free_response(ev);
    // The session ends at the first event, so if the change of b were reported it would be the one
    // recorded, and the checks at the end would see it.
    lv_end_session(sess);
  };
  ASSERT_EQ(lv_subscribe_bp(s, &sub, &cur, &n, "ZARN.PeerDomain", "Name==\"a\"", 0, 0, names, 1, cb, &got),
            0);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(cur[0].lv_attrs[0].lv_at_value.ptr_char, "a");
  lv_free_response(cur);
  // A change of the other resource is not reported; this one is.
  ASSERT_EQ(host_.tolv({"set", "ZARN.PeerDomain", "-s", "Name==\"b\"", "NodeIDs={3}"}).exit_code, 0);
  // Name is set to the value it already has, and an event is still expected: a set is reported
  // even when the value stays the same.
  ASSERT_EQ(host_.tolv({"set", "ZARN.PeerDomain", "-s", "Name==\"a\"", "Name=a"}).exit_code, 0);
  // Both sets were finished before this call, so the event has to be kept for the session until
  // dispatch picks it up.
  EXPECT_EQ(lv_dispatch(s, 1), LV_ESESSEND);
  EXPECT_EQ(got.kind, LV_EVENT_ATTRS);
  EXPECT_EQ(got.name, "a");
}

TEST_F(TolvdSession, BadFrameClosesOnlyThatConnection) {
  // Opened before the bad connection is made, so that the ping at the end shows an existing
  // session surviving it.
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string path = host_.root() + "/var/qv/soc/tolvd.sock";
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  const char bad[] = "\xff\xff\xff\xff garbage";
  ASSERT_GT(write(fd, bad, sizeof(bad)), 0);
  char buf[16];
  // A result of 0 means end of file. The read blocks until tolvd acts, so it also makes sure that
  // the frame was dealt with before the ping and the look at the log.
  EXPECT_EQ(read(fd, buf, sizeof(buf)), 0) << "tolvd closes the bad connection";
  close(fd);
  // The other session still works.
  EXPECT_EQ(lv_ping(s), 0);
  lv_end_session(s);
  EXPECT_NE(host_.log().find("bad frame"), std::string::npos) << host_.log();
}

}  // namespace
