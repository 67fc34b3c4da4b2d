// What the node sends reaches mgmt-sim, and what mgmt-sim sends reaches only
// the places it should: the node's key and system information in the
// server's record; the server's key under its names only; an unsafe name
// from the server in none of the ACL file, Tolv ACLs, listener script or
// trusted-host list.
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "SystemInfo.h"
#include "node_definition.h"
#include "regit_fixture.h"

namespace {

using json = nlohmann::json;

constexpr const char* kTarget = "127.0.0.2";

class RegSimNode : public RegSimTest {
 protected:
  int define(uint64_t mask, RegErr* err, std::string* text) {
    Names conn({"127.0.0.1", "node1.example"});
    lv_class_action_rsp_2_t* rsp = nullptr;
    uint32_t count = 0;
    cu_error_t* e = nullptr;
    const int rc = ms_define::defineNode(*rccp_, kTarget, VESK_TYPE, "node1", conn.a, mask, &rsp, &count,
                                         nullptr, &e, true, "sf-7", nullptr);
    *err = regErr(e);
    char* msg = nullptr;
    if (e != nullptr && cu_get_errmsg(e, &msg) == 0 && msg != nullptr) *text = msg;
    cu_rel_errmsg(msg);
    cu_rel_error(e);
    lv_free_response(rsp);
    return rc;
  }
};

TEST_F(RegSimNode, NodeRecordArrivesAndServerKeyIsTrustedUnderItsNamesOnly) {
  _LPAR_TYPE.store(-1);  // no console has set the partition type yet
  startSim({{"protocol_mask", 12},
            {"primary_names", {"ms1.example", "ms1.other.example"}},
            {"connectivity_names", {"10.9.9.9", "ms1-c.example"}}});
  RegErr err;
  std::string text;
  ASSERT_EQ(define(12, &err, &text), 0) << text;

  const json nodes = simNodes();
  ASSERT_EQ(nodes["nodes"].size(), 1u) << nodes.dump();
  const json& n = nodes["nodes"][0];
  EXPECT_EQ(n["node_id"], "0x00000000000000a1");  // this node's Tolv node ID
  EXPECT_EQ(n["hostname"], "node1");
  EXPECT_EQ(n["version"], 1);
  EXPECT_EQ(n["public_key"], nodeKeyHex());
  EXPECT_FALSE(nodeKeyHex().empty());
  EXPECT_EQ(n["connectivity_names"], json({"127.0.0.1", "node1.example"}));
  EXPECT_EQ(n["sfid"], "sf-7");
  EXPECT_FALSE(n.contains("partition"));  // a cluster server gets no partition pair
  // no machine data under this root: empty type-model-serial, "unknown" level
  EXPECT_EQ(n["mtms"], "");
  EXPECT_EQ(n["client_level"], "unknown");
  EXPECT_TRUE(n["primary_names"].is_array() && !n["primary_names"].empty()) << n.dump();

  // primary names, connectivity names, the target: those and nothing else
  const std::set<std::string> want = {"ms1.example", "ms1.other.example", "10.9.9.9", "ms1-c.example",
                                      "127.0.0.2"};
  EXPECT_EQ(trustedHosts(), want);
  for (const std::string& h : want) EXPECT_EQ(storedKey(h), simKeyHex()) << h;
  EXPECT_NE(simKeyHex(), nodeKeyHex());
}

TEST_F(RegSimNode, UnsafeNameFromTheServerReachesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> primary, conn;
    uint64_t mask;
  };
  const std::vector<std::string> okConn = {"127.0.0.2"};
  const std::vector<std::string> okPrimary = {"ms1.example"};
  const Case cases[] = {
      // each bad name beside good ones, so that a partial grant would show
      {"blank name", {"ms1.example", " "}, okConn, 12},
      {"blank inside a name", {"ms1 example"}, okConn, 12},
      {"newline: a forged ACL line", {"ms1.example\n\troot@* * rw"}, okConn, 12},
      {"leading dash: an option to the listener script", {"-rf"}, okConn, 12},
      {"a user identity", {"root@evil.example"}, okConn, 12},
      {"the local identity", {"LOCALHOST"}, okConn, 12},
      {"the local identity in lower case", {"localhost"}, okConn, 12},
      {"empty name", {""}, okConn, 12},
      {"control character",
       {"ms1.\x1b"
        "example"},
       okConn,
       12},
      // connectivity names are granted at the address level and keyed at every level
      {"dash-led connectivity name at the address level", okPrimary, {"127.0.0.2", "--nodeid=0x1"}, 28},
      {"newline in a connectivity name", okPrimary, {"127.0.0.2\n"}, 12},
      {"user identity as a connectivity name", okPrimary, {"any@127.0.0.2"}, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartNode();
    startSim({{"protocol_mask", c.mask}, {"primary_names", c.primary}, {"connectivity_names", c.conn}});
    const std::string aclBefore = aclFile(), tolvBefore = tolvAcls();
    RegErr err;
    std::string text;
    EXPECT_EQ(define(c.mask, &err, &text), 4);
    EXPECT_EQ(err, (RegErr{24, 42}));
    EXPECT_NE(text.find("hostname returned from ZARN.RUDIDOZ is not valid"), std::string::npos) << text;
    EXPECT_EQ(aclFile(), aclBefore);
    EXPECT_EQ(tolvAcls(), tolvBefore);
    EXPECT_EQ(scriptRuns(), "");
    EXPECT_EQ(trustedHosts(), std::set<std::string>{});
  }
}

}  // namespace
