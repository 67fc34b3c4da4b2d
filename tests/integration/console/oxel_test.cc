// The older console protocol against a mgmt-sim console: the grant with
// setACL (twice when the names differ), the console's managed node, and
// the state each injected fault leaves on the node (ACL file, trusted
// keys) and on the console (grants, managed nodes); then the removal.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "ms_access.h"
#include "ms_oxel.h"
#include "ms_poll.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_reg_fixture.h"
#include "qv_sim_server.h"
#include "rmf/RMResponses.h"
#include "strent.h"

namespace {

const char* const kSharedKey = "00112233445566778899aabbccddeeff";
const char* const kConsole = "127.0.0.2";

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
bool aclHas(const std::string& acl, const std::string& name) {
  return has(acl, " " + name + "\t") || has(acl, "\t" + name + "\t");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Host names the console holds grants for.
std::set<std::string> grants(const qvtest::SimServer& sim) {
  std::set<std::string> out;
  auto doc = nlohmann::json::parse(readAll(sim.root() + "/server/var/mgmt-sim/console.json"), nullptr, false);
  if (doc.is_discarded() || !doc.contains("grants")) return out;
  for (const auto& g : doc["grants"]) out.insert(g.value("hostname", ""));
  return out;
}

// Host names of the console's "ZARN.ManagedNode" resources.
// (kNoSession when the console takes no session, as when its every session
// is closed)
constexpr const char* kNoSession = "<no session>";
std::set<std::string> managedNodes(const qvtest::SimServer& sim) {
  std::set<std::string> out;
  qvtest::Session s(kConsole, sim.port());
  if (s.rc != 0) return {kNoSession};
  lv_query_rsp_t* q = nullptr;
  uint32_t count = 0;
  const char* cols[] = {"Hostname"};
  if (lv_query_p_select_bp(s.h, &q, &count, "ZARN.ManagedNode", nullptr, cols, 1) != 0)
    return {"<query failed>"};
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t a = 0; q[i].lv_error.lv_errnum == 0 && a < q[i].lv_attr_count; ++a)
      if (q[i].lv_attrs[a].lv_at_dtype == QV_CHAR_PTR) out.insert(q[i].lv_attrs[a].lv_at_value.ptr_char);
  lv_free_response(q);
  return out;
}

struct NameList {
  explicit NameList(std::vector<std::string> n) : v(std::move(n)) {
    a = qv_array_new(static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = v[i].data();
  }
  ~NameList() { free(a); }
  std::vector<std::string> v;
  qv_array* a;
};

class ConsoleOxel : public RegTest {
 protected:
  nlohmann::json consoleConfig(uint64_t mask) {
    return {{"manager_type", "PELK"},
            {"protocol_mask", mask},
            {"shared_key", kSharedKey},
            {"primary_names", {"console.example"}},
            {"connectivity_names", {kConsole}}};
  }
  // trusted false: a console not set up to manage this node, which refuses
  // its authenticated sessions.
  void useConsole(const qvtest::SimServer& sim, bool trusted = true) {
    portEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(sim.port()));
    // The node's authenticated sessions reach the console from 127.0.0.1:
    // the console trusts the node's key there, as a console set up to manage
    // this node would.
    if (trusted) qvtest::trustHost(sim.root() + "/server", "127.0.0.1", local_->root());
  }
  static void fillInfo(MgmtSvrInfo& info, const char* key = kSharedKey) {
    std::snprintf(info.OXELHostname, sizeof info.OXELHostname, "%s", kConsole);
    std::snprintf(info.SecretKey, sizeof info.SecretKey, "%s", key);
  }
};

// One injected fault, the result and what is left on both sides.
struct Case {
  const char* what;
  uint64_t mask;
  nlohmann::json faults;
  const char* nodeKey;       // the key the node signs with
  const char* primary;       // the node's primary name
  const char* connectivity;  // the name the console reaches the node by
  bool breakAclFile;         // the node's ACL file cannot be rewritten
  int rc;
  std::set<std::string> consoleGrants;
  std::set<std::string> consoleNodes;
  std::vector<std::string> aclGranted;  // names in the node's ACL file
  std::vector<std::string> keysStored;  // trusted keys on the node
  bool trusted = true;                  // the console trusts the node's key
  const char* budget = nullptr;         // QV_VESK_RETRY_BUDGET of each start, seconds
};

TEST_F(ConsoleOxel, GrantAndRollbackLeaveTheStatesOfTheTable) {
  using J = nlohmann::json;
  const std::vector<Case> cases = {
      {.what = "SETACL, names differ: setACL with the primary, then the connectivity name",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1-c",
       .breakAclFile = false,
       .rc = 0,
       .consoleGrants = {"node1", "node1-c"},
       .consoleNodes = {"node1-c"},
       .aclGranted = {kConsole},
       .keysStored = {kConsole}},
      {.what = "SETACL, equal names: setACL once",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 0,
       .consoleGrants = {"node1"},
       .consoleNodes = {"node1"},
       .aclGranted = {kConsole},
       .keysStored = {kConsole}},
      // the network breaks setACL's session after the request went out: it
      // is sent again on a new session and granted. The authenticated
      // session cannot pass the fault gate (its host proof names tolvd's own
      // port), so the grant is rolled back: 6, where a setACL not sent again
      // gives 3
      {.what = "setACL's session cut after its greeting: setACL sent again",
       .mask = 1,
       .faults = {{"session", {{"mode", "cut"}, {"frames", 1}, {"count", 1}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 6,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      {.what = "SETACL2: one setACL; the console's own names granted and trusted",
       .mask = 2,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1-c",
       .breakAclFile = false,
       .rc = 0,
       .consoleGrants = {"node1"},
       .consoleNodes = {"node1-c"},
       .aclGranted = {"console.example"},
       .keysStored = {"console.example", kConsole}},
      // bad: the console's answer does not verify with the shared key
      {.what = "answer digest wrong: 4, nothing stored, nothing rolled back",
       .mask = 1,
       .faults = {{"setACL", {{"bad_digest", true}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 4,
       .consoleGrants = {"node1"},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: a SETACL2 answer without the console's connectivity names
      {.what = "SETACL2 answer without connectivity names: 4",
       .mask = 2,
       .faults = {{"setACL", {{"missing_names", "connectivity"}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 4,
       .consoleGrants = {"node1"},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: the node signs with another key; the console refuses the grant
      {.what = "wrong shared key: the console refuses, 3",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = "ffeeddccbbaa99887766554433221100",
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 3,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: the console answers permission denied
      {.what = "setACL denied: 3",
       .mask = 1,
       .faults = {{"setACL", {{"error", 262160}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 3,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: every unauthenticated start is closed, until the budget is spent
      {.what = "no session for setACL: 2",
       .mask = 1,
       .faults = {{"session", {{"mode", "close"}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 2,
       .consoleGrants = {},
       .consoleNodes = {kNoSession},
       .aclGranted = {},
       .keysStored = {},
       .budget = "1"},
      // bad: the authenticated session after setACL is refused (the console
      // does not trust the node): full rollback
      {.what = "no authenticated session: 6, ACL entries, grant and key withdrawn",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 6,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {},
       .trusted = false},
      // bad: as above for a SETACL console whose names differ: clearACL goes
      // out for the connectivity name, then for the primary name
      {.what = "no authenticated session, names differ: both grants withdrawn",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1-c",
       .breakAclFile = false,
       .rc = 6,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {},
       .trusted = false},
      // bad: a SETACL2 console answers a name that must not reach the ACL
      // file or the key store
      {.what = "SETACL2 answer with an unsafe name: 4, nothing stored",
       .mask = 2,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 4,
       .consoleGrants = {"node1"},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: the console cannot define managed nodes: three tries, full rollback
      {.what = "managed node not definable: 7 after three tries, full rollback",
       .mask = 1,
       .faults = {{"ManagedNode", {{"absent", true}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 7,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: the node's ACL file cannot be rewritten: grant and key withdrawn
      {.what = "ACL file update fails: 8, grant and key withdrawn",
       .mask = 1,
       .faults = J::object(),
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = true,
       .rc = 8,
       .consoleGrants = {},
       .consoleNodes = {},
       .aclGranted = {},
       .keysStored = {}},
      // bad: neither the authenticated nor the rollback session opens: the
      // ACL entries and the key (this node's trust) go; only the console's
      // grant, which it cannot be told about, stays
      {.what = "rollback cannot reach the console: 8, only the console's grant left",
       .mask = 1,
       .faults = {{"session", {{"mode", "close"}, {"skip", 1}}}},
       .nodeKey = kSharedKey,
       .primary = "node1",
       .connectivity = "node1",
       .breakAclFile = false,
       .rc = 8,
       .consoleGrants = {"node1"},
       .consoleNodes = {kNoSession},
       .aclGranted = {},
       .keysStored = {},
       .budget = "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    J cfg = consoleConfig(c.mask);
    if (std::string(c.what).find("unsafe") != std::string::npos) cfg["primary_names"] = {"-console.example"};
    if (!c.faults.empty()) cfg["faults"] = c.faults;
    qvtest::SimServer sim(cfg);
    useConsole(sim, c.trusted);
    std::unique_ptr<qvtest::ScopedEnv> budget;
    if (c.budget != nullptr) budget = std::make_unique<qvtest::ScopedEnv>("QV_VESK_RETRY_BUDGET", c.budget);
    const std::string aclPath = local_->root() + "/var/qv/cfg/qvtolv.acls";
    if (c.breakAclFile) {
      // a folder where the file should be: every rewrite fails
      std::remove(aclPath.c_str());
      local_->tempRoot().writeFile("/var/qv/cfg/qvtolv.acls/keep", "");
    }
    MgmtSvrInfo info;
    fillInfo(info, c.nodeKey);
    NameList list({c.connectivity});
    EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, c.primary, c.connectivity, list.a, c.mask), c.rc);
    EXPECT_EQ(grants(sim), c.consoleGrants);
    EXPECT_EQ(managedNodes(sim), c.consoleNodes);
    const std::string acl = aclFile();
    for (const char* n : {kConsole, "console.example"}) {
      const bool want = std::find(c.aclGranted.begin(), c.aclGranted.end(), n) != c.aclGranted.end();
      EXPECT_EQ(aclHas(acl, n), want) << n << "\n" << acl;
      const bool key = std::find(c.keysStored.begin(), c.keysStored.end(), n) != c.keysStored.end();
      EXPECT_EQ(!storedKey(n).empty(), key) << "key of " << n;
    }
  }
}

TEST_F(ConsoleOxel, MissingArgumentsTouchNothing) {
  qvtest::SimServer sim(consoleConfig(1));
  useConsole(sim);
  MgmtSvrInfo info;
  fillInfo(info);
  NameList list({"node1"});
  EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, nullptr, "node1", list.a, 1), 9);
  EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", nullptr, list.a, 1), 9);
  EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", nullptr, 1), 9);
  EXPECT_TRUE(grants(sim).empty());
}

TEST_F(ConsoleOxel, ExistingManagedNodeIsNotDefinedAgain) {
  qvtest::SimServer sim(consoleConfig(1));
  useConsole(sim);
  MgmtSvrInfo info;
  fillInfo(info);
  NameList list({"node1"});
  ASSERT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", list.a, 1), 0);
  ASSERT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", list.a, 1), 0);
  qvtest::Session s(kConsole, sim.port());
  ASSERT_EQ(s.rc, 0);
  lv_enumerate_rsp_t* e = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(lv_enumerate_resources_bp(s.h, &e, &count, "ZARN.ManagedNode", nullptr), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(e[0].lv_rsrc_handle_count, 1u);
  lv_free_response(e);
}

// OXELUndefine of a console resource: with the slot string the grant is
// withdrawn; without it only the managed node and the key go.
TEST_F(ConsoleOxel, UndefineWithdrawsWhatTheGrantGave) {
  struct UCase {
    const char* what;
    const char* slotKey;  // key in the stored slot string, null: none stored
    int rc;
    std::set<std::string> grantsLeft;
    bool keyLeft;
  };
  const UCase cases[] = {
      {"slot string stored: managed node, grant and key removed", kSharedKey, 0, {}, false},
      // no slot string: the key to sign clearACL is missing
      {"no slot string: grant stays, managed node and key removed", nullptr, 0, {"node1"}, false},
      // bad: the stored key is not the console's: clearACL is refused, the
      // re-grant fails too, the key stays
      {"wrong stored key: 5, grant and key stay", "ffeeddccbbaa99887766554433221100", 5, {"node1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    qvtest::SimServer sim(consoleConfig(1));
    useConsole(sim);
    MgmtSvrInfo info;
    fillInfo(info);
    NameList list({"node1"});
    ASSERT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", list.a, 1), 0);
    // the class's stored primary names (the clearACL's old primary name)
    qv_value_t v;
    v.ptr_array = list.a;
    ASSERT_EQ(rccp_->_setClassAttributeInRegistry(MSC_LocalHostPrimaryNames, v), 0);
    ManagementServerRcp* rcp = addResource(kConsole, "PELK", "node1", 0, {"node1"});
    if (c.slotKey)
      rcp->setRTASInfo((std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + c.slotKey +
                        ";TOLVKeyLength=16;PelkStat=0;OxelName=console")
                           .c_str());
    EXPECT_EQ(ms_oxel::oxelUndefine(*rcp, 1), c.rc);
    EXPECT_EQ(grants(sim), c.grantsLeft);
    EXPECT_TRUE(managedNodes(sim).empty());
    EXPECT_EQ(!storedKey(kConsole).empty(), c.keyLeft);
  }
}

}  // namespace

namespace {

// A console resource of a SETACL console whose slot string is new: the
// verification's full discovery takes the older protocol and, on success,
// stores the slot string.
TEST_F(ConsoleOxel, VerificationRegistersThroughSetAcl) {
  qvtest::SimServer sim(consoleConfig(1));
  useConsole(sim);
  rccp_->primaryNames().refresh();
  if (rccp_->primaryNames().current().empty()) GTEST_SKIP() << "this host has no primary name";
  ManagementServerRcp* rcp = addResource(kConsole, "PELK", "node1", 0, {"stale.example"});
  const std::string slot = std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + kSharedKey +
                           ";TOLVKeyLength=16;PelkStat=0;OxelName=console";
  bool update = false;
  EXPECT_EQ(ms_poll::verifyConsole(*rcp, slot.c_str(), update, kConsole), 0);
  EXPECT_TRUE(update);
  EXPECT_EQ(rcp->rtasInfo(), slot);
  EXPECT_FALSE(grants(sim).empty());
  EXPECT_EQ(managedNodes(sim).size(), 1u);
  EXPECT_FALSE(storedKey(kConsole).empty());
}

// A console whose slot string, names and storage facility are unchanged is
// registered again only when polls missed it meanwhile.
TEST_F(ConsoleOxel, ConsoleAnsweringAgainAfterMissedPollsIsRegisteredAgain) {
  qvtest::SimServer sim(consoleConfig(1));
  useConsole(sim);
  rccp_->primaryNames().refresh();
  if (rccp_->primaryNames().current().empty()) GTEST_SKIP() << "this host has no primary name";
  // a row that knows the console's node ID from an earlier registration,
  // with the entries that one granted
  ManagementServerRcp* rcp = addResource(kConsole, "PELK", "node1", 0xc1, {"stale.example"});
  qv_value_t node;
  node.val_uint64 = 0xc1;
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  ASSERT_EQ(ms_access::updateACLFileEntries(kConsole, 0, stanzas, &node), 0);
  freestrlst(stanzas);
  const std::string slot = std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + kSharedKey +
                           ";TOLVKeyLength=16;PelkStat=0;OxelName=console";
  bool update = false;
  ASSERT_EQ(ms_poll::verifyConsole(*rcp, slot.c_str(), update, kConsole), 0);
  ASSERT_TRUE(update) << "the first verification registers and stores what it found";
  rccp_->primaryNames().store();  // as the polling step does after it
  ASSERT_EQ(rccp_->primaryNames().differFlag(), 0);
  struct Case {
    uint32_t missed;
    bool again;
    const char* why;
  } cases[] = {
      {.missed = 0, .again = false, .why = "nothing changed and no poll missed it"},
      {.missed = 3, .again = true, .why = "polls missed it: registered again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    rcp->setFailedContacts(c.missed);
    update = !c.again;
    EXPECT_EQ(ms_poll::verifyConsole(*rcp, slot.c_str(), update, kConsole), 0);
    EXPECT_EQ(update, c.again);
  }
}

}  // namespace

namespace {

// A console the polling step defines through the older protocol: its row
// records what the grant gave (with SETACL2 the console's own names, which
// the row lists nowhere else), so that the undefine withdraws all of it.
TEST_F(ConsoleOxel, DefinedConsoleIsUndefinedByItsGrantRecord) {
  struct DCase {
    const char* what;
    uint64_t mask;
    std::vector<std::string> conn;       // the console's connectivity names
    std::vector<std::string> acl, keys;  // granted by the define
  } cases[] = {
      {.what = "SETACL: the slot's host name",
       .mask = 1,
       .conn = {kConsole},
       .acl = {kConsole},
       .keys = {kConsole}},
      // the primary names get access, they and the connectivity names keys
      {.what = "SETACL2: the console's own names",
       .mask = 2,
       .conn = {kConsole},
       .acl = {"console.example"},
       .keys = {"console.example", kConsole}},
      // no key under the answering address: only the record knows the names
      {.what = "SETACL2: names that hold no key of the answering address",
       .mask = 2,
       .conn = {"console-c.example"},
       .acl = {"console.example"},
       .keys = {"console.example", "console-c.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    rccp_->primaryNames().refresh();
    if (rccp_->primaryNames().current().empty()) GTEST_SKIP() << "this host has no primary name";
    nlohmann::json cfg = consoleConfig(c.mask);
    cfg["connectivity_names"] = c.conn;
    qvtest::SimServer sim(cfg);
    useConsole(sim);
    qvtest::ScopedEnv loopbackNode("QV_LOOPBACK_NODE", "1");
    qvtest::ScopedEnv loopbackConsole("QV_LOOPBACK_CONSOLE", "1");
    // the class's stored primary names (the clearACL's old primary name)
    NameList primary({"node1"});
    qv_value_t pv;
    pv.ptr_array = primary.a;
    ASSERT_EQ(rccp_->_setClassAttributeInRegistry(MSC_LocalHostPrimaryNames, pv), 0);
    std::string slot = std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + kSharedKey +
                       ";TOLVKeyLength=16;PelkStat=0;OxelName=console";
    sdArray10 options;
    std::memset(&options, 0, sizeof options);
    options.element_count = 1;
    options.elements[0].data_type = QV_CHAR_PTR;
    options.elements[0].value.ptr_char = slot.data();
    rm_attribute_value attrs[3];
    std::memset(attrs, 0, sizeof attrs);
    // the node's name towards the console (over loopback the address
    // resolves to a local name)
    attrs[2].rm_attribute_id = MS_LocalHostname;
    attrs[2].rm_data_type = QV_CHAR_PTR;
    attrs[2].rm_value.ptr_char = const_cast<char*>("node1");
    attrs[0].rm_attribute_id = MS_Hostname;
    attrs[0].rm_data_type = QV_CHAR_PTR;
    attrs[0].rm_value.ptr_char = const_cast<char*>(kConsole);
    attrs[1].rm_attribute_id = MS_ManagerType;
    attrs[1].rm_data_type = QV_CHAR_PTR;
    attrs[1].rm_value.ptr_char = const_cast<char*>("PELK");
    // internal, as the polling step defines it: no response
    rccp_->defineResource(nullptr, reinterpret_cast<qv_structured_data*>(&options), attrs, 3);
    RcpMap rows;
    rccp_->_getCurrentRCPs(rows, "PELK");
    ASSERT_EQ(rows.size(), 1u) << "the console was not defined";
    qv_resource_handle h = *rows.begin()->second;
    for (auto& [host, handle] : rows) std::free(handle);
    for (const auto& n : c.acl) EXPECT_TRUE(aclHas(aclFile(), n)) << n << "\n" << aclFile();
    for (const auto& n : c.keys) EXPECT_FALSE(storedKey(n).empty()) << "key of " << n;
    tessel_rmf2v::RMUndefineResourcesResponse u;
    rccp_->undefineResources(&u, &h, 1);
    ASSERT_EQ(u.results().size(), 1u);
    EXPECT_EQ(regErr(u.results()[0].error.get()), (RegErr{}));
    for (const auto& n : c.acl) EXPECT_FALSE(aclHas(aclFile(), n)) << n << "\n" << aclFile();
    for (const auto& n : c.keys) EXPECT_TRUE(storedKey(n).empty()) << "key of " << n;
  }
}

}  // namespace

namespace {

// A console re-verified through the older protocol: its row's record takes
// in the names the new grant gave (names the row knew nothing of), and the
// undefine withdraws them.
TEST_F(ConsoleOxel, ReverifiedConsoleRecordsWhatItWasGranted) {
  nlohmann::json cfg = consoleConfig(2);
  cfg["connectivity_names"] = {"console-c.example"};
  qvtest::SimServer sim(cfg);
  useConsole(sim);
  rccp_->primaryNames().refresh();
  if (rccp_->primaryNames().current().empty()) GTEST_SKIP() << "this host has no primary name";
  NameList primary({"node1"});
  qv_value_t pv;
  pv.ptr_array = primary.a;
  ASSERT_EQ(rccp_->_setClassAttributeInRegistry(MSC_LocalHostPrimaryNames, pv), 0);
  // a row that knows the console's node ID from an earlier registration,
  // with the entries that one granted
  ManagementServerRcp* rcp = addResource(kConsole, "PELK", "node1", 0xc1, {"stale.example"});
  qv_value_t node;
  node.val_uint64 = 0xc1;
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  ASSERT_EQ(ms_access::updateACLFileEntries(kConsole, 0, stanzas, &node), 0);
  freestrlst(stanzas);
  const std::string slot = std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + kSharedKey +
                           ";TOLVKeyLength=16;PelkStat=0;OxelName=console";
  bool update = false;
  ASSERT_EQ(ms_poll::verifyConsole(*rcp, slot.c_str(), update, kConsole), 0);
  ASSERT_TRUE(aclHas(aclFile(), "console.example")) << aclFile();
  ASSERT_FALSE(storedKey("console-c.example").empty());
  qv_resource_handle h = *rcp->getResourceHandle();
  tessel_rmf2v::RMUndefineResourcesResponse u;
  rccp_->undefineResources(&u, &h, 1);
  ASSERT_EQ(u.results().size(), 1u);
  EXPECT_EQ(regErr(u.results()[0].error.get()), (RegErr{}));
  EXPECT_FALSE(aclHas(aclFile(), "console.example")) << aclFile();
  // the record kept the node ID the row had: its entries went too
  EXPECT_FALSE(has(aclFile(), "0x00000000000000c1")) << aclFile();
  for (const char* n : {"console.example", "console-c.example"})
    EXPECT_TRUE(storedKey(n).empty()) << "key of " << n;
}

}  // namespace

namespace {

// A console of the newer protocol re-verified by full discovery: its answer
// may carry a node-ID pair of its own, which must not rewrite the row's
// node ID (element 1 of the answer is the console's node ID, what its
// grants were made for).
TEST_F(ConsoleOxel, FullDiscoveryTakesTheNodeIdFromItsElementOnly) {
  nlohmann::json cfg = consoleConfig(8);
  cfg["node_id"] = "0x00000000000000c1";
  cfg["faults"] = {{"RequestNodeManagement", {{"extra_node_id", "0x00000000000000c9"}}}};
  qvtest::SimServer sim(cfg);
  useConsole(sim);
  rccp_->primaryNames().refresh();
  if (rccp_->primaryNames().current().empty()) GTEST_SKIP() << "this host has no primary name";
  ManagementServerRcp* rcp = addResource(kConsole, "PELK", "node1", 0xc1, {"stale.example"});
  const std::string slot = std::string("OxelIPAddr=127.0.0.2;OxelHostName=127.0.0.2;TOLVKey=") + kSharedKey +
                           ";TOLVKeyLength=16;PelkStat=0;OxelName=console";
  bool update = false;
  ASSERT_EQ(ms_poll::verifyConsole(*rcp, slot.c_str(), update, kConsole), 0) << sim.log();
  ASSERT_TRUE(update) << "the verification registered the node";
  PRAValue node(MS_MgmtSvrNodeID);
  ASSERT_EQ(rcp->_getAttributeFromRegistry(node), 0);
  EXPECT_EQ(node.rm_value.val_uint64, 0xc1u);
}

}  // namespace

namespace {

// A failed define through the older protocol takes back only what no other
// row holds: the entries of a name another server's row holds stay.
TEST_F(ConsoleOxel, FailedDefineLeavesWhatAnotherRowHolds) {
  nlohmann::json cfg = consoleConfig(1);
  cfg["faults"] = {{"ManagedNode", {{"absent", true}}}};
  qvtest::SimServer sim(cfg);
  useConsole(sim);
  // another server's row, whose record (derived from its names) holds the
  // console's name, with the entry it was granted
  addResource(kConsole, "PELK", "node1", 0xd1, {"node1"});
  qv_value_t node;
  node.val_uint64 = 0xd1;
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  ASSERT_EQ(ms_access::updateACLFileEntries(kConsole, 0, stanzas, &node), 0);
  freestrlst(stanzas);
  ASSERT_TRUE(aclHas(aclFile(), kConsole));
  MgmtSvrInfo info;
  fillInfo(info);
  NameList list({"node1"});
  EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", list.a, 1), 7);
  EXPECT_TRUE(aclHas(aclFile(), kConsole)) << "the other row's entry stays\n" << aclFile();
}

}  // namespace

namespace {

// A console define through the older protocol never puts its key under a
// name another server's row holds with another key: the define fails and
// the other key stays.
TEST_F(ConsoleOxel, DefineRefusesANameAnotherRowHoldsWithAnotherKey) {
  qvtest::SimServer sim(consoleConfig(1));
  useConsole(sim);
  addResource(kConsole, "PELK", "node1", 0xd1, {"node1"});
  // another key than the console's (the node's own) under the console's name
  qvtest::trustHost(local_->root(), kConsole, local_->root());
  const std::string before = storedKey(kConsole);
  ASSERT_FALSE(before.empty());
  MgmtSvrInfo info;
  fillInfo(info);
  NameList list({"node1"});
  EXPECT_EQ(ms_oxel::oxelDefine(*rccp_, info, "node1", "node1", list.a, 1), 5);
  EXPECT_EQ(storedKey(kConsole), before);
}

}  // namespace
