// The daemon killed with SIGKILL at seeded random moments during defines and
// undefines against mgmt-sim, then restarted: after each restart every row
// is whole, the ownership invariant holds (every row has all of its grants,
// no ACL file stanza, Tolv ACL, trusted-host key or listener entry is left
// that no row holds), every row has its resource object, the journal is empty, and the daemon
// serves again; and a start mends a define's ACL file grant that a power
// loss undid. The listener script dwells after it records each run, so
// that many kills land between the first grant and the row commit (or in the
// middle of an undefine's withdrawal).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_grant_invariant.h"
#include "qv_node_stack.h"

namespace {

// The node as the define tests see it: its listener script records each run.
qvtest::NodeOptions recordingNode() {
  qvtest::NodeOptions o;
  o.record_listener = true;
  return o;
}

constexpr int kKills = 100;

// Two servers, one defined or undefined at a time (the other's row, when it
// has one, stands meanwhile), so that a repair of one must leave the other
// alone. One request at a time, so that each kill lands in a known request.
struct Server {
  const char* host;
  unsigned nodeId;
};
const Server kServers[] = {{"127.0.0.2", 0xb1}, {"127.0.0.3", 0xb2}};

nlohmann::json simConfig(const Server& sv) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%016x", sv.nodeId);
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", id},
          {"primary_names", {sv.host}},
          {"connectivity_names", {sv.host}}};
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// "add", "delete" or "" for none: the last listener run that named host.
std::string lastListenerOp(const std::string& runs, const std::string& host) {
  std::string last;
  std::stringstream in(runs);
  for (std::string line; std::getline(in, line);) {
    if (!has(line, "[" + host + "]")) continue;
    if (has(line, "[--operation=add]")) last = "add";
    if (has(line, "[--operation=delete]")) last = "delete";
  }
  return last;
}

// Waits (at most 10 s) until the published table has n entries; the table
// is published at start-up, so this normally returns at once.
size_t tableEntries(const qvtest::NodeStack& s, size_t n) {
  size_t got = 0;
  qvtest::waitUntil(
      [&] {
        const nlohmann::json t = s.table();
        got = t.is_object() && t.contains("entries") ? t["entries"].size() : 0;
        return got == n;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  return got;
}

// The node as a restart must leave it towards each server: a row whole
// with every grant, or no row and no grant at all.
void expectConsistent(const qvtest::NodeStack& s) {
  const nlohmann::json rows = s.rows();
  ASSERT_LE(rows.size(), 2u) << rows.dump();
  const std::string acl = s.aclFile(), tolvAcls = s.tolvAcls(), runs = s.listenerRuns();
  const auto keys = s.keys();
  for (const Server& sv : kServers) {
    SCOPED_TRACE(sv.host);
    const nlohmann::json* row = nullptr;
    for (const auto& r : rows)
      if (r.value("Hostname", "") == sv.host) row = &r;
    const bool defined = row != nullptr;
    if (defined) {
      const nlohmann::json& r = *row;
      // every column the define writes is there, with its value
      EXPECT_TRUE(r.contains("ResourceHandle")) << r.dump();
      EXPECT_EQ(r.value("Name", ""), sv.host) << r.dump();
      EXPECT_EQ(r.value("ManagerType", ""), "VESK") << r.dump();
      EXPECT_EQ(r.value("LocalHostname", ""), "127.0.0.1") << r.dump();
      EXPECT_EQ(r["MgmtSvrNodeID"], sv.nodeId) << r.dump();
      EXPECT_EQ(r["ConnectivityNames"], nlohmann::json::array({"127.0.0.1"})) << r.dump();
      EXPECT_EQ(r["NodeIDs"], nlohmann::json::array({0xa1})) << r.dump();
      EXPECT_EQ(r["HAState"], 1) << r.dump();
      EXPECT_EQ(r["Variety"], 1) << r.dump();
    }
    EXPECT_EQ(has(acl, sv.host), defined) << acl;
    EXPECT_EQ(has(tolvAcls, sv.host), defined) << tolvAcls;
    EXPECT_EQ(std::count(keys.begin(), keys.end(), sv.host), defined ? 1 : 0);
    const std::string op = lastListenerOp(runs, sv.host);
    if (defined) {
      EXPECT_EQ(op, "add") << runs;
    } else {
      EXPECT_NE(op, "add") << runs;
    }
  }
  // every grant on the node is held by a row, every row holds its grants
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
  // the table is built from the resource objects of the rows
  EXPECT_EQ(tableEntries(s, rows.size()), rows.size());
  // an empty journal is an empty file (or none yet)
  struct stat st;
  const bool none = stat((s.root() + "/var/qv/ZARN.VESKAgentRM/grants.journal").c_str(), &st) != 0;
  EXPECT_TRUE(none || st.st_size == 0) << "start-up left journal entries";
}

// What the last start-up repaired, from the daemon's trace, added to counts.
void countRepairs(const qvtest::NodeStack& s, std::map<std::string, int>& counts) {
  std::ifstream in(s.root() + "/var/qv/log/ZARN.VESKAgentRM/trace");
  std::map<std::string, int> last;
  for (std::string line; std::getline(in, line);) {
    if (has(line, "_initObj called")) last.clear();
    if (has(line, "start-up: withdrawing")) ++last["withdrew a define's grants"];
    if (has(line, "start-up: finishing the undefine")) ++last["finished an undefine"];
    if (has(line, "start-up: the define of")) ++last["dropped a finished define"];
  }
  for (const auto& [what, n] : last) counts[what] += n;
}

unsigned seedOf() {
  const char* s = std::getenv("QV_CRASH_SEED");
  return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 13u;
}

TEST(DefineCrash, KillsDuringDefinesAndUndefinesLeaveNoGrantWithoutARow) {
  qvtest::NodeStack s(recordingNode());
  // records each run first, then dwells: the grant phase lasts long enough
  // for kills to land inside it
  const std::string script = s.root() + "/opt/vesk/veskbin/setacls";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\necho >> "
        "\"$QV_ROOT/ran\"\nsleep 0.03\n",
        f);
    std::fclose(f);
    chmod(script.c_str(), 0755);
  }
  for (const Server& sv : kServers) s.startSim(sv.host, simConfig(sv));

  // the span of one define and one undefine, to place kills over all of it
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  ASSERT_EQ(s.define(kServers[0].host).exit_code, 0);
  const auto defineSpan = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  t0 = Clock::now();
  ASSERT_EQ(s.undefine(kServers[0].host).exit_code, 0);
  const auto undefineSpan = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  const unsigned seed = seedOf();
  std::mt19937 rng(seed);
  SCOPED_TRACE("QV_CRASH_SEED=" + std::to_string(seed));
  std::map<std::string, int> repaired;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const nlohmann::json rows = s.rows();
    const std::string host = kServers[std::uniform_int_distribution<int>(0, 1)(rng)].host;
    const bool defined = std::any_of(
        rows.begin(), rows.end(), [&](const nlohmann::json& r) { return r.value("Hostname", "") == host; });
    const auto span = defined ? undefineSpan : defineSpan;
    auto op = std::async(std::launch::async,
                         [&s, host, defined] { return defined ? s.undefine(host) : s.define(host); });
    // from the requests' start to a little past their usual end
    std::uniform_int_distribution<long long> pick(0, span.count() * 6 / 5);
    std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
    s.killDaemon();
    op.wait();
    s.startDaemon();  // throws when the restarted daemon does not serve
    countRepairs(s, repaired);
    expectConsistent(s);
    if (::testing::Test::HasFailure()) {
      std::ifstream in(s.root() + "/var/qv/log/ZARN.VESKAgentRM/trace");
      std::stringstream all;
      all << in.rdbuf();
      const std::string t = all.str();
      size_t from = t.rfind("_initObj called");
      from = t.rfind("_initObj called", from == std::string::npos || from == 0 ? 0 : from - 1);
      ADD_FAILURE() << "rows " << s.rows().dump() << "\nacl file " << s.aclFile() << "\nkeys "
                    << nlohmann::json(s.keys()).dump() << "\nruns " << s.listenerRuns()
                    << "\ntrace of the last two start-ups:\n"
                    << t.substr(from == std::string::npos ? 0 : from);
      break;
    }
  }
  // how often the kills landed inside a grant or a withdrawal
  for (const auto& [what, n] : repaired) std::printf("start-ups that %s: %d\n", what.c_str(), n);
  // and it still does the whole job
  for (const Server& sv : kServers) {
    s.undefine(sv.host);
    ASSERT_EQ(s.define(sv.host).exit_code, 0);
  }
  expectConsistent(s);
  for (const Server& sv : kServers) EXPECT_EQ(s.undefine(sv.host).exit_code, 0);
  expectConsistent(s);
}

// A power loss may undo a define's ACL file rename (its folder is not
// synced) after the row was committed: the next start grants what the rows
// record again, and a start with nothing missing leaves the file alone.
TEST(DefineCrash, StartUpGrantsTheRowsRecordedAccessAgain) {
  qvtest::NodeStack s(recordingNode());
  for (const Server& sv : kServers) s.startSim(sv.host, simConfig(sv));
  ASSERT_EQ(s.define(kServers[0].host).exit_code, 0);
  const std::string path = s.root() + "/var/qv/cfg/qvtolv.acls";
  const std::string before = s.aclFile();
  ASSERT_EQ(s.define(kServers[1].host).exit_code, 0);
  s.killDaemon();
  // the file as the lost rename left it: without the second server
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
  ASSERT_FALSE(has(s.aclFile(), kServers[1].host));
  s.startDaemon();
  expectConsistent(s);
  struct stat was {
  }, now{};
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  const std::string whole = s.aclFile();
  s.killDaemon();
  s.startDaemon();
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino) << "rewritten with nothing missing";
  EXPECT_EQ(s.aclFile(), whole);
}

}  // namespace
