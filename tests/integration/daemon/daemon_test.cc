// ZARN.VESKAgentRMd against a real tolvd under a temporary QV_ROOT on
// loopback: start, enumeration, stop status, start-up failure, persisted
// rows with the node filter, and reconnection after a tolvd restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ManagementServerDefs.h"
#include "qv_ms_rows.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

using qvtest::Env;
using qvtest::Process;
using qvtest::Tolvd;

namespace {

const char* kClass = "ZARN.ManagementServer";

Tolvd::Options profile(const char* nodeId, const char* cluster) {
  Tolvd::Options o;
  o.profile_json =
      std::string("{\"node_id\": \"") + nodeId + "\", \"cluster\": \"" + cluster + "\", \"classes\": {}}";
  return o;
}

// Lists the class until tolvd answers with a list (the daemon may still be
// registering); gives up after 30 seconds.
nlohmann::json listWhenServed(const Tolvd& t, bool allAttributes = false) {
  Tolvd::TolvResult r;
  std::vector<std::string> args = {"list", kClass};
  if (!allAttributes) args.push_back("ResourceHandle");
  const bool served = qvtest::waitUntil(
      [&] {
        r = t.tolv(args);
        return r.exit_code == 0 && r.json.is_array();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  if (served) return r.json;
  ADD_FAILURE() << "class never served: " << r.out << r.err;
  return nlohmann::json();
}

std::set<std::string> handles(const nlohmann::json& list) {
  std::set<std::string> out;
  for (const auto& o : list) out.insert(o.value("ResourceHandle", std::string()));
  return out;
}

void startDaemon(Process& p, const Tolvd& t) {
  p.start({qvtest::binPath("ZARN.VESKAgentRMd")}, t.env(), t.root() + "/daemon.log");
}

// Writes resource rows into the daemon's registry before it starts.
std::set<std::string> writeRows(const Tolvd& t, const std::vector<uint64_t>& nodes,
                                std::set<std::string>* ofNode, uint64_t node) {
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  std::set<std::string> all;
  qvtest::writeManagementServerTable([&](tessel_rmf::RMTable* table) {
    uint32_t n = 1;
    for (uint64_t nd : nodes) {
      qv_resource_handle h{0x4001, 0x11, 0x22, 0x33, n++};
      qvtest::addManagementServerRow(table, h, "ms" + std::to_string(n) + ".example", "VESK", nd);
      char text[QV_HANDLE_TEXT_SIZE];
      qv_handle_to_text(&h, text);
      all.insert(text);
      if (nd == node) ofNode->insert(text);
    }
  });
  return all;
}

}  // namespace

TEST(Daemon, StartsServesAnEmptyListAndStopsWithStatusZero) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  Process d;
  startDaemon(d, t);
  nlohmann::json list = listWhenServed(t, true);  // tolv --json list ZARN.ManagementServer
  EXPECT_TRUE(list.is_array());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(d.stop(), 0);  // SIGTERM: the status handleSRC returned
}

// The folders the daemon's files go into are made at start, with the modes
// those files need, so that no grant fails (or is answered as done) for a
// missing folder; the plaintext keytab a killed merge left is removed.
TEST(Daemon, StartMakesItsFoldersAndRemovesTheKeytabWorkFile) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  struct Folder {
    const char* path;
    int mode;
  } folders[] = {
      {.path = "/var/qv/lck", .mode = 0755},               // the ACL file's lock
      {.path = "/var/qv/cfg", .mode = 0755},               // the ACL file
      {.path = "/var/qv/ZARN.VESKAgentRM", .mode = 0700},  // the grant journal
      {.path = "/var/log/vesk", .mode = 0755},             // the keytab log
  };
  for (const auto& f : folders) std::system(("rm -rf '" + t.root() + f.path + "'").c_str());
  const std::string work = "/var/qv/IW/sec/krb5/vesk/k5keytabs/keytab.tmp";
  t.tempRoot().writeFile(work, "plaintext keys");
  const mode_t mask = umask(0077);  // the daemon's modes do not follow the file mask
  Process d;
  startDaemon(d, t);
  umask(mask);
  listWhenServed(t);
  for (const auto& f : folders) {
    SCOPED_TRACE(f.path);
    struct stat st;
    ASSERT_EQ(stat((t.root() + f.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(f.mode));
  }
  struct stat st;
  EXPECT_NE(stat((t.root() + work).c_str(), &st), 0) << "the plaintext keytab stays on disk";
  EXPECT_EQ(d.stop(), 0);
}

// SIGHUP (the refresh of the resource controller) and the refresh of tolv
// (refreshConfig through tolvd) run the next polling step now instead of
// after the interval.
TEST(Daemon, RefreshRunsThePollingStepNow) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  t.tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", "# Tolv access control list file\n");
  Process d;
  startDaemon(d, t);
  listWhenServed(t);
  const std::string tracePath = t.tempRoot().file("/var/qv/log/ZARN.VESKAgentRM/trace");
  auto count = [&](const char* what) {
    std::ifstream in(tracePath);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
  };
  struct Case {
    const char* how;
    bool signal;  // SIGHUP, else tolv refresh
  } cases[] = {{.how = "SIGHUP", .signal = true}, {.how = "tolv refresh", .signal = false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // no firmware here: no step is scheduled but the ones a refresh asks for
    const int before = count("_RTASCallBack called");
    if (c.signal) {
      ASSERT_EQ(kill(d.pid(), SIGHUP), 0);
    } else {
      auto r = t.tolv({"refresh"});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    EXPECT_TRUE(qvtest::waitUntil([&] { return count("_RTASCallBack called") > before; },
                                  std::chrono::seconds(20), std::chrono::milliseconds(50)))
        << "no polling step";
  }
  EXPECT_EQ(d.stop(), 0);
}

// tolv describe shows the class actions with the argument and result
// elements of the class definition.
TEST(Daemon, DescribeShowsTheActionArguments) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  Process d;
  startDaemon(d, t);
  listWhenServed(t);
  auto r = t.tolv({"describe", kClass});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto elements = [](const nlohmann::json& list) {
    std::string s;
    for (const auto& e : list) s += e["name"].get<std::string>() + ":" + e["type"].get<std::string>() + " ";
    return s;
  };
  std::map<std::string, std::string> seen;
  for (const auto& a : r.json["actions"])
    seen[a["name"].get<std::string>()] = elements(a["in"]) + "-> " + elements(a["out"]);
  const std::map<std::string, std::string> want = {
      {"RefreshNodeInfo", "MgmtSvrHostname:QV_CHAR_PTR OperationFlag:QV_UINT32 -> Status:QV_CHAR_PTR "},
      {"SetRTASPollingInterval", "Seconds:QV_UINT32 -> PollingInterval:QV_UINT32 "},
      {"AcceptKRB5Key", "KRB5Key:QV_BINARY_PTR -> "},
      {"DoPrepdomnode", "NodeName:QV_CHAR_PTR -> "},
      {"SyncData", "ParameterVersion:QV_UINT32 -> ResponseVersion:QV_UINT32 "},
  };
  EXPECT_EQ(seen, want) << r.out;
  EXPECT_EQ(d.stop(), 0);
}

TEST(Daemon, RegistryThatCannotBeOpenedEndsStartUp) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  // a file where the tree's directory should be
  t.tempRoot().writeFile("/var/qv/IW/registry/local_tree", "not a directory");
  qvtest::RunResult r = qvtest::run({qvtest::binPath("ZARN.VESKAgentRMd")}, t.env(), 60);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, -1);  // ended by itself
  // one line per fact (a control point that cannot be built is 98305, the
  // registry's own SQLite number stays in the trace); no message line when
  // no error is attached
  EXPECT_EQ(
      r.err,
      "Cannot start resource manager ZARN.VESKAgentRM due to exception main: new ManagementServer failed "
      "(code 98305), see trace file\nerror code = 98305\n");
  // and the trace file does hold the reason
  std::ifstream trace(t.tempRoot().file("/var/qv/log/ZARN.VESKAgentRM/trace"));
  std::stringstream records;
  records << trace.rdbuf();
  EXPECT_NE(records.str().find("main: createRCCP failed"), std::string::npos) << records.str();
  // the class was never served
  EXPECT_NE(t.tolv({"list", kClass}).exit_code, 0);
}

// Started where no tolvd serves, the daemon ends and says the failure's
// own code (the one its trace holds), not 0.
TEST(Daemon, StartWithoutTolvdPrintsTheRealErrorCode) {
  qvtest::TempRoot root;
  qvtest::RunResult r = qvtest::run({qvtest::binPath("ZARN.VESKAgentRMd")}, {{"QV_ROOT", root.path()}}, 60);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, -1);  // ended by itself
  EXPECT_NE(r.err.find("error code = 98314\n"), std::string::npos) << r.err;
}

TEST(Daemon, RowsOfThisNodeSurviveRestartsAndOthersStayInvisible) {
  Tolvd t(profile("0x00000000000000a1", "PD1"));
  std::set<std::string> mine;
  std::set<std::string> all = writeRows(t, {0xa1, 0xb2, 0xa1}, &mine, 0xa1);
  ASSERT_EQ(all.size(), 3u);
  ASSERT_EQ(mine.size(), 2u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Process d;
    startDaemon(d, t);
    nlohmann::json list = listWhenServed(t);
    EXPECT_EQ(list.size(), 2u);  // one object per row, none of node 0xb2
    EXPECT_EQ(handles(list), mine);
    EXPECT_EQ(d.stop(), 0);
  }
}

TEST(Daemon, ReconnectsAfterTolvdRestart) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  Process d;
  startDaemon(d, t);
  ASSERT_TRUE(listWhenServed(t).is_array());
  t.stop();
  // The same host: same root and socket. The daemon and tolv reach it over
  // the socket only, so it listens on no TCP port (the old one may have been
  // taken by a test running beside this one, and tolvd would not start).
  Process again;
  again.start({qvtest::binPath("tolvd"), "--foreground", "--profile", t.tempRoot().file("/profile.json")},
              t.env(), t.root() + "/tolvd2.log");
  nlohmann::json list = listWhenServed(t);
  EXPECT_TRUE(list.is_array());
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.stop(), 0);
  again.stop();
}

TEST(Daemon, BadSelectStringsGetTheBadSelectErrorWithItsReason) {
  Tolvd t(profile("0x00000000000000a1", "IW"));
  Process d;
  startDaemon(d, t);
  ASSERT_TRUE(listWhenServed(t).is_array());
  struct Case {
    const char* select;
    const char* reason;  // a part of the message that says what is wrong
  } cases[] = {
      {"(((", "offset"},            // does not parse: the position is named
      {"Foo==1", "Foo"},            // no such attribute in the class
      {"Hostname==1", "Hostname"},  // a string attribute against a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    auto r = t.tolv({"list", kClass, "-s", c.select});
    EXPECT_NE(r.exit_code, 0);
    ASSERT_TRUE(r.json.is_object() && r.json.contains("errors")) << r.out << r.err;
    EXPECT_EQ(r.json["errors"][0].value("errnum", 0), 0x30004) << r.out;  // TOLV_EBADSELECT
    EXPECT_NE(r.json["errors"][0].value("message", std::string()).find(c.reason), std::string::npos) << r.out;
  }
  EXPECT_EQ(d.stop(), 0);
}
