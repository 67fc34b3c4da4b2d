// The daemon under slow work: eight "DoPrepdomnode" actions whose command
// hangs and five defines of servers that hold their answers, all at once.
// Every one of them gets a worker (four defines run, the fifth is refused
// at once by the define budget), and `tolv list` is still answered with
// the defined server's row while they are all pending, and a refresh of
// that server is served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv_node_stack.h"
#include "qv_test_support.h"

namespace {

constexpr int kActions = 8;
constexpr int kSlowServers = 5;

std::string firstMessage(const qvtest::Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return "";
  return r.json["errors"][0].value("message", "");
}

nlohmann::json simConfig(const std::string& address) {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", {address}},
          {"connectivity_names", {address}}};
}

// The command records its pid, then sleeps for longer than the test runs.
std::string installHangingPrepdomnode(const std::string& root) {
  const std::string dir = root + "/usr/bin";
  system(("mkdir -p '" + dir + "'").c_str());
  const std::string pids = root + "/prep.pids";
  std::ofstream(dir + "/prepdomnode") << "#!/bin/sh\necho $$ >> '" << pids << "'\nexec sleep 40\n";
  chmod((dir + "/prepdomnode").c_str(), 0755);
  return pids;
}

std::vector<pid_t> pidsIn(const std::string& path) {
  std::vector<pid_t> out;
  std::ifstream in(path);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

}  // namespace

TEST(SlowWork, ListIsAnsweredWhileSlowActionsAndDefinesArePending) {
  qvtest::NodeStack s;
  s.startSim("127.0.0.2", simConfig("127.0.0.2"));
  auto defined = s.define("127.0.0.2");
  ASSERT_EQ(defined.exit_code, 0) << defined.out << defined.err;
  std::vector<std::string> slow;
  for (int i = 0; i < kSlowServers; ++i) {
    slow.push_back("127.0.0." + std::to_string(3 + i));
    nlohmann::json cfg = simConfig(slow.back());
    cfg["faults"] = {{"getSupportedProtocols", {{"delay_ms", 600000}}}};
    s.startSim(slow.back(), cfg);
  }
  const std::string pids = installHangingPrepdomnode(s.root());

  std::vector<std::future<qvtest::Tolvd::TolvResult>> actions, defines;
  for (int i = 0; i < kActions; ++i)
    actions.push_back(std::async(std::launch::async, [&s, i] {
      return s.tolv(
          {"action", "ZARN.ManagementServer", "DoPrepdomnode", "NodeName=node" + std::to_string(i)});
    }));
  for (const auto& h : slow)
    defines.push_back(std::async(std::launch::async, [&s, h] { return s.define(h); }));

  // Every action's command runs, and one define is refused by the budget
  // while the other four hold it. With every request on five threads, the
  // first five long requests took them all and the rest waited.
  int refused = -1;
  const bool allPending = qvtest::waitUntil(
      [&] {
        for (size_t i = 0; i < defines.size() && refused < 0; ++i)
          if (defines[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) refused = int(i);
        return refused >= 0 && pidsIn(pids).size() == kActions;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  EXPECT_TRUE(allPending) << pidsIn(pids).size() << " commands running, refused define " << refused;
  if (refused >= 0) {
    auto r = defines[refused].get();
    EXPECT_EQ(firstMessage(r),
              "2652-011 Node setup already in progress - cannot perform action at this time. Try again "
              "later.\n")
        << r.out << r.err;
  }

  // The listing waits at most 20 s for its answer, where queued behind the
  // slow work it would wait for minutes.
  qvtest::Env env = s.node().env();
  env["QV_LV_TIMEOUT"] = "20";
  auto listed =
      qvtest::run({qvtest::binPath("tolv"), "--json", "list", "ZARN.ManagementServer", "Hostname"}, env, 40);
  EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  auto rows = nlohmann::json::parse(listed.out, nullptr, false);
  EXPECT_TRUE(rows.is_array() && rows.size() == 1 && rows[0].value("Hostname", "") == "127.0.0.2")
      << listed.out;
  // the defined server is still served: its refresh gets a worker of its own
  auto other = qvtest::run({qvtest::binPath("tolv"), "--json", "action", "ZARN.ManagementServer",
                            "RefreshNodeInfo", "MgmtSvrHostname=127.0.0.2", "OperationFlag=0"},
                           env, 40);
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;

  // End the slow work: the commands are killed (again, should a queued one
  // start late), the held servers stop; every pending call then answers.
  auto allDone = [&] {
    for (auto* set : {&actions, &defines})
      for (auto& f : *set)
        if (f.valid() && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    return true;
  };
  s.stopSims();
  qvtest::waitUntil(
      [&] {
        for (pid_t p : pidsIn(pids)) kill(p, SIGKILL);
        return allDone();
      },
      std::chrono::seconds(120), std::chrono::milliseconds(100));
  for (auto* set : {&actions, &defines})
    for (auto& f : *set)
      if (f.valid()) f.get();
}
