// The daemon killed with SIGKILL at seeded random moments during defines and
// undefines against mgmt-sim, then restarted: after each restart every row
// is whole, every row has all of its grants, no ACL file stanza, Tolv ACL,
// trusted-host key or listener entry is left for a server without a row,
// every row has its resource object, the journal is empty, and the daemon
// serves again. The listener script dwells after it records each run, so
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

#include "define_stack.h"

namespace {

const char* kSim = "127.0.0.2";
constexpr int kKills = 100;

nlohmann::json simConfig() {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", {kSim}},
          {"connectivity_names", {kSim}}};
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
size_t tableEntries(const DefineStack& s, size_t n) {
  size_t got = 0;
  for (int i = 0; i < 100; ++i) {
    const nlohmann::json t = s.table();
    got = t.is_object() && t.contains("entries") ? t["entries"].size() : 0;
    if (got == n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

// The node as a restart must leave it: a row (if any) whole with every
// grant, or no row and no grant at all.
void expectConsistent(const DefineStack& s) {
  const nlohmann::json rows = s.rows();
  ASSERT_LE(rows.size(), 1u) << rows.dump();
  const bool defined = rows.size() == 1;
  if (defined) {
    const nlohmann::json& r = rows[0];
    // every column the define writes is there, with its value
    EXPECT_TRUE(r.contains("ResourceHandle")) << r.dump();
    EXPECT_EQ(r.value("Hostname", ""), kSim) << r.dump();
    EXPECT_EQ(r.value("Name", ""), kSim) << r.dump();
    EXPECT_EQ(r.value("ManagerType", ""), "VESK") << r.dump();
    EXPECT_EQ(r.value("LocalHostname", ""), "127.0.0.1") << r.dump();
    EXPECT_EQ(r["MgmtSvrNodeID"], 0xb1) << r.dump();
    EXPECT_EQ(r["ConnectivityNames"], nlohmann::json::array({"127.0.0.1"})) << r.dump();
    EXPECT_EQ(r["NodeIDs"], nlohmann::json::array({0xa1})) << r.dump();
    EXPECT_EQ(r["HAState"], 1) << r.dump();
  }
  EXPECT_EQ(has(s.aclFile(), kSim), defined) << s.aclFile();
  EXPECT_EQ(has(s.tolvAcls(), kSim), defined) << s.tolvAcls();
  const auto keys = s.keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kSim), defined ? 1 : 0);
  const std::string op = lastListenerOp(s.listenerRuns(), kSim);
  if (defined) {
    EXPECT_EQ(op, "add") << s.listenerRuns();
  } else {
    EXPECT_NE(op, "add") << s.listenerRuns();
  }
  // the table is built from the resource objects of the rows
  EXPECT_EQ(tableEntries(s, rows.size()), rows.size());
  struct stat st;
  EXPECT_NE(stat((s.root() + "/var/qv/ZARN.VESKAgentRM/grants.journal").c_str(), &st), 0)
      << "start-up left journal entries";
}

// What the last start-up repaired, from the daemon's trace: "" for nothing.
std::string repairs(const DefineStack& s) {
  std::ifstream in(s.root() + "/var/qv/log/ZARN.VESKAgentRM/trace");
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (has(line, "_initObj called")) last.clear();
    if (has(line, "start-up: withdrawing")) last = "withdrew a define's grants";
    if (has(line, "start-up: finishing the undefine")) last = "finished an undefine";
    if (has(line, "start-up: the define of") && last.empty()) last = "dropped a finished define";
  }
  return last;
}

unsigned seedOf() {
  const char* s = std::getenv("QV_CRASH_SEED");
  return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 13u;
}

TEST(DefineCrash, KillsDuringDefinesAndUndefinesLeaveNoGrantWithoutARow) {
  DefineStack s;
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
  s.startSim(kSim, simConfig());

  // the span of one define and one undefine, to place kills over all of it
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  ASSERT_EQ(s.define(kSim).exit_code, 0);
  const auto defineSpan = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  t0 = Clock::now();
  ASSERT_EQ(s.undefine(kSim).exit_code, 0);
  const auto undefineSpan = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  const unsigned seed = seedOf();
  std::mt19937 rng(seed);
  SCOPED_TRACE("QV_CRASH_SEED=" + std::to_string(seed));
  std::map<std::string, int> repairedRestarts;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const bool defined = !s.rows().empty();
    const auto span = defined ? undefineSpan : defineSpan;
    // from the request's start to a little past its usual end
    std::uniform_int_distribution<long long> pick(0, span.count() * 6 / 5);
    const std::chrono::microseconds delay(pick(rng));
    auto op = std::async(std::launch::async, [&] { return defined ? s.undefine(kSim) : s.define(kSim); });
    std::this_thread::sleep_for(delay);
    s.killDaemon();
    op.wait();
    s.startDaemon();  // throws when the restarted daemon does not serve
    const std::string repaired = repairs(s);
    if (!repaired.empty()) ++repairedRestarts[repaired];
    expectConsistent(s);
    if (::testing::Test::HasFailure()) break;
  }
  // how often the kills landed inside a grant or a withdrawal
  for (const auto& [what, n] : repairedRestarts) std::printf("restarts that %s: %d\n", what.c_str(), n);
  // and it still does the whole job
  if (s.rows().empty()) {
    ASSERT_EQ(s.define(kSim).exit_code, 0);
  }
  EXPECT_EQ(s.undefine(kSim).exit_code, 0);
  expectConsistent(s);
}

}  // namespace
