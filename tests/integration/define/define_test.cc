// Resource definition end to end: ZARN.VESKAgentRMd under a real tolvd and
// mgmt-sim servers on loopback. What a define leaves on the node, what an
// undefine takes away, the request errors through `tolv define`, defines
// racing for one server, the fault table (nothing left after each failure),
// RefreshNodeInfo and the published table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_node_stack.h"

namespace {

// The node as the define tests see it: its listener script records each run.
qvtest::NodeOptions recordingNode() {
  qvtest::NodeOptions o;
  o.record_listener = true;
  return o;
}

const char* kSim = "127.0.0.2";

nlohmann::json simConfig() {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", {kSim}},
          {"connectivity_names", {kSim}}};
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string firstMessage(const qvtest::Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return "";
  return r.json["errors"][0].value("message", "");
}

// The daemon's audit records.
std::string auditLog(const qvtest::NodeStack& s) {
  std::ifstream in(s.root() + "/var/log/_VKD.audit");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (at most 20 s) until the table file has n entries.
nlohmann::json tableWithEntries(const qvtest::NodeStack& s, size_t n) {
  nlohmann::json t;
  qvtest::waitUntil(
      [&] {
        t = s.table();
        return t.is_object() && t["entries"].size() == n;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100));
  return t;
}

// Nothing of a define for kSim is on the node.
void expectNothingLeft(const qvtest::NodeStack& s) {
  EXPECT_TRUE(s.rows().empty()) << s.rows().dump();
  EXPECT_FALSE(has(s.aclFile(), kSim)) << s.aclFile();
  EXPECT_FALSE(has(s.tolvAcls(), kSim)) << s.tolvAcls();
  const auto keys = s.keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kSim), 0);
  // every listener entry that was added was deleted again
  const std::string runs = s.listenerRuns();
  size_t adds = 0, deletes = 0;
  for (size_t p = 0; (p = runs.find("[--operation=add]", p)) != std::string::npos; ++p) ++adds;
  for (size_t p = 0; (p = runs.find("[--operation=delete]", p)) != std::string::npos; ++p) ++deletes;
  EXPECT_LE(adds, deletes) << runs;
}

TEST(Define, DefineShowsEverywhereAndUndefineTakesItAllAway) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = simConfig();
  // a connectivity name that no row keeps: the key stored under it goes too
  cfg["connectivity_names"] = {kSim, "sim-conn.example"};
  // a primary name that is no address: names and addresses both get access
  cfg["primary_names"] = {kSim, "sim-primary.example"};
  s.startSim(kSim, cfg);
  auto d = s.define(kSim);
  ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
  ASSERT_TRUE(d.json.contains("ResourceHandle"));
  auto rows = s.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["MgmtSvrNodeID"], 0xb1);
  EXPECT_EQ(rows[0]["ConnectivityNames"], nlohmann::json::array({"127.0.0.1"}));
  EXPECT_EQ(rows[0]["LocalHostname"], "127.0.0.1");
  EXPECT_EQ(rows[0]["HAState"], 1);
  for (const char* name : {kSim, "sim-conn.example", "sim-primary.example"}) {
    EXPECT_TRUE(has(s.aclFile(), name)) << name;
    EXPECT_TRUE(has(s.tolvAcls(), name)) << name;
  }
  const auto keys = s.keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kSim), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "sim-conn.example"), 1);
  EXPECT_TRUE(has(s.simShow(0), "\"127.0.0.1\""));
  auto t = tableWithEntries(s, 1);
  ASSERT_EQ(t["entries"].size(), 1u) << t.dump();
  EXPECT_EQ(t["entries"][0]["nodeid"], "0x00000000000000b1");
  EXPECT_EQ(t["entries"][0]["key"], kSim);
  EXPECT_EQ(t["entries"][0]["ips"], nlohmann::json::array({kSim}));

  auto u = s.undefine(kSim);
  EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
  expectNothingLeft(s);
  EXPECT_TRUE(s.keys().empty()) << s.keys().size();
  // the rebuild after a removal (shortened to 1 s by the setting) empties it
  EXPECT_EQ(tableWithEntries(s, 0)["entries"].size(), 0u);
}

// Two servers sharing one node key: the undefine of one withdraws its own
// names only, and the other keeps its key and its access.
TEST(Define, ServersSharingOneKeyKeepItWhenOneIsUndefined) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json b = simConfig();
  b["node_id"] = "0xb2";
  b["primary_names"] = {"127.0.0.3"};
  b["connectivity_names"] = {"127.0.0.3"};
  s.startSim(kSim, simConfig());
  s.startSim("127.0.0.3", b, {.key_from = 0});
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  ASSERT_EQ(s.define("127.0.0.3").exit_code, 0);
  auto u = s.undefine(kSim);
  ASSERT_EQ(u.exit_code, 0) << u.out << u.err;
  const auto keys = s.keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kSim), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "127.0.0.3"), 1);
  EXPECT_TRUE(has(s.aclFile(), "127.0.0.3")) << s.aclFile();
  EXPECT_TRUE(has(s.tolvAcls(), "127.0.0.3")) << s.tolvAcls();
  EXPECT_FALSE(has(s.aclFile(), kSim)) << s.aclFile();
}

TEST(Define, UndefineOfAnUnreachableServerStillRemovesEverythingLocal) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, simConfig());
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  s.stopSims();
  auto u = s.undefine(kSim);
  // everything of the node is gone: the undefine succeeded; the audit log
  // says the server may keep its record
  EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
  const std::string audit = auditLog(s);
  EXPECT_TRUE(has(audit, "2652-027")) << audit;
  expectNothingLeft(s);
}

// tolv undefine --no-contact reaches the undefine options: the server is
// not asked anything, and the node keeps nothing of it.
TEST(Define, UndefineWithoutServerContactRemovesEverythingLocal) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, simConfig());
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  auto u = s.tolv({"undefine", "ZARN.ManagementServer", "-s", std::string("Hostname == \"") + kSim + "\"",
                   "--no-contact"});
  EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
  expectNothingLeft(s);
  const std::string trace = s.trace();
  EXPECT_TRUE(has(trace, "pOptions was non-NULL, so not trying to undefine ManagedNode")) << trace;
}

// A class attribute can be watched: tolv subscribes at class level and
// shows the class's ResourceDefined report of a define.
TEST(Define, WatchOfAClassAttributeSeesTheDefine) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, simConfig());
  const std::string log = s.root() + "/watch.log";
  qvtest::Process watch;
  watch.start({qvtest::binPath("tolv"), "--json", "watch", "ZARN.ManagementServer", "ResourceDefined"},
              s.node().env(), log);
  auto logText = [&] {
    std::ifstream in(log);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  };
  // subscribed once the class's current values are shown, then define
  auto waitFor = [&](const char* text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has(logText(), text) && watch.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  waitFor("\"event\":\"current\"");
  ASSERT_TRUE(watch.running()) << logText();
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  waitFor("\"event\":\"changed\"");
  EXPECT_TRUE(has(logText(), "\"event\":\"changed\"")) << logText();
  EXPECT_TRUE(has(logText(), "ResourceDefined\":")) << logText();
  watch.stop();
}

// Without QV_LOOPBACK_NODE a server reached over loopback gets 2652-034,
// and the trace beside it says why: the node's address towards it is a
// loopback one (the server is reachable).
TEST(Define, LoopbackServerWithoutTheSettingIsToldWhy) {
  qvtest::NodeOptions o = recordingNode();
  o.loopback_node = false;
  qvtest::NodeStack s(o);
  s.startSim(kSim, simConfig());
  auto r = s.define(kSim);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(has(firstMessage(r), "2652-034")) << r.out << r.err;
  const std::string trace = s.trace();
  EXPECT_TRUE(has(trace, std::string("the node's address towards ") + kSim + " is the loopback address"))
      << trace;
}

TEST(Define, RequestErrorsThroughTolvDefine) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, simConfig());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      // ManagerType missing
      {{"define", "ZARN.ManagementServer", "Hostname=x"},
       "2652-005 Attribute \"ManagerType\" must be specified when defining a new resource.\n"},
      // empty host name
      {{"define", "ZARN.ManagementServer", "Hostname=", "ManagerType=VESK"},
       "2652-006 \"\" is not a valid value for attribute \"Hostname\".\n"},
      // the manager type is case-sensitive
      {{"define", "ZARN.ManagementServer", "Hostname=x", "ManagerType=vesk"},
       "2652-006 \"vesk\" is not a valid value for attribute \"ManagerType\".\n"},
      // a local name is no local host name
      {{"define", "ZARN.ManagementServer", "Hostname=x", "ManagerType=VESK", "LocalHostname=localhost"},
       "2652-006 \"localhost\" is not a valid value for attribute \"LocalHostname\".\n"},
      // words with a meaning in the ACL file or the Tolv ACLs are no server names
      {{"define", "ZARN.ManagementServer", "Hostname=ANYONE", "ManagerType=VESK"},
       "2652-006 \"ANYONE\" is not a valid value for attribute \"Hostname\".\n"},
      {{"define", "ZARN.ManagementServer", "Hostname=Other", "ManagerType=VESK"},
       "2652-006 \"Other\" is not a valid value for attribute \"Hostname\".\n"},
      {{"define", "ZARN.ManagementServer", "Hostname=localHost", "ManagerType=VESK"},
       "2652-006 \"localHost\" is not a valid value for attribute \"Hostname\".\n"},
      {{"define", "ZARN.ManagementServer", "Hostname=x", "ManagerType=VESK",
        "MgmtSvrHostNamesList={127.0.0.2,default}"},
       "2652-006 \"default\" is not a valid value for attribute \"MgmtSvrHostNamesList\".\n"},
      // bytes that are not UTF-8 are no name; the message shows them escaped
      {{"define", "ZARN.ManagementServer", "Hostname=h\xe9", "ManagerType=VESK"},
       "2652-006 \"h\\xe9\" is not a valid value for attribute \"Hostname\".\n"},
      // HAState above 1
      {{"define", "ZARN.ManagementServer", "Hostname=x", "ManagerType=VESK", "HAState=2"},
       "2652-038 \"2\" is not a valid value for attribute \"HAState\".\n"},
      // Name may not be given
      {{"define", "ZARN.ManagementServer", "Name=n", "Hostname=x", "ManagerType=VESK"},
       "2652-001 Attribute \"Name\" cannot be specified when defining a new resource.\n"},
      // consoles are defined only internally
      {{"define", "ZARN.ManagementServer", "Hostname=x", "ManagerType=PELK"},
       "2652-031 ZARN.ManagementServer resources with ManagerType of PELK can only be created internally.\n"},
      // no server answers there
      {{"define", "ZARN.ManagementServer", "Hostname=127.0.0.9", "ManagerType=VESK"},
       "2652-008 Unable to establish session with TOLV system at host \"127.0.0.9\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = s.tolv(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(firstMessage(r), c.message) << r.out << r.err;
  }
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  auto again = s.define(kSim);
  EXPECT_NE(again.exit_code, 0);
  EXPECT_EQ(firstMessage(again), "2652-007 Pre-existing ManagementServer resource found.\n");
  EXPECT_EQ(s.rows().size(), 1u);
}

TEST(Define, TwoDefinesForOneServerLeaveOneRow) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = simConfig();
  cfg["faults"] = {{"RequestNodeManagement", {{"delay_ms", 1500}}}};
  s.startSim(kSim, cfg);
  auto a = std::async(std::launch::async, [&] { return s.define(kSim); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto b = s.define(kSim);
  auto ra = a.get();
  EXPECT_EQ(ra.exit_code, 0) << ra.out << ra.err;
  // no row yet: the second is told the first is still under way
  EXPECT_EQ(firstMessage(b),
            "2652-047 A define of management server \"127.0.0.2\" is already in progress. Try again later.\n")
      << b.out;
  EXPECT_EQ(s.rows().size(), 1u);
  // the refused define took nothing back from the one that won
  EXPECT_TRUE(has(s.aclFile(), kSim));
}

TEST(Define, FifthDefineInFlightIsRefusedAtOnce) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = simConfig();
  cfg["faults"] = {{"getSupportedProtocols", {{"delay_ms", 4000}}}};
  s.startSim(kSim, cfg);
  // four spellings of the one server address hold the four budget units
  const std::vector<std::string> hosts = {"127.0.0.2", "127.0.0.02", "127.0.0.002", "127.00.0.2"};
  std::vector<std::future<qvtest::Tolvd::TolvResult>> running;
  for (const auto& h : hosts)
    running.push_back(std::async(std::launch::async, [&s, h] { return s.define(h); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto fifth = s.define("127.000.0.2");
  EXPECT_EQ(
      firstMessage(fifth),
      "2652-011 Node setup already in progress - cannot perform action at this time. Try again later.\n")
      << fifth.out << fifth.err;
  for (auto& f : running) f.get();
}

// The protocol query and the node management request share one session: a
// server that refuses every session after the first still takes the node.
TEST(Define, OneSessionCarriesTheQueryAndTheRequest) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = simConfig();
  cfg["faults"] = {{"session", {{"mode", "close"}, {"skip", 1}}}};
  s.startSim(kSim, cfg);
  auto d = s.define(kSim);
  ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_TRUE(has(s.aclFile(), kSim));
  EXPECT_TRUE(has(s.simShow(0), "0x00000000000000a1")) << s.simShow(0);
}

// A refresh and a new local host name, too, ask for the protocols and
// register again on one session each: after the define's session the
// server takes only two more.
TEST(Define, RefreshAndNewLocalNameOnOneSessionEach) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = simConfig();
  cfg["faults"] = {{"session", {{"mode", "close"}, {"skip", 3}}}};
  s.startSim(kSim, cfg);
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  auto r = s.tolv({"action", "ZARN.ManagementServer", "RefreshNodeInfo",
                   std::string("MgmtSvrHostname=") + kSim, "OperationFlag=0"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out + r.err, "2652-")) << r.out << r.err;
  auto l = s.tolv({"set", "ZARN.ManagementServer", "-s", std::string("Hostname == \"") + kSim + "\"",
                   "LocalHostname=node-new.example"});
  EXPECT_EQ(l.exit_code, 0) << l.out << l.err;
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.rows()[0]["LocalHostname"], "node-new.example");
  EXPECT_TRUE(has(s.simShow(0), "node-new.example")) << s.simShow(0);
}

// The session breaks after the protocol query: the node management
// request, sent on it, never reaches the server. With time left the request
// is asked again on a session of its own and the define completes; without
// (a retry budget of 1 s leaves no time for a repeat) the define fails and
// leaves nothing.
TEST(Define, SessionCutBetweenTheQueryAndTheRequest) {
  struct Case {
    const char* what;
    qvtest::Env env;
    bool defined;
  } cases[] = {
      {.what = "asked again", .env = {}, .defined = true},
      {.what = "no time to ask again", .env = {{"QV_VESK_RETRY_BUDGET", "1"}}, .defined = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::NodeOptions o = recordingNode();
    o.daemon_env = c.env;
    qvtest::NodeStack s(o);
    nlohmann::json cfg = simConfig();
    cfg["faults"] = {{"session", {{"mode", "cut"}, {"frames", 2}, {"count", 1}}}};
    s.startSim(kSim, cfg);
    auto d = s.define(kSim);
    if (c.defined) {
      EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
      EXPECT_EQ(s.rows().size(), 1u);
      EXPECT_TRUE(has(s.simShow(0), "0x00000000000000a1")) << s.simShow(0);
    } else {
      EXPECT_NE(d.exit_code, 0) << d.out;
      expectNothingLeft(s);
    }
  }
}

TEST(Define, EveryFailingStepLeavesNothingOnTheNode) {
  struct Case {
    const char* name;
    nlohmann::json faults;
    qvtest::Env env = {};  // of the daemon
  } cases[] = {
      // every start of the protocol query's session is closed: tried again
      // until the (short) budget is spent
      {"protocol session closed", {{"session", {{"mode", "close"}}}}, {{"QV_VESK_RETRY_BUDGET", "2"}}},
      // the protocol query answers an error
      {"protocols error", {{"getSupportedProtocols", {{"error", 196614}}}}},
      // the server refuses the node
      {"request error", {{"RequestNodeManagement", {{"error", 262160}}}}},
      // the answer lacks the node ID and key types
      {"answer wrong type", {{"RequestNodeManagement", {{"answer", "wrong_type"}}}}},
      // the answer lacks the names (after the server accepted the node)
      {"names missing", {{"RequestNodeManagement", {{"missing_names", "both"}}}}},
      // the names come in the wrong type
      {"names wrong type", {{"RequestNodeManagement", {{"answer", "names_wrong_type"}}}}},
      // a name from the server is unsafe: nothing is granted
      {"unsafe name", nlohmann::json::object()},
      // the grant journal cannot take the define's entry: no grant without it
      {"journal not writable", nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::NodeOptions o = recordingNode();
    o.daemon_env = c.env;
    qvtest::NodeStack s(o);
    nlohmann::json cfg = simConfig();
    if (!c.faults.empty()) cfg["faults"] = c.faults;
    if (std::string(c.name) == "unsafe name") cfg["primary_names"] = {kSim, "-rf"};
    if (std::string(c.name) == "journal not writable") {
      // a folder in the journal file's place: no file can be renamed over it
      const std::string journal = s.root() + "/var/qv/ZARN.VESKAgentRM/grants.journal";
      std::error_code ec;
      std::filesystem::remove(journal, ec);
      ASSERT_TRUE(std::filesystem::create_directories(journal, ec)) << journal << ": " << ec.message();
      std::ofstream(journal + "/keep") << "x";
    }
    s.startSim(kSim, cfg);
    auto r = s.define(kSim);
    EXPECT_NE(r.exit_code, 0) << r.out;
    expectNothingLeft(s);
  }
}

// A grant the node could not make fails the define whole (2652-019) and
// takes back what was granted: a define is never answered as done while
// the server has no access.
TEST(Define, AGrantThatFailsFailsTheDefineWhole) {
  struct Case {
    const char* name;
    bool lpCommands;
    bool lockIsAFile;
  } cases[] = {
      {.name = "the ACL file's lock cannot be made", .lpCommands = true, .lockIsAFile = true},
      {.name = "tolvd serves no ZARN.LPCommands", .lpCommands = false, .lockIsAFile = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::NodeOptions o = recordingNode();
    o.lp_commands = c.lpCommands;
    qvtest::NodeStack s(o);
    if (c.lockIsAFile) {
      std::system(("rm -rf '" + s.root() + "/var/qv/lck'").c_str());
      std::ofstream(s.root() + "/var/qv/lck") << "not a folder";
    }
    s.startSim(kSim, simConfig());
    auto r = s.define(kSim);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(firstMessage(r), "2652-019 Error updating TOLV acl file\n") << r.out << r.err;
    EXPECT_TRUE(s.rows().empty()) << s.rows().dump();
    EXPECT_FALSE(has(s.aclFile(), kSim)) << s.aclFile();
    if (c.lpCommands) {
      EXPECT_FALSE(has(s.tolvAcls(), kSim)) << s.tolvAcls();
    }
    const auto keys = s.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), kSim), 0);
  }
}

TEST(Define, RefreshAllServersWithOneUnreachableAndAChangedNodeId) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json a = simConfig(), b = simConfig(), c = simConfig();
  b["node_id"] = "0xb2";
  b["primary_names"] = {"127.0.0.3"};
  b["connectivity_names"] = {"127.0.0.3"};
  c["node_id"] = "0xb3";
  c["primary_names"] = {"127.0.0.4"};
  c["connectivity_names"] = {"127.0.0.4"};
  s.startSim("127.0.0.2", a);
  s.startSim("127.0.0.3", b);
  s.startSim("127.0.0.4", c);
  for (const char* h : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) ASSERT_EQ(s.define(h).exit_code, 0) << h;
  ASSERT_EQ(tableWithEntries(s, 3)["entries"].size(), 3u);
  // server 2 goes away; server 1 comes back with a new node ID
  s.stopSims();
  a["node_id"] = "0xc1";
  a["primary_names"] = {"127.0.0.2", "sim-a.example"};
  s.startSim("127.0.0.2", a);
  s.startSim("127.0.0.4", c);
  auto r =
      s.tolv({"action", "ZARN.ManagementServer", "RefreshNodeInfo", "MgmtSvrHostname=*", "OperationFlag=0"});
  EXPECT_TRUE(has(r.out + r.err, "2652-027") || has(r.out + r.err, "2652-040")) << r.out << r.err;
  int changed = 0;
  for (const auto& row : s.rows()) {
    if (row["Hostname"] == "127.0.0.2") {
      EXPECT_EQ(row["MgmtSvrNodeID"], 0xc1);
      // the answer's attribute pairs reach the row as well
      EXPECT_EQ(row["MgmtSvrPrimaryNames"], nlohmann::json::array({"127.0.0.2", "sim-a.example"}));
      ++changed;
    }
  }
  EXPECT_EQ(changed, 1);
  const bool republished = qvtest::waitUntil(
      [&] {
        const nlohmann::json t = s.table();
        for (const auto& e : t["entries"])
          if (e["nodeid"] == "0x00000000000000c1") return true;
        return false;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  EXPECT_TRUE(republished) << s.table().dump();
}

}  // namespace
