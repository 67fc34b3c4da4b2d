// Node definition against a server tolvd with fixed answers: the grants in
// the node's ACL file and Tolv ACLs, the listener script, the trusted-host
// keys; names from the server that must reach none of them; withdrawal
// after a late failure; re-registration on a "LocalHostname" change.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SDSigning.h"
#include "SystemInfo.h"
#include "ms_access.h"
#include "ms_actions.h"
#include "ms_request.h"
#include "node_definition.h"
#include "qv_reg_fixture.h"
#include "qv_values.h"
#include "rmf/RMResponses.h"
#include "strent.h"

namespace {

using MS = ManagementServerRccp;

const char* const kKey = "30819f300d06092a864886f70d010101";

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
// An identity line of the ACL file ("\t<padding>name\t").
bool aclHas(const std::string& acl, const std::string& name) {
  return has(acl, " " + name + "\t") || has(acl, "\t" + name + "\t");
}

// The node's connectivity names as DefineNode takes them.
struct Names {
  explicit Names(std::vector<std::string> n) : v(std::move(n)) {
    a = qv_array_new(static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = v[i].data();
  }
  ~Names() { free(a); }
  std::vector<std::string> v;
  qv_array* a;
};

// The console's digest over the answer's node ID and key.
std::string consoleDigest(uint64_t nodeId, const std::string& keyHex, const std::string& secret) {
  unsigned char* keyBytes = VESK_COMMON::SecBufferConvert::convertASCIIToKey(keyHex.c_str());
  qv_binary* pk = qv_binary_new(keyBytes, static_cast<uint32_t>(keyHex.size() / 2));
  delete[] keyBytes;
  qv_sd_element_t e[2];
  e[0].data_type = QV_UINT64;
  e[0].value.val_uint64 = nodeId;
  e[1].data_type = QV_BINARY_PTR;
  e[1].value.ptr_binary = pk;
  sec_buffer_s key = {static_cast<int32_t>(secret.size()), const_cast<char*>(secret.data())};
  sec_buffer_s digest = {0, nullptr};
  EXPECT_EQ(VESK_COMMON::signSD(e, 2, &key, &digest), 0);
  char* hex = VESK_COMMON::SecBufferConvert::convertKeyToASCII(digest.value, digest.length);
  std::string out = hex ? hex : "";
  delete[] hex;
  free(digest.value);
  free(pk);
  return out;
}

class RegDefine : public RegTest {
 protected:
  void SetUp() override {
    RegTest::SetUp();
    script_ = local_->root() + "/opt/vesk/veskbin/setacls";
    local_->tempRoot().writeFile(
        "/opt/vesk/veskbin/setacls",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\n"
        "echo >> \"$QV_ROOT/ran\"\n");
    chmod(script_.c_str(), 0755);
  }
  std::string scriptRuns() const {
    std::ifstream in(local_->root() + "/ran");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int define(const char* target, int type, uint64_t mask, bool storePK, RegErr* err,
             MgmtSvrInfo* info = nullptr) {
    Names conn({"127.0.0.1"});
    lv_class_action_rsp_2_t* rsp = nullptr;
    uint32_t count = 0;
    cu_error_t* e = nullptr;
    const int rc = ms_define::defineNode(*rccp_, target, type, "node1", conn.a, mask, &rsp, &count, info, &e,
                                         storePK, nullptr, nullptr);
    *err = regErr(e);
    cu_rel_error(e);
    lv_free_response(rsp);
    return rc;
  }
  std::string script_;
};

TEST_F(RegDefine, ServerConfigurationsGrantAndStore) {
  struct Case {
    const char* what;
    ServerAnswers answers;
    const char* target;
    int type;
    uint64_t mask;
    bool storePK;
    int rc;
    RegErr err;
    std::vector<std::string> granted, notGranted, keys, noKeys;
  };
  ServerAnswers first;
  first.primaryPair = first.connPair = false;
  ServerAnswers second;
  second.conn = {"127.0.0.9"};
  ServerAnswers noPrimary = second;
  noPrimary.primaryPair = false;  // a second-level answer without id 9
  ServerAnswers noConn = second;
  noConn.connPair = false;  // ... without id 1000
  ServerAnswers wrongType = second;
  wrongType.primary = {};
  const Case cases[] = {
      {"first level: the target alone",
       first,
       "127.0.0.2",
       VESK_TYPE,
       4,
       true,
       0,
       {},
       {"127.0.0.2"},
       {"ms.primary.example"},
       {"127.0.0.2"},
       {"ms.primary.example"}},
      {"second level: primary names granted, keys under every name",
       second,
       "127.0.0.2",
       VESK_TYPE,
       8,
       true,
       0,
       {},
       {"ms.primary.example"},
       {"127.0.0.2", "127.0.0.9"},
       {"ms.primary.example", "127.0.0.9", "127.0.0.2"},
       {}},
      {"no key wanted",
       second,
       "127.0.0.2",
       VESK_TYPE,
       8,
       false,
       0,
       {},
       {"ms.primary.example"},
       {},
       {},
       {"ms.primary.example", "127.0.0.2"}},
      {"second level without primary names",
       noPrimary,
       "127.0.0.2",
       VESK_TYPE,
       8,
       true,
       4,
       {20, 26},
       {},
       {"127.0.0.2", "127.0.0.9"},
       {},
       {"127.0.0.2", "127.0.0.9"}},
      {"second level without connectivity names",
       noConn,
       "127.0.0.2",
       VESK_TYPE,
       8,
       true,
       4,
       {20, 26},
       {},
       {"ms.primary.example"},
       {},
       {"ms.primary.example", "127.0.0.2"}},
      {"set ACL only: the request is refused before sending",
       second,
       "127.0.0.2",
       VESK_TYPE,
       1,
       true,
       4,
       {18, 38},
       {},
       {"ms.primary.example"},
       {},
       {"127.0.0.2"}},
      {"no session",
       second,
       "127.0.0.4",
       VESK_TYPE,
       8,
       true,
       1,
       {3, 9},
       {},
       {"127.0.0.4"},
       {},
       {"127.0.0.4"}},
      {"manager type out of range",
       second,
       "127.0.0.2",
       2,
       8,
       true,
       2,
       {3, 30},
       {},
       {"ms.primary.example"},
       {},
       {"127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    startServer(authClassJson(c.answers));
    RegErr err;
    EXPECT_EQ(define(c.target, c.type, c.mask, c.storePK, &err), c.rc);
    EXPECT_EQ(err, c.err);
    const std::string acl = aclFile(), tolv = tolvAcls();
    for (const std::string& n : c.granted) {
      EXPECT_TRUE(aclHas(acl, n)) << n << " in\n" << acl;
      EXPECT_TRUE(has(tolv, "\t" + n + "\t")) << n;
      EXPECT_TRUE(has(scriptRuns(), "[" + n + "]")) << n;
    }
    for (const std::string& n : c.notGranted) {
      EXPECT_FALSE(aclHas(acl, n)) << n;
      EXPECT_FALSE(has(tolv, "\t" + n + "\t")) << n;
    }
    if (c.rc == 0) {
      EXPECT_TRUE(has(acl, "0x00000000000000c3"));  // the server node ID
    }
    for (const std::string& n : c.keys) EXPECT_EQ(storedKey(n), kKey) << n;
    for (const std::string& n : c.noKeys) EXPECT_EQ(storedKey(n), "") << n;
  }
}

TEST_F(RegDefine, ConsoleAnswerIsVerifiedAndKeysGoToItsAddresses) {
  const std::string secret = "console-shared-secret";
  MgmtSvrInfo info;
  char ip0[] = "127.0.0.8", ip1[] = "127.0.0.7";
  info.PELKIPAddrs[0] = ip0;
  info.PELKIPAddrs[1] = ip1;
  info.PELK_IP_Count = 2;
  info.Key.length = static_cast<int32_t>(secret.size());
  info.Key.value = const_cast<char*>(secret.data());
  struct Case {
    const char* what;
    bool goodDigest;
    int rc;
    RegErr err;
  };
  const Case cases[] = {
      {"signed answer", true, 0, {}},
      {"answer signed with another key", false, 4, {21, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    _LPAR_TYPE.store(-1);
    ServerAnswers a;
    a.conn = {"127.0.0.2", "127.0.0.8"};  // repeats a firmware address
    a.digestHex = consoleDigest(a.nodeId, a.keyHex, c.goodDigest ? secret : "another-secret");
    startServer(authClassJson(a));
    RegErr err;
    EXPECT_EQ(define("127.0.0.2", PELK_TYPE, 24, true, &err, &info), c.rc);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(_LPAR_TYPE.load(), 1);  // a console of the newer level
    const std::string acl = aclFile();
    for (const char* n : {"127.0.0.2", "127.0.0.8", "127.0.0.7", "ms.primary.example"})
      EXPECT_EQ(aclHas(acl, n), c.rc == 0) << n;
    EXPECT_EQ(storedKey("127.0.0.8"), c.rc == 0 ? kKey : "");
    EXPECT_EQ(storedKey("127.0.0.7"), c.rc == 0 ? kKey : "");
    EXPECT_EQ(storedKey("ms.primary.example"), "");  // consoles: the firmware addresses only
    EXPECT_EQ(storedKey("127.0.0.2"), "");
  }
  // without the shared key a console-level request is not sent
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  cu_error_t* e = nullptr;
  Names conn({"127.0.0.1"});
  EXPECT_EQ(ms_internal::requestNodeManagement(*rccp_, "127.0.0.2", PELK_TYPE, "node1", conn.a, 24, &rsp,
                                               &count, nullptr, &e, nullptr, nullptr),
            2);
  EXPECT_EQ(rsp, nullptr);
  cu_rel_error(e);
  // the record borrowed these; it must not release them
  info.PELKIPAddrs[0] = info.PELKIPAddrs[1] = nullptr;
  info.Key.value = nullptr;
}

TEST_F(RegDefine, UnsafeNamesFromTheServerReachNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> primary, conn;
  };
  const Case cases[] = {
      {"leading dash: an option to the script", {"-rf"}, {"127.0.0.9"}},
      {"blank inside", {"ms primary"}, {"127.0.0.9"}},
      {"newline: a forged ACL line", {"ms\n\troot@* * rw"}, {"127.0.0.9"}},
      {"a user identity", {"root@evil.example"}, {"127.0.0.9"}},
      {"the local identity", {"LOCALHOST"}, {"127.0.0.9"}},
      {"the local identity in lower case", {"localhost"}, {"127.0.0.9"}},
      {"empty", {""}, {"127.0.0.9"}},
      {"tab in a connectivity name", {"ms.primary.example"}, {"127.0.0.9\t"}},
      {"control character in a connectivity name", {"ms.primary.example"}, {"127.0.0.\x01"}},
  };
  const std::string aclBefore = aclFile(), tolvBefore = tolvAcls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerAnswers a;
    a.primary = c.primary;
    a.conn = c.conn;
    startServer(authClassJson(a));
    RegErr err;
    EXPECT_EQ(define("127.0.0.2", VESK_TYPE, 8 | 16, true, &err), 4);
    EXPECT_EQ(err, (RegErr{24, 42}));
    EXPECT_EQ(aclFile(), aclBefore);
    EXPECT_EQ(tolvAcls(), tolvBefore);
    EXPECT_EQ(scriptRuns(), "");
    for (const std::string& n : c.primary) EXPECT_EQ(storedKey(n), "");
    EXPECT_EQ(storedKey("ms.primary.example"), "");
    EXPECT_EQ(storedKey("127.0.0.2"), "");
  }
}

TEST_F(RegDefine, FailureAfterTheGrantsWithdrawsThem) {
  // The key store is the last step after the grants: a trusted-host list that
  // cannot be opened (a folder in its place) fails the definition then.
  const std::string thl = local_->root() + "/var/qv/IW/sec/thl.db";
  std::remove(thl.c_str());
  ASSERT_EQ(system(("mkdir -p '" + thl + "'").c_str()), 0);
  ServerAnswers a;
  a.primary = {"ms.primary.example", "ms.other.example"};
  startServer(authClassJson(a));
  // A class ACL with no entries reads as none: compare the entries only.
  auto entries = [this] {
    std::string t = tolvAcls();
    return t == "<none>" ? std::string() : t;
  };
  const std::string tolvBefore = entries();
  RegErr err;
  EXPECT_EQ(define("127.0.0.2", VESK_TYPE, 8, true, &err), 5);
  EXPECT_FALSE(aclHas(aclFile(), "ms.primary.example")) << aclFile();
  EXPECT_FALSE(has(aclFile(), "0x00000000000000c3"));
  EXPECT_EQ(entries(), tolvBefore);
  EXPECT_EQ(storedKey("ms.primary.example"), "");
  EXPECT_TRUE(has(scriptRuns(), "[--operation=delete][--nodeid=0x00000000000000c3]"));

  // a server the node lists keeps what its row holds (a row without a grant
  // record holds its host and primary names): only the rest is withdrawn
  ManagementServerRcp* listed = addResource("127.0.0.2", "VESK", "node1", 0xc3, {"127.0.0.1"});
  qv_array* primary = qv_array_new(1);
  primary->elements[0].ptr_char = const_cast<char*>("ms.primary.example");
  qv_value_t pv;
  pv.ptr_array = primary;
  ASSERT_EQ(listed->_setAttributeInRegistry(MS_MgmtSvrPrimaryNames, pv), 0);
  free(primary);
  EXPECT_EQ(define("127.0.0.2", VESK_TYPE, 8, true, &err), 5);
  EXPECT_TRUE(aclHas(aclFile(), "ms.primary.example"));
  EXPECT_FALSE(aclHas(aclFile(), "ms.other.example")) << aclFile();
}

// A registry whose rows cannot be read: the define stores no key, since it
// cannot know which names other servers hold, and says why (2652-016).
TEST_F(RegDefine, UnreadableRegistryStoresNoKeyAndSaysSo) {
  ServerAnswers a;
  startServer(authClassJson(a));
  addResource("127.0.0.9", "VESK", "node1", 0xb9, {"127.0.0.1"});
  // the rows' table dropped behind the class's back
  const std::string path = local_->root() + "/var/qv/IW/registry/local_tree/registry.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string table;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%GrantRecord%'", -1,
                &st, nullptr),
            SQLITE_OK);
  if (sqlite3_step(st) == SQLITE_ROW) table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  ASSERT_FALSE(table.empty());
  const std::string drop = "DROP TABLE \"" + table + "\"";
  ASSERT_EQ(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  RegErr err;
  EXPECT_EQ(define("127.0.0.2", VESK_TYPE, 8, true, &err), 9);
  EXPECT_EQ(err, (RegErr{20, 17}));
  EXPECT_EQ(storedKey("ms.primary.example"), "");
}

// Reads one attribute of the resource.
qv_value_t readAttr(ManagementServerRcp* rcp, int id, tessel_rmf2v::RMAttributeValueResponse& r) {
  rcp->getAttributeValues(&r, &id, 1);
  qv_value_t none;
  none.val_uint64 = 0;
  return r.values().size() == 1 ? r.values()[0].value.value() : none;
}

// A new "LocalHostname" registers the node again; the answer is stored
// through the same filter as a define's: the node ID is element 1 and the
// primary names the first pair 9, whatever pairs after them claim.
TEST_F(RegDefine, NewLocalHostnameReregistersTheNode) {
  ServerAnswers a;
  a.mask = 8;
  ServerAnswers nodeIdPair = a;
  nodeIdPair.nodeIdPair = true;
  ServerAnswers secondPrimary = a;
  secondPrimary.secondPrimaryPair = true;
  struct Case {
    const char* what;
    ServerAnswers answers;
  } cases[] = {
      {.what = "the answer's own pairs", .answers = a},
      {.what = "a pair 7 with another node ID", .answers = nodeIdPair},
      {.what = "a second pair 9", .answers = secondPrimary},
  };
  ManagementServerRcp* rcp = addResource("127.0.0.2", "VESK", "node1", 0xb2, {"127.0.0.1"});
  qv_value_t old;
  old.val_uint64 = 0xb2;
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  ASSERT_EQ(ms_access::updateACLFileEntries("127.0.0.2", 0, stanzas, &old), 0);
  freestrlst(stanzas);
  ASSERT_TRUE(has(aclFile(), "0x00000000000000b2"));
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startServer(authClassJson(c.answers));
    // the row as registered under the server's old node ID: the answer's
    // pairs are stored
    ASSERT_EQ(rcp->_setAttributeInRegistry(MS_MgmtSvrNodeID, old), 0);

    std::string name = "node-new-" + std::to_string(++round);
    rm_attribute_value v;
    v.rm_attribute_id = MS_LocalHostname;
    v.rm_data_type = QV_CHAR_PTR;
    v.rm_value.ptr_char = name.data();
    tessel_rmf2v::RMAttributeIdResponse r;
    rcp->setAttributeValues(&r, &v, 1);
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(regErr(r.results()[0].error.get()), (RegErr{}));

    tessel_rmf2v::RMAttributeValueResponse q1, q2, q3;
    EXPECT_EQ(std::string(readAttr(rcp, MS_LocalHostname, q1).ptr_char), name);
    EXPECT_EQ(readAttr(rcp, MS_MgmtSvrNodeID, q2).val_uint64, 0xc3u);  // element 1 of the answer
    const qv_array* primary = readAttr(rcp, MS_MgmtSvrPrimaryNames, q3).ptr_array;
    ASSERT_NE(primary, nullptr);
    ASSERT_EQ(primary->element_count, 1u);
    EXPECT_STREQ(primary->elements[0].ptr_char, "ms.primary.example");
    EXPECT_FALSE(has(aclFile(), "0x00000000000000b2"));  // the old node ID's entries are gone
    EXPECT_TRUE(aclHas(aclFile(), "ms.primary.example"));
    EXPECT_FALSE(aclHas(aclFile(), "ms.forged.example"));
    EXPECT_EQ(storedKey("ms.primary.example"), kKey);
  }

  // a server whose answer lacks its names refuses the change
  ServerAnswers bad = a;
  bad.primaryPair = false;
  startServer(authClassJson(bad));
  char other[] = "node-other";
  rm_attribute_value v;
  v.rm_attribute_id = MS_LocalHostname;
  v.rm_data_type = QV_CHAR_PTR;
  v.rm_value.ptr_char = other;
  tessel_rmf2v::RMAttributeIdResponse r2;
  rcp->setAttributeValues(&r2, &v, 1);
  ASSERT_EQ(r2.results().size(), 1u);
  EXPECT_EQ(regErr(r2.results()[0].error.get()), (RegErr{20, 26}));
  tessel_rmf2v::RMAttributeValueResponse q4;
  EXPECT_EQ(std::string(readAttr(rcp, MS_LocalHostname, q4).ptr_char), "node-new-3");
}

}  // namespace

namespace {

// Two undefines of one server at once, and a refresh racing an undefine:
// each round the object is deleted once, by whichever runs first, and the
// other finds it gone (under ASan a second delete or a use of the deleted
// object is a failure). 100 rounds against the one local server.
TEST_F(RegDefine, ConcurrentUndefinesAndRefreshOfOneServerNeverShareTheObject) {
  ServerAnswers a;
  a.mask = 8;
  startServer(authClassJson(a));
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    ManagementServerRcp* rcp = addResource("127.0.0.2", "VESK", "node1", 0xc3, {"127.0.0.1"});
    qv_resource_handle h = *rcp->getResourceHandle();
    qv_resource_handle h1 = h, h2 = h;
    std::thread first([&] { rccp_->undefineResources(nullptr, &h1, 1); });
    if (round % 2 == 0) {
      std::thread second([&] { rccp_->undefineResources(nullptr, &h2, 1); });
      second.join();
    } else {
      char host[] = "127.0.0.2";
      qv_structured_data_t* in = qv_sd_new(2);
      in->elements[0].data_type = QV_CHAR_PTR;
      in->elements[0].value.ptr_char = host;
      in->elements[1].data_type = QV_INT32;
      in->elements[1].value.val_int32 = 0;
      tessel_rmf2v::RMActionResponse r;
      std::thread refresh([&] { ms_actions::refreshNodeInfo(*rccp_, &r, in); });
      refresh.join();
      free(in);
    }
    first.join();
    EXPECT_EQ(rccp_->findRcpByHandle(&h), nullptr);
  }
}

}  // namespace
