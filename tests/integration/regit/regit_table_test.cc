// Registration of the node with mgmt-sim, end to end in-process: protocol
// discovery, the choice of flow, node definition; for each server
// configuration the return codes, the error (identifier and text), what the
// node granted (ACL file, Tolv ACLs, listener script), its trusted-host list
// and what the server keeps of the node.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "ms_tolv.h"
#include "regit_fixture.h"

namespace {

using MS = ManagementServerRccp;
using json = nlohmann::json;

constexpr const char* kTarget = "127.0.0.2";
constexpr const char* kSecret = "console-shared-secret";
constexpr int kNoFlow = -1;  // discovery failed: no flow is chosen

// The server's names; every test name below is one of these or a firmware
// address, so that "granted nowhere else" is checked over all of them.
const std::vector<std::string> kPrimary = {"ms1.example"};
const std::vector<std::string> kConn = {"127.0.0.2", "ms1-conn.example"};
const std::vector<std::string> kConsoleConn = {"127.0.0.2", "127.0.0.8"};  // repeats a firmware address
const std::vector<std::string> kFirmware = {"127.0.0.8", "127.0.0.7"};

json server(uint64_t mask, json extra = json::object()) {
  json c = {{"manager_type", "VESK"},
            {"protocol_mask", mask},
            {"node_id", "0x00000000000000b1"},
            {"primary_names", kPrimary},
            {"connectivity_names", kConn}};
  c.update(extra);
  return c;
}
json console(uint64_t mask, json extra = json::object()) {
  json c = server(mask, {{"manager_type", "PELK"},
                         {"connectivity_names", kConsoleConn},
                         {"shared_key", hexOf(std::string(kSecret))}});
  c.update(extra);
  return c;
}
json fault(const char* action, json f) { return {{"faults", {{action, f}}}}; }

// The error as identifier, message number and text ("" for none).
struct Seen {
  RegErr err;
  std::string text;
};
Seen seen(cu_error_t* e) {
  Seen s{regErr(e), ""};
  char* msg = nullptr;
  if (e != nullptr && cu_get_errmsg(e, &msg) == 0 && msg != nullptr) s.text = msg;
  cu_rel_errmsg(msg);
  cu_rel_error(e);
  return s;
}

class RegSimTable : public RegSimTest {};

TEST_F(RegSimTable, ServerConfigurations) {
  struct Case {
    const char* what;
    json sim;
    int type;             // the manager type the node defines
    const char* nodeKey;  // a console's shared key on the node (null: no firmware record)
    int gspRc;
    uint64_t mask;
    int flow;
    int defineRc;  // when the flow is node definition
    RegErr err;
    const char* text;  // part of the error's text
    std::set<std::string> granted, keys;
    bool accepted;  // the server keeps a record of the node
  };
  const json names2 = {{"missing_names", "primary"}};
  const Case cases[] = {
      // ---- cluster management servers ----
      {"second level: primary names granted, key under every name of the server",
       server(12),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"ms1.example"},
       {"ms1.example", "127.0.0.2", "ms1-conn.example"},
       true},
      {"first level: the target alone is granted and keyed",
       server(4),
       VESK_TYPE,
       nullptr,
       0,
       4,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"127.0.0.2"},
       {"127.0.0.2"},
       true},
      {"first level needs no name lists",
       server(4, fault("RequestNodeManagement", {{"missing_names", "both"}})),
       VESK_TYPE,
       nullptr,
       0,
       4,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"127.0.0.2"},
       {"127.0.0.2"},
       true},
      {"older server with RequestNodeManagement: mask 5 from the defined actions",
       server(4, {{"get_supported_protocols", false}}),
       VESK_TYPE,
       nullptr,
       0,
       5,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"127.0.0.2"},
       {"127.0.0.2"},
       true},
      // bad: a server with neither request level cannot register a cluster node
      {"older server without RequestNodeManagement: mask 1, refused",
       server(1, {{"get_supported_protocols", false}}),
       VESK_TYPE,
       nullptr,
       0,
       1,
       MS::FLOW_UNSUPPORTED,
       0,
       {},
       "",
       {},
       {},
       false},
      {"set ACL levels only: refused for a cluster server",
       server(3),
       VESK_TYPE,
       nullptr,
       0,
       3,
       MS::FLOW_UNSUPPORTED,
       0,
       {},
       "",
       {},
       {},
       false},
      // bad answers of getSupportedProtocols: unusable, mask 0
      {"exchange version 2",
       server(12, fault("getSupportedProtocols", {{"version", 2}})),
       VESK_TYPE,
       nullptr,
       512,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      {"mask of the wrong type",
       server(12, fault("getSupportedProtocols", {{"answer", "wrong_type"}})),
       VESK_TYPE,
       nullptr,
       512,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      {"answer of one element",
       server(12, fault("getSupportedProtocols", {{"answer", "short"}})),
       VESK_TYPE,
       nullptr,
       512,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      {"answer without data",
       server(12, fault("getSupportedProtocols", {{"answer", "no_data"}})),
       VESK_TYPE,
       nullptr,
       512,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      {"error answer to the query",
       server(12, fault("getSupportedProtocols", {{"error", 262160}, {"message", "not today"}})),
       VESK_TYPE,
       nullptr,
       512,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      // bad answers of RequestNodeManagement: nothing granted, nothing keyed
      {"error answer to the request",
       server(12, fault("RequestNodeManagement", {{"error", 262146}, {"message", "store is full"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {8, 11},
       "store is full",
       {},
       {},
       false},
      {"second level without primary names",
       server(12, fault("RequestNodeManagement", names2)),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      {"second level without connectivity names",
       server(12, fault("RequestNodeManagement", {{"missing_names", "connectivity"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      {"name lists of the wrong type",
       server(12, fault("RequestNodeManagement", {{"answer", "names_wrong_type"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      {"node ID and key of the wrong type",
       server(12, fault("RequestNodeManagement", {{"answer", "wrong_type"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      {"answer of one element",
       server(12, fault("RequestNodeManagement", {{"answer", "short"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      // the request itself leaves no error on these: the definition's own is given
      {"answer without data",
       server(12, fault("RequestNodeManagement", {{"answer", "no_data"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      {"answer twice",
       server(12, fault("RequestNodeManagement", {{"answer", "two_data"}})),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       true},
      // a console's tolvd answering a cluster-server request: version 1 refused
      {"request of the wrong level",
       console(12),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       4,
       {8, 11},
       "127.0.0.2",
       {},
       {},
       false},
      // ---- consoles ----
      {"console, address level: signed, firmware addresses keyed",
       console(24),
       PELK_TYPE,
       kSecret,
       0,
       24,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"127.0.0.2", "127.0.0.8", "127.0.0.7", "ms1.example"},
       {"127.0.0.8", "127.0.0.7"},
       true},
      {"console answer with a wrong digest",
       console(24, fault("RequestNodeManagement", {{"bad_digest", true}})),
       PELK_TYPE,
       kSecret,
       0,
       24,
       MS::FLOW_NODE_DEFINITION,
       4,
       {21, 21},
       "127.0.0.2",
       {},
       {},
       true},
      {"console with another shared key: the server refuses the digest",
       console(24),
       PELK_TYPE,
       "another-secret",
       0,
       24,
       MS::FLOW_NODE_DEFINITION,
       4,
       {8, 11},
       "127.0.0.2",
       {},
       {},
       false},
      {"console level without a firmware record",
       console(24),
       PELK_TYPE,
       nullptr,
       0,
       24,
       MS::FLOW_NODE_DEFINITION,
       4,
       {20, 26},
       "127.0.0.2",
       {},
       {},
       false},
      {"console at the host-name level: keys under the server's names",
       console(8),
       PELK_TYPE,
       kSecret,
       0,
       8,
       MS::FLOW_NODE_DEFINITION,
       0,
       {},
       "",
       {"ms1.example"},
       {"ms1.example", "127.0.0.2", "127.0.0.8"},
       true},
      {"console of the set ACL levels: the console flow",
       console(3),
       PELK_TYPE,
       kSecret,
       0,
       3,
       MS::FLOW_SET_ACL,
       0,
       {},
       "",
       {},
       {},
       false},
      {"console of no level: refused",
       console(0),
       PELK_TYPE,
       kSecret,
       0,
       0,
       kNoFlow,
       0,
       {},
       "",
       {},
       {},
       false},
      // ---- sessions ----
      {"three refused starts: no session at once",
       server(12, {{"faults", {{"session", {{"mode", "close"}, {"count", 3}}}}}}),
       VESK_TYPE,
       nullptr,
       128,
       0,
       kNoFlow,
       0,
       {3, 9},
       "127.0.0.2",
       {},
       {},
       false},
      {"the request's session is refused",
       server(12, {{"faults", {{"session", {{"mode", "close"}, {"skip", 1}}}}}}),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       1,
       {3, 9},
       "127.0.0.2",
       {},
       {},
       false},
      {"the request's session is never answered",
       server(12, {{"faults", {{"session", {{"mode", "hang"}, {"skip", 1}}}}}}),
       VESK_TYPE,
       nullptr,
       0,
       12,
       MS::FLOW_NODE_DEFINITION,
       1,
       {3, 9},
       "127.0.0.2",
       {},
       {},
       false},
  };
  std::set<std::string> every(kPrimary.begin(), kPrimary.end());
  every.insert(kConn.begin(), kConn.end());
  every.insert(kFirmware.begin(), kFirmware.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restartNode();
    startSim(c.sim);
    const std::string aclBefore = aclFile();

    uint64_t mask = 77;
    cu_error_t* gspErr = nullptr;
    const int gsp = MS::getSupportedProtocols(kTarget, mask, &gspErr);
    EXPECT_EQ(gsp, c.gspRc);
    EXPECT_EQ(mask, c.mask);
    Seen s = seen(gspErr);
    int flow = kNoFlow, rc = 0;
    if (gsp == 0 && mask != 0) flow = MS::chooseRegistrationFlow(c.type, mask, nullptr);
    EXPECT_EQ(flow, c.flow);
    if (flow == MS::FLOW_NODE_DEFINITION) {
      Names conn({"127.0.0.1"});
      MgmtSvrInfo info;
      char ip0[] = "127.0.0.8", ip1[] = "127.0.0.7";
      info.PELKIPAddrs[0] = ip0;
      info.PELKIPAddrs[1] = ip1;
      info.PELK_IP_Count = 2;
      if (c.nodeKey != nullptr) {
        info.Key.length = static_cast<int32_t>(std::strlen(c.nodeKey));
        info.Key.value = const_cast<char*>(c.nodeKey);
      }
      lv_class_action_rsp_2_t* rsp = nullptr;
      uint32_t count = 0;
      cu_error_t* e = nullptr;
      rc = rccp_->DefineNode(kTarget, c.type, "node1", conn.a, mask, &rsp, &count,
                             c.nodeKey != nullptr ? &info : nullptr, &e, true, nullptr, nullptr);
      lv_free_response(rsp);
      s = seen(e);
      // the record borrowed these; it must not release them
      info.PELKIPAddrs[0] = info.PELKIPAddrs[1] = nullptr;
      info.Key.value = nullptr;
      info.Key.length = 0;
    }
    EXPECT_EQ(rc, c.defineRc);
    EXPECT_EQ(s.err, c.err);
    EXPECT_NE(s.text.find(c.text), std::string::npos) << s.text;

    for (const std::string& n : every) {
      const GrantSeen g = granted(n);
      const bool want = c.granted.count(n) != 0;
      EXPECT_EQ(g.aclFile, want) << n << " in the ACL file\n" << aclFile();
      EXPECT_EQ(g.tolvAcl, want) << n << " in the Tolv ACLs\n" << tolvAcls();
      EXPECT_EQ(g.script, want) << n << " in the listener runs\n" << scriptRuns();
    }
    if (c.granted.empty()) {
      EXPECT_EQ(aclFile(), aclBefore);
      EXPECT_EQ(scriptRuns(), "");
    } else {
      EXPECT_NE(aclFile().find("0x00000000000000b1"), std::string::npos);  // the server's node ID
    }
    EXPECT_EQ(trustedHosts(), c.keys);
    const std::string simKey = simKeyHex();
    ASSERT_FALSE(simKey.empty());
    for (const std::string& n : c.keys) EXPECT_EQ(storedKey(n), simKey) << n;

    const json nodes = simNodes();
    ASSERT_TRUE(nodes.contains("nodes")) << nodes.dump();
    EXPECT_EQ(nodes["nodes"].size(), c.accepted ? 1u : 0u) << nodes.dump();
  }
  // the start the server never answered ends when the server goes; its
  // thread frees the record (60 s: a deadline, not a measurement)
  simPort_.reset();
  sim_.reset();
  int waited = 0;
  while (ms_internal::sessionRecordsInUse() != 0 && waited++ < 600)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ms_internal::sessionRecordsInUse(), 0);
}

}  // namespace
