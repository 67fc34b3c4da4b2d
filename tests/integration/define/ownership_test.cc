// Access that belongs to its row, end to end: each scenario defines,
// refreshes and undefines management servers (mgmt-sim on loopback) whose
// answers change between the steps, and ends with the ownership invariant
// over the whole node state: every ACL file entry, Tolv ACL entry and
// trusted key is held by a remaining row, and every row holds its grants.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qv_grant_invariant.h"
#include "qv_node_stack.h"
#include "qv_wait.h"

namespace {

// The start order of the servers in a scenario is also their index: where G is started first it is
// sim 0 and H is sim 1, the numbers that key_from, replaceSim and simRoot take.
const char* kG = "127.0.0.2";
const char* kH = "127.0.0.3";

// Builds one server's configuration. An empty primary list becomes just the host, so a scenario
// that passes its own list must name the host itself, as {kH, kG} does. The connectivity list
// holds the host alone whatever primary says; a scenario that wants more overwrites that field
// afterwards.
nlohmann::json server(const char* host, const char* nodeId, std::vector<std::string> primary = {}) {
  if (primary.empty()) primary = {host};
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", nodeId},
          {"primary_names", primary},
          {"connectivity_names", {host}}};
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
// Counts occurrences that do not overlap, because the search resumes behind each match: "aa" is
// found once in "aaa". The piece must not be empty, or the position would never move on.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(piece, p)) != std::string::npos; p += piece.size()) ++n;
  return n;
}
// How often mgmt-sim's trace says it held an answer to `action` back.
size_t held(const qvtest::NodeStack& s, const std::string& action) {
  // Reads the trace of sim 0 only, so a scenario that waits on a held answer has to start the
  // delayed server first.
  return count(qvtest::readFile(s.simRoot(0) + "/var/qv/log/mgmt-sim/trace"), action + ": waiting");
}

// Hands back the text of both streams and drops the exit code: a refresh may rightly fail when its
// row is removed meanwhile, so the caller decides what the text must show.
std::string refresh(const qvtest::NodeStack& s, const char* host) {
  auto r = s.tolv({"action", "ZARN.ManagementServer", "RefreshNodeInfo",
                   std::string("MgmtSvrHostname=") + host, "OperationFlag=0"});
  return r.out + r.err;
}

// An empty report means the invariant holds; otherwise the report itself is the failure message.
// The check is not fatal, so a scenario goes on after it, and the trace text tells which of
// several checks failed.
void expectHolds(const qvtest::NodeStack& s, const char* when) {
  SCOPED_TRACE(when);
  EXPECT_EQ(qvtest::grantOwnershipReport(s.node()), "");
}

// The steps return void because the ASSERT macros need that. A failed ASSERT leaves only the
// steps, not the test around them.
struct Scenario {
  const char* name;
  std::function<void(qvtest::NodeStack&)> run;  // the steps; the invariant is checked after it
};

const Scenario kScenarios[] = {
    {.name = "two servers sharing names and a key",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           // H also claims G's name, which is allowed here because key_from = 0 gives H the key of
           // sim 0: the shared name still stands for one key.
           s.startSim(kH, server(kH, "0xb2", {kH, kG}), {.key_from = 0});
           ASSERT_EQ(s.define(kG).exit_code, 0);
           auto d = s.define(kH);
           ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
           expectHolds(s, "both defined");
           ASSERT_EQ(s.undefine(kH).exit_code, 0);
           // G keeps its names, key and node ID entries
           ASSERT_EQ(s.rows().size(), 1u);
         }},
    {.name = "a name of another server under a different key",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           // Without key_from H has a key of its own, so G's name would have to stand for two keys
           // at once. The define must be refused as a whole.
           s.startSim(kH, server(kH, "0xb2", {kH, kG}));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           auto d = s.define(kH);
           EXPECT_NE(d.exit_code, 0);
           // the message names the name and both servers
           EXPECT_TRUE(has(d.out + d.err, "2652-043")) << d.out << d.err;
           EXPECT_TRUE(has(d.out + d.err, std::string("\\\"") + kH + "\\\"")) << d.out << d.err;
           EXPECT_EQ(s.rows().size(), 1u);
           EXPECT_FALSE(has(s.aclFile(), kH)) << s.aclFile();
         }},
    {.name = "a failed define beside a defined one",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           // The shared key matters: with a different one the define would already be refused over
           // G's name and never get as far as storing the key.
           s.startSim(kH, server(kH, "0xb2", {kH, kG}), {.key_from = 0});
           ASSERT_EQ(s.define(kG).exit_code, 0);
           // the trusted-host list cannot be written: H's key store fails
           // after its access was granted, and H's define is rolled back
           const std::string db = s.root() + "/var/qv/IW/sec/thl.db";
           ASSERT_EQ(std::rename(db.c_str(), (db + ".away").c_str()), 0);
           ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
           // Not fatal on purpose: the list file has to be put back below even if this define
           // wrongly succeeds.
           EXPECT_NE(s.define(kH).exit_code, 0);
           // The folder must go before the rename, since a file cannot be renamed over a folder.
           // The removal also fails if anything was left inside it.
           ASSERT_EQ(rmdir(db.c_str()), 0);
           ASSERT_EQ(std::rename((db + ".away").c_str(), db.c_str()), 0);
           EXPECT_EQ(s.rows().size(), 1u);
         }},
    {.name = "a node ID changed at refresh",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           s.replaceSim(0, kG, server(kG, "0xb2"), true);
           refresh(s, kG);
           const nlohmann::json rows = s.rows();
           ASSERT_EQ(rows.size(), 1u);
           EXPECT_EQ(rows[0]["MgmtSvrNodeID"], 0xb2);
           // The old ID is searched in its form of 16 hex digits. The short "0xb1" is no part of
           // that text, so looking for it would prove nothing.
           EXPECT_FALSE(has(s.aclFile(), "0x00000000000000b1")) << s.aclFile();
           expectHolds(s, "refreshed");
           // This undefine has to withdraw what the refresh granted for 0xb2, not what the define
           // granted for 0xb1.
           ASSERT_EQ(s.undefine(kG).exit_code, 0);
         }},
    {.name = "a re-key that drops a name",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1", {kG, "sim-g.example"}));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           s.replaceSim(0, kG, server(kG, "0xb1"), false);
           refresh(s, kG);
           EXPECT_FALSE(has(s.aclFile(), "sim-g.example")) << s.aclFile();
           const auto keys = s.keys();
           EXPECT_EQ(std::count(keys.begin(), keys.end(), "sim-g.example"), 0);
           expectHolds(s, "refreshed");
           ASSERT_EQ(s.undefine(kG).exit_code, 0);
         }},
    {.name = "MgmtSvrHostNamesList",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           // The list repeats the host's own name and adds two names where no server is started;
           // the define must succeed all the same and grant them access.
           auto d = s.define(kG, {"MgmtSvrHostNamesList={127.0.0.2,127.0.0.9,sim-list.example}"});
           ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
           EXPECT_TRUE(has(s.aclFile(), "127.0.0.9")) << s.aclFile();
           expectHolds(s, "defined");
           ASSERT_EQ(s.undefine(kG).exit_code, 0);
         }},
    {.name = "more names than a grant record holds",
     .run =
         [](qvtest::NodeStack& s) {
           std::vector<std::string> many = {kG};
           // Together with the host this makes 601 primary names. The define must fail before a
           // row exists, and the final check then finds any grant left from a part of the list.
           for (int i = 0; i < 600; ++i) many.push_back("n" + std::to_string(i) + ".example");
           s.startSim(kG, server(kG, "0xb1", many));
           auto d = s.define(kG);
           EXPECT_NE(d.exit_code, 0);
           EXPECT_TRUE(has(d.out + d.err, "2652-025")) << d.out << d.err;
           EXPECT_TRUE(s.rows().empty());
         }},
    {.name = "an old-protocol answer at undefine",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           s.startSim(kH, server(kH, "0xb2"));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           ASSERT_EQ(s.define(kH).exit_code, 0);
           nlohmann::json old = server(kG, "0xb1");
           // The define ran with mask 31, so the undefine meets a server that offers less than the
           // one that was registered with. H goes further and has its protocol query switched off.
           old["protocol_mask"] = 1;
           s.replaceSim(0, kG, old, true);
           nlohmann::json none = server(kH, "0xb2");
           none["get_supported_protocols"] = false;
           s.replaceSim(1, kH, none, true);
           for (const char* h : {kG, kH}) {
             auto u = s.undefine(h);
             EXPECT_EQ(u.exit_code, 0) << h << u.out << u.err;
           }
           EXPECT_TRUE(s.rows().empty());
         }},
    {.name = "an extra node-ID pair",
     .run =
         [](qvtest::NodeStack& s) {
           nlohmann::json cfg = server(kG, "0xb1");
           cfg["faults"] = {{"RequestNodeManagement", {{"extra_node_id", "0x00000000000000c9"}}}};
           s.startSim(kG, cfg);
           ASSERT_EQ(s.define(kG).exit_code, 0);
           const nlohmann::json rows = s.rows();
           ASSERT_EQ(rows.size(), 1u);
           // The row must keep 0xb1 although the answer also carries 0xc9. An entry granted for
           // 0xc9 would have no row to hold it, which the check below reports.
           EXPECT_EQ(rows[0]["MgmtSvrNodeID"], 0xb1);
           expectHolds(s, "defined");
           ASSERT_EQ(s.undefine(kG).exit_code, 0);
         }},
    {.name = "a row written before grant records",
     .run =
         [](qvtest::NodeStack& s) {
           nlohmann::json cfg = server(kG, "0xb1");
           // a connectivity name that the row does not list: its key goes
           // with the key the host name holds
           cfg["connectivity_names"] = {kG, "sim-conn.example"};
           s.startSim(kG, cfg);
           ASSERT_EQ(s.define(kG).exit_code, 0);
           // The daemon is down while the records are dropped, so the undefine is served by a new
           // daemon that starts without them.
           s.killDaemon();
           qvtest::forgetGrantRecords(s.root());
           s.startDaemon();
           ASSERT_EQ(s.undefine(kG).exit_code, 0);
           const auto keys = s.keys();
           EXPECT_EQ(std::count(keys.begin(), keys.end(), "sim-conn.example"), 0);
           EXPECT_FALSE(has(s.aclFile(), "sim-conn.example")) << "its access goes with its key";
           EXPECT_FALSE(has(s.tolvAcls(), "sim-conn.example")) << s.tolvAcls();
         }},
    {.name = "an undefine during a refresh's registration",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           // the refresh's registration answers late: the undefine ends first
           nlohmann::json slow = server(kG, "0xb1");
           slow["faults"] = {{"RequestNodeManagement", {{"delay_ms", 1500}}}};
           s.replaceSim(0, kG, slow, true);
           // the refresh found its row before it asked the server: the
           // undefine comes while the server holds the answer back
           const size_t heldBefore = held(s, "RequestNodeManagement");
           auto r = std::async(std::launch::async, [&s] { return refresh(s, kG); });
           // Compares with the count taken before the refresh, so that only an answer held since
           // then lets the undefine start.
           ASSERT_TRUE(qvtest::waitUntil([&] { return held(s, "RequestNodeManagement") > heldBefore; }))
               << s.simLog(0);
           auto u = s.undefine(kG);
           EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
           // The refresh must have ended before the listener runs are read, or an entry it adds
           // late would be missed.
           const std::string refreshed = r.get();
           const std::string runs = s.listenerRuns();
           size_t adds = 0;
           for (size_t p = 0; (p = runs.find("[--operation=add]", p)) != std::string::npos; ++p) ++adds;
           // a refresh that found its row gone granted nothing (one that the
           // undefine waited for may have granted, and was withdrawn)
           if (has(refreshed, "\"errors\"")) {
             // The one add is the define's own, for the server's single name; a second would come
             // from the refresh.
             EXPECT_EQ(adds, 1u) << refreshed << runs;
           }
         }},
    {.name = "a refresh that waited for an undefine",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           ASSERT_EQ(s.define(kG).exit_code, 0);
           // the undefine's protocol query answers late; the refresh that
           // comes meanwhile waits for the resource, then finds it gone
           nlohmann::json slow = server(kG, "0xb1");
           // Only the first query is delayed, which is the undefine's, so later queries are not
           // held back.
           slow["faults"] = {{"getSupportedProtocols", {{"delay_ms", 1500}, {"delay_count", 1}}}};
           s.replaceSim(0, kG, slow, true);
           auto u = std::async(std::launch::async, [&s] { return s.undefine(kG); });
           // No count from before is needed here: the define ran against the server without the
           // fault.
           ASSERT_TRUE(qvtest::waitUntil([&] { return held(s, "getSupportedProtocols") > 0; }))
               << s.simLog(0);
           const std::string refreshed = refresh(s, kG);
           EXPECT_EQ(u.get().exit_code, 0);
           EXPECT_TRUE(has(refreshed, "\"errors\"")) << refreshed;
           EXPECT_TRUE(s.rows().empty()) << s.rows();
         }},
    {.name = "refresh racing undefine",
     .run =
         [](qvtest::NodeStack& s) {
           s.startSim(kG, server(kG, "0xb1"));
           // Each round needs the row of the round before to be gone, since a define of a server
           // that has one is refused.
           for (int round = 0; round < 5; ++round) {
             SCOPED_TRACE("round " + std::to_string(round));
             ASSERT_EQ(s.define(kG).exit_code, 0);
             // The result of the refresh is not looked at, because either side may win; only the
             // undefine has to succeed.
             auto r = std::async(std::launch::async, [&s] { return refresh(s, kG); });
             auto u = s.undefine(kG);
             // Without this wait the refresh could still be granting while the invariant is read.
             r.wait();
             EXPECT_EQ(u.exit_code, 0) << u.out << u.err << "daemon:\n"
                                       << qvtest::readFile(s.root() + "/daemon.log");
             expectHolds(s, "after the race");
             // Stops at the first bad round, also after failures that are not fatal, so that later
             // rounds do not bury its state and messages.
             if (::testing::Test::HasFailure()) break;
           }
         }},
};

// GoogleTest finds this by the type's namespace and shows the scenario's name in its output;
// otherwise it would print the bytes of the struct.
void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

class Ownership : public ::testing::TestWithParam<Scenario> {};

// Each scenario gets a node of its own, so the same addresses can be used again. The last check
// runs even when a fatal assertion ended the steps early, and may then add a second failure.
TEST_P(Ownership, EndsWithEveryGrantHeldByARowAndEveryRowHoldingItsGrants) {
  qvtest::NodeOptions o;
  o.record_listener = true;  // the invariant reads the listener runs
  qvtest::NodeStack s(o);
  GetParam().run(s);
  expectHolds(s, "at the end");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Ownership, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite: "a re-key that drops a name" becomes
                           // "a_re_key_that_drops_a_name". Two scenario names that differ only in
                           // punctuation would collide.
                           for (const char* c = i.param.name; *c; ++c)
                             n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

}  // namespace
