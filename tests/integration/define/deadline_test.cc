// Defines and refreshes against their requester's deadline, end to end: a
// define or refresh whose client has been told "did not answer in time"
// never takes effect afterwards (no row, no grant, the ownership invariant
// holding once the slow server has answered after all), and a node
// management request whose outcome is unknown is asked again so that the
// server and the node agree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv_grant_invariant.h"
#include "qv_node_stack.h"
#include "qv_wait.h"

namespace {

const char* kSim = "127.0.0.2";

// The client's own deadline in these tests (QV_LV_TIMEOUT, seconds): long
// enough for a define that is not held up, short against the held ones.
const char* kClientSeconds = "8";
// The client's deadline where a held listener keeps the grants from ending
// before it: the define only has to reach them by its commit point, some
// 7 s in, and the test lasts as long as the deadline, not longer.
const char* kHeldClientSeconds = "10";

nlohmann::json server(std::vector<std::string> primary = {kSim}) {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", primary},
          {"connectivity_names", {kSim}}};
}

// The ownership invariant reads what the listener script was given.
qvtest::NodeOptions recordingNode() {
  qvtest::NodeOptions o;
  o.record_listener = true;
  return o;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Whether the ACL file grants name (as itself or as root@name); comments
// do not count.
bool aclGrants(const std::string& aclFile, const std::string& name) {
  std::istringstream in(aclFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == name || first == "root@" + name) return true;
  }
  return false;
}

std::string text(const qvtest::Tolvd::TolvResult& r) { return r.out + r.err; }

// The nodes the server lists (mgmt-sim --show --json).
size_t serverNodes(const qvtest::NodeStack& s) {
  const auto doc = nlohmann::json::parse(s.simShow(0), nullptr, false);
  return doc.is_object() && doc.contains("nodes") ? doc["nodes"].size() : 0;
}

// How many node management requests reached the server and were held up
// (its trace's "waiting" lines).
int heldRequests(const qvtest::NodeStack& s) {
  std::ifstream in(s.simRoot(0) + "/var/qv/log/mgmt-sim/trace");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += has(line, "RequestNodeManagement: waiting") ? 1 : 0;
  return n;
}

// Waits until the define or refresh in flight has ended, committed or
// rolled back: its grant journal entry is gone (the journal is empty or
// absent); false after a minute.
bool ended(const qvtest::NodeStack& s) {
  const std::string journal = s.root() + "/var/qv/ZARN.VESKAgentRM/grants.journal";
  return qvtest::waitUntil(
      [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(journal, ec);
        return ec || size == 0;
      },
      std::chrono::seconds(60));
}

// A listener script that registers a server (adding) only once the test
// has released it, and removes one at once, recording its runs as the
// node's own does: the grants of a define held by it end past the
// client's deadline however long the steps before them took. The
// destructor releases it, so that no script outlives the test.
class HeldListener {
 public:
  explicit HeldListener(const qvtest::NodeStack& s) : gate_(s.root() + "/listener.released") {
    const std::string path = s.root() + "/opt/vesk/veskbin/setacls";
    // a backstop of two minutes for a test that dies before it releases
    std::ofstream(path) << "#!/bin/sh\ncase \"$*\" in *operation=add*)\n"
                        << "  i=0; while [ ! -e '" << gate_
                        << "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done;;\n"
                        << "esac\n"
                        << "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\n"
                        << "echo >> \"$QV_ROOT/ran\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  ~HeldListener() { release(); }
  HeldListener(const HeldListener&) = delete;
  HeldListener& operator=(const HeldListener&) = delete;
  // Lets the held registration and every later one go on.
  void release() { std::ofstream(gate_) << "released\n"; }

 private:
  std::string gate_;
};

void expectNothingOf(const qvtest::NodeStack& s, const std::string& name) {
  EXPECT_TRUE(s.rows().empty()) << s.rows().dump();
  EXPECT_FALSE(aclGrants(s.aclFile(), name)) << s.aclFile();
  EXPECT_FALSE(has(s.tolvAcls(), name)) << s.tolvAcls();
  for (const auto& k : s.keys()) EXPECT_NE(k, name);
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

TEST(DefineDeadline, ServerAnsweringPastTheDeadlineLeavesNothing) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = server();
  // well past the client's deadline, well inside every other wait
  cfg["faults"] = {{"RequestNodeManagement", {{"delay_ms", 14000}}}};
  s.startSim(kSim, cfg);
  qvtest::Tolvd::TolvResult r;
  {
    const qvtest::ScopedEnv client("QV_LV_TIMEOUT", kClientSeconds);
    r = s.define(kSim);
  }
  EXPECT_NE(r.exit_code, 0);
  // the daemon itself answered, naming the server: its define had ended,
  // rolled back, before the client's deadline
  EXPECT_TRUE(has(text(r), "2652-046")) << text(r);
  EXPECT_TRUE(has(text(r), kSim)) << text(r);
  // the server stores the node late, when nobody waits for its answer any more
  ASSERT_TRUE(qvtest::waitUntil([&] { return serverNodes(s) > 0; }, std::chrono::seconds(30))) << s.simLog(0);
  SCOPED_TRACE(s.trace());
  expectNothingOf(s, kSim);
  // too little time was left to ask again: the server got one request
  EXPECT_EQ(heldRequests(s), 1);
}

TEST(DefineDeadline, GrantsEndingPastTheDeadlineAreRolledBackBeforeTheRow) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, server());
  // the server answers at once; the grants end after the client gave up
  HeldListener listener(s);
  qvtest::Tolvd::TolvResult r;
  {
    const qvtest::ScopedEnv client("QV_LV_TIMEOUT", kHeldClientSeconds);
    r = s.define(kSim);
  }
  listener.release();
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(has(text(r), "did not answer in time")) << text(r);
  // the define has ended once it traced its commit or its rollback
  ASSERT_TRUE(ended(s));
  SCOPED_TRACE(s.trace());
  EXPECT_TRUE(has(s.trace(), "passed its deadline before its row was written"));
  expectNothingOf(s, kSim);
  // the server was told before the client's deadline: it lists the node,
  // and a define that is not held up makes the node list it again
  const auto again = s.define(kSim);
  EXPECT_EQ(again.exit_code, 0) << text(again);
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

TEST(DefineDeadline, RefreshAnsweredPastTheDeadlineGrantsNothingNew) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, server());
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  // the server now names one more host, and answers late
  nlohmann::json slow = server({kSim, "mgmt-extra.example"});
  slow["faults"] = {{"RequestNodeManagement", {{"delay_ms", 14000}}}};
  s.replaceSim(0, kSim, slow, true);
  qvtest::Tolvd::TolvResult r;
  {
    const qvtest::ScopedEnv client("QV_LV_TIMEOUT", kClientSeconds);
    r = s.tolv({"action", "ZARN.ManagementServer", "RefreshNodeInfo", std::string("MgmtSvrHostname=") + kSim,
                "OperationFlag=0"});
  }
  // the daemon itself answered: its refresh had ended, granting nothing,
  // before the client's deadline
  EXPECT_TRUE(has(text(r), "2652-018")) << text(r);
  EXPECT_TRUE(has(text(r), "2652-046")) << text(r);
  // the restarted server stores the node late, when nobody waits any more
  ASSERT_TRUE(qvtest::waitUntil([&] { return serverNodes(s) > 0; }, std::chrono::seconds(30))) << s.simLog(0);
  SCOPED_TRACE(s.trace());
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_FALSE(aclGrants(s.aclFile(), "mgmt-extra.example")) << s.aclFile();
  EXPECT_FALSE(has(s.tolvAcls(), "mgmt-extra.example")) << s.tolvAcls();
  EXPECT_TRUE(aclGrants(s.aclFile(), kSim)) << s.aclFile();
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

TEST(DefineDeadline, RefreshWhoseGrantsEndPastTheDeadlineRecordsNothingNew) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, server());
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  // the server answers at once, naming one more host; the grants end late
  s.replaceSim(0, kSim, server({kSim, "mgmt-extra.example"}), true);
  HeldListener listener(s);
  qvtest::Tolvd::TolvResult r;
  {
    const qvtest::ScopedEnv client("QV_LV_TIMEOUT", kHeldClientSeconds);
    r = s.tolv({"action", "ZARN.ManagementServer", "RefreshNodeInfo", std::string("MgmtSvrHostname=") + kSim,
                "OperationFlag=0"});
  }
  listener.release();
  EXPECT_TRUE(has(text(r), "did not answer in time")) << text(r);
  ASSERT_TRUE(ended(s));
  SCOPED_TRACE(s.trace());
  EXPECT_TRUE(has(s.trace(), "passed its deadline before its grants were recorded"));
  EXPECT_EQ(s.rows().size(), 1u);
  EXPECT_FALSE(aclGrants(s.aclFile(), "mgmt-extra.example")) << s.aclFile();
  EXPECT_FALSE(has(s.tolvAcls(), "mgmt-extra.example")) << s.tolvAcls();
  EXPECT_TRUE(aclGrants(s.aclFile(), kSim)) << s.aclFile();
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

TEST(DefineDeadline, NewLocalHostnamePastTheDeadlineRecordsNothingNew) {
  qvtest::NodeStack s(recordingNode());
  s.startSim(kSim, server());
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  // the change registers the node again; the server now names one more
  // host, and the grants end late
  s.replaceSim(0, kSim, server({kSim, "mgmt-extra.example"}), true);
  HeldListener listener(s);
  qvtest::Tolvd::TolvResult r;
  {
    const qvtest::ScopedEnv client("QV_LV_TIMEOUT", kHeldClientSeconds);
    r = s.tolv({"set", "ZARN.ManagementServer", "-s", std::string("Hostname==\"") + kSim + "\"",
                "LocalHostname=node-new.example"});
  }
  listener.release();
  EXPECT_NE(r.exit_code, 0);
  ASSERT_TRUE(ended(s));
  SCOPED_TRACE(s.trace());
  EXPECT_TRUE(has(s.trace(), "passed its deadline before its grants were recorded"));
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_NE(s.rows()[0].value("LocalHostname", ""), "node-new.example");
  EXPECT_FALSE(aclGrants(s.aclFile(), "mgmt-extra.example")) << s.aclFile();
  EXPECT_FALSE(has(s.tolvAcls(), "mgmt-extra.example")) << s.tolvAcls();
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

TEST(DefineDeadline, RequestWhoseOutcomeIsUnknownIsAskedAgain) {
  qvtest::NodeStack s(recordingNode());
  nlohmann::json cfg = server();
  // the server's tolvd times its manager out after 1 s, but the manager
  // stores the node after 2.5 s all the same; only the first call is slow
  cfg["faults"] = {{"RequestNodeManagement", {{"delay_ms", 2500}, {"delay_count", 1}}}};
  {
    const qvtest::ScopedEnv serverTolvd("QV_TOLVD_RM_TIMEOUT", "1");
    s.startSim(kSim, cfg);
  }
  const auto r = s.define(kSim);
  EXPECT_EQ(r.exit_code, 0) << text(r) << s.trace();
  EXPECT_TRUE(has(s.trace(), "is unknown; asking again")) << s.trace();
  // both sides list each other, once
  EXPECT_EQ(s.rows().size(), 1u);
  ASSERT_TRUE(qvtest::waitUntil([&] { return serverNodes(s) == 1; }));
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

}  // namespace
