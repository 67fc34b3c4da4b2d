// What a management server may do on a node before its define, after it and
// after its undefine. The calls come from the server's side (mgmt-sim call:
// a session from the server's address proving the server's host key, or an
// unauthenticated one) against the node's tolvd, which enforces the ACL file
// and the Tolv ACLs of "ZARN.LPCommands" that the node's daemon writes; the
// node's tolvd trace records each refusal with the identity and operation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lv.h"
#include "qv_node_stack.h"
#include "qv_test_support.h"

namespace {

const char* kSim = "127.0.0.2";
const std::string kSelectSim = std::string("Hostname==\"") + kSim + "\"";

nlohmann::json simConfig() {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", {kSim}},
          {"connectivity_names", {kSim}}};
}

// The node's rules before the define: the stanzas the daemon edits, and an
// "OTHER" stanza that gives every session class reads, so that what "OTHER"
// gives is seen apart from what the define grants.
const char* kNodeAcls =
    "ZARN.ManagementServer\n"
    "DEFAULT\n"
    "\troot@LOCALHOST\t* rw # the node's own administrator\n"
    "OTHER\n"
    "\tANYONE\tC r # class reads for every session\n";

// One answer of mgmt-sim call.
struct Answer {
  int exit_code = -1;
  int errnum = 0;  // the first error's number (0: none)
  std::string message;
  nlohmann::json json;
  std::string all;  // everything it printed, for failure messages
};

Answer call(const qvtest::NodeStack& s, bool unauth, std::vector<std::string> args) {
  std::vector<std::string> argv = {qvtest::binPath("mgmt-sim"), "call", s.node().hostPort()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--config", s.simConfigPath(0)});
  if (unauth) argv.push_back("--unauth");
  qvtest::RunResult r = qvtest::run(argv, {}, 60);
  Answer a;
  a.exit_code = r.exit_code;
  a.all = r.out + r.err;
  a.json = nlohmann::json::parse(r.out, nullptr, false);
  if (a.json.is_object() && a.json.contains("errors") && !a.json["errors"].empty()) {
    a.errnum = a.json["errors"][0].value("errnum", -1);
    a.message = a.json["errors"][0].value("message", "");
  }
  return a;
}

// Re-reads the node's ACL file, and flushes the node's tolvd trace.
void refreshNode(const qvtest::NodeStack& s) {
  qvtest::ScopedEnv root("QV_ROOT", s.root());
  qvtest::ScopedEnv mech("QV_SEC_MECH", "");
  lv_sess_hndl_t h = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &h), 0);
  EXPECT_EQ(lv_refresh(h), 0);
  lv_end_session(h);
}

std::string nodeTrace(const qvtest::NodeStack& s) {
  refreshNode(s);
  std::ifstream in(s.root() + "/var/qv/log/tolvd.trace");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The requests a server makes on the node.
enum Op { kSyncData, kQueryServers, kClassQuery, kQueryCommands, kSetCommands, kDefineCommand, kOpCount };
const char* const kOpNames[kOpCount] = {"SyncData",
                                        "query ZARN.ManagementServer",
                                        "classquery",
                                        "query ZARN.LPCommands",
                                        "set ZARN.LPCommands",
                                        "define ZARN.LPCommands"};

// newValue: the value a changing op writes (SyncData: "ClusterTM", set:
// "Name").
std::vector<std::string> argsOf(Op op, const std::string& newValue) {
  switch (op) {
    case kSyncData:
      return {"syncdata", "ClusterTM=" + newValue, "-s", kSelectSim};
    case kQueryServers:
      return {"query", "ZARN.ManagementServer", "Hostname", "MgmtSvrNodeID", "-s", kSelectSim};
    case kClassQuery:
      return {"classquery", "ZARN.ManagementServer"};
    case kQueryCommands:
      return {"query", "ZARN.LPCommands", "Name"};
    case kSetCommands:
      return {"set", "ZARN.LPCommands", "Name=" + newValue};
    case kDefineCommand:
    default:
      return {"define", "ZARN.LPCommands", "Name=" + newValue};
  }
}

// What one session kind gets in one phase: the error number of each op (0:
// done), or the session's refusal for all of them.
struct Row {
  const char* phase;
  bool unauth;
  bool refused;  // the session start itself fails
  int want[kOpCount];
};

constexpr int D = TOLV_EACCESS;  // 0x40010, 262160

// Checks a row, and what a successful op answered.
void expectRow(const qvtest::NodeStack& s, const Row& row, int* sets) {
  for (int i = 0; i < kOpCount; ++i) {
    const Op op = static_cast<Op>(i);
    SCOPED_TRACE(std::string(row.phase) + (row.unauth ? ", unauthenticated: " : ", as the server: ") +
                 kOpNames[i]);
    const std::string newValue = "cmd-by-server-" + std::to_string(++*sets);
    Answer a = call(s, row.unauth, argsOf(op, newValue));
    if (row.refused) {
      // No session: the node does not trust the server's key.
      EXPECT_EQ(a.errnum, LV_EAUTH) << a.all;
      EXPECT_TRUE(has(a.message, "authentication failed: host 127.0.0.2 is not trusted")) << a.all;
      EXPECT_EQ(a.exit_code, 1);
      continue;
    }
    EXPECT_EQ(a.errnum, row.want[i]) << a.all;
    EXPECT_EQ(a.exit_code, row.want[i] == 0 ? 0 : 1) << a.all;
    if (row.want[i] != 0) {
      EXPECT_TRUE(has(a.message, std::string("access denied: ") +
                                     (row.unauth ? "unauthenticated" : "root@127.0.0.2") + " may not"))
          << a.all;
      // Nothing of a refused request ran on the node.
      if (op == kSetCommands || op == kDefineCommand) {
        EXPECT_FALSE(has(s.tolv({"list", "ZARN.LPCommands", "Name"}).out, newValue));
      }
      if (op == kSyncData) {
        EXPECT_FALSE(has(s.rows().dump(), newValue));
      }
      continue;
    }
    if (!a.json.is_object() || !a.json["results"].is_array()) {
      ADD_FAILURE() << a.all;
      continue;
    }
    const nlohmann::json& res = a.json["results"];
    switch (op) {
      case kSyncData: {
        // The node stored the pair and answered its system information.
        ASSERT_EQ(res.size(), 1u) << a.all;
        EXPECT_FALSE(res[0]["data"].empty()) << a.all;
        auto rows = s.rows();
        ASSERT_EQ(rows.size(), 1u) << rows.dump();
        EXPECT_EQ(rows[0]["ClusterTM"], newValue);
        break;
      }
      case kQueryServers:
        ASSERT_EQ(res.size(), 1u) << a.all;
        EXPECT_EQ(res[0]["Hostname"], kSim);
        EXPECT_EQ(res[0]["MgmtSvrNodeID"], 0xb1);
        break;
      case kQueryCommands:
        ASSERT_EQ(res.size(), 1u) << a.all;
        EXPECT_EQ(res[0]["Name"].get<std::string>().rfind("cmd", 0), 0u) << a.all;
        break;
      case kSetCommands: {
        // The change is on the node.
        auto l = s.tolv({"list", "ZARN.LPCommands", "Name"});
        ASSERT_TRUE(l.json.is_array() && l.json.size() == 1) << l.out;
        EXPECT_EQ(l.json[0]["Name"], newValue);
        break;
      }
      default:
        break;
    }
  }
}

TEST(ServerAccess, NothingBeforeDefineWhatTheGrantsGiveAfterItNothingAfterUndefine) {
  qvtest::NodeStack s;
  s.node().tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", kNodeAcls);
  refreshNode(s);
  s.startSim(kSim, simConfig());
  int sets = 0;
  // What "OTHER" gives: class reads of every class, nothing else.
  const Row other = {"any phase", true, false, {D, D, 0, D, D, D}};
  const Row noKey = {"no key", false, true, {}};
  // A key alone gives only what "OTHER" gives: the grants come from the
  // define.
  const Row keyOnly = {"trusted, no grants", false, false, {D, D, 0, D, D, D}};
  // The file then gives root on the server everything; the ACLs of
  // "ZARN.LPCommands" ("rwxa") read, change and run, but not define.
  const Row granted = {"after define", false, false, {0, 0, 0, 0, 0, D}};

  {
    SCOPED_TRACE("before define");
    expectRow(s, other, &sets);
    expectRow(s, noKey, &sets);
    // The server's key, trusted by hand: still only what "OTHER" gives.
    qvtest::trustHost(s.root(), kSim, s.simRoot(0));
    expectRow(s, keyOnly, &sets);
  }
  auto d = s.define(kSim);
  ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
  {
    SCOPED_TRACE("after define");
    EXPECT_TRUE(has(s.tolvAcls(), "root@127.0.0.2")) << s.tolvAcls();
    expectRow(s, granted, &sets);
    expectRow(s, other, &sets);
  }
  auto u = s.undefine(kSim);
  ASSERT_EQ(u.exit_code, 0) << u.out << u.err;
  {
    SCOPED_TRACE("after undefine");
    EXPECT_FALSE(has(s.tolvAcls(), "127.0.0.2")) << s.tolvAcls();
    expectRow(s, noKey, &sets);
    expectRow(s, other, &sets);
    // A key left behind by hand gives nothing either: the grants are gone.
    qvtest::trustHost(s.root(), kSim, s.simRoot(0));
    expectRow(s, keyOnly, &sets);
  }

  // Each refusal is in the node's tolvd trace with the identity, the
  // operation and the address it came from.
  const std::string trace = nodeTrace(s);
  for (const std::string line : {
           "refused: authentication failed: host 127.0.0.2 is not trusted",
           "access denied: root@127.0.0.2 may not ResAction class ZARN.ManagementServer (session from "
           "127.0.0.2",
           "access denied: root@127.0.0.2 may not QueryP class ZARN.ManagementServer (session from 127.0.0.2",
           "access denied: root@127.0.0.2 may not QueryP class ZARN.LPCommands (session from 127.0.0.2",
           "access denied: root@127.0.0.2 may not SetAttrs class ZARN.LPCommands (session from 127.0.0.2",
           "access denied: root@127.0.0.2 may not Define class ZARN.LPCommands (session from 127.0.0.2",
           "access denied: unauthenticated may not ResAction class ZARN.ManagementServer (session from "
           "127.0.0.2",
           "access denied: unauthenticated may not SetAttrs class ZARN.LPCommands (session from 127.0.0.2",
       }) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(has(trace, line));
  }
}

}  // namespace
