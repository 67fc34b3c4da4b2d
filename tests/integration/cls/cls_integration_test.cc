// "ZARN.ManagementServer" through tolvd and `tolv` against a running daemon
// whose registry rows the test wrote: list and select, reads of every
// attribute, refused writes with their errors and messages, and watching
// notifications and "ConfigChanged".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_tolv.h"
#include "qv_ms_rows.h"
#include "qv_node_stack.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"
#include "trace.h"

namespace {

const char* kCls = MS_CLASS_NAME;
const char* kMs1 = "Hostname==\"ms1.example\"";

// The node's process environment is this test's, so that it writes the
// rows and opens sessions of its own on the node.
class ClsNode : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::NodeOptions o;
    o.acl_file = "";  // every local client may do everything
    o.start_daemon = false;
    stack_ = std::make_unique<qvtest::NodeStack>(o);
    root_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", stack_->root());
    port_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(stack_->node().port()));
    qvtest::writeManagementServerRows(
        {{.hostname = "ms1.example", .manager_type = "VESK", .local_hostname = "node1"},
         {.hostname = "ms2.example", .manager_type = "VESK", .local_hostname = "node1"},
         {.hostname = "hmc1.example", .manager_type = "PELK", .local_hostname = "node1"}});
    stack_->startDaemon();
  }
  // tolv --json args on the node: its exit status, its answer in *out
  // (null when it is not JSON).
  int tolv(const std::vector<std::string>& args, nlohmann::json* out) {
    auto r = stack_->tolv(args);
    *out = r.json;
    return r.exit_code;
  }
  // Starts `tolv --json args` in the background, its output in outFile.
  void startTolv(qvtest::Process* p, const std::vector<std::string>& args, const std::string& outFile) {
    std::vector<std::string> argv = {qvtest::binPath("tolv"), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    p->start(argv, stack_->node().env(), outFile);
  }
  std::unique_ptr<qvtest::NodeStack> stack_;
  std::unique_ptr<qvtest::ScopedEnv> root_, port_;
};

// Waits until one of the JSON lines of file (written by a background tolv)
// satisfies pred; that line in *found.
bool waitForLine(const std::string& file, const std::function<bool(const nlohmann::json&)>& pred,
                 nlohmann::json* found = nullptr) {
  return qvtest::waitUntil(
      [&] {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
          nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
          if (!j.is_discarded() && pred(j)) {
            if (found) *found = j;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
}

// The error records of an answer (empty when there are none).
nlohmann::json errorsOf(const nlohmann::json& j) {
  if (j.is_object() && j.contains("errors")) return j["errors"];
  return nlohmann::json::array();
}

TEST_F(ClsNode, ListSelectAndReadEveryAttribute) {
  nlohmann::json all, pelk;
  ASSERT_EQ(tolv({"list", kCls}, &all), 0);
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.size(), 3u);
  ASSERT_EQ(tolv({"list", kCls, "-s", "ManagerType==\"PELK\""}, &pelk), 0);
  ASSERT_EQ(pelk.size(), 1u);
  EXPECT_EQ(pelk[0]["Hostname"], "hmc1.example");

  for (unsigned id = 0; id < numPersResAttrs; ++id) {
    const char* name = persResAttrs[id].pName;
    SCOPED_TRACE(name);
    nlohmann::json one;
    ASSERT_EQ(tolv({"list", kCls, name, "-s", kMs1}, &one), 0) << one.dump();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].contains(name)) << one.dump();
  }
  EXPECT_EQ(all[0]["ManagerType"].is_string(), true);

  nlohmann::json cls;
  ASSERT_EQ(tolv({"classattrs", kCls}, &cls), 0) << cls.dump();
  nlohmann::json row = cls.is_array() ? cls[0] : cls;
  EXPECT_EQ(row["Variety"], 1);
  EXPECT_TRUE(row.contains("LocalHostPrimaryNames")) << cls.dump();
}

TEST_F(ClsNode, RefusedWritesCarryTheirIdentifiersAndMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int errnum;
    const char* messageStart;  // null: framework text
  } cases[] = {
      {"read-only Name", {"set", kCls, "-s", kMs1, "Name=x"}, 65541, nullptr},
      {"read-only ClusterTM", {"set", kCls, "-s", kMs1, "ClusterTM=x"}, 65541, nullptr},
      {"Hostname",
       {"set", kCls, "-s", kMs1, "Hostname=other"},
       4,
       "2652-022 Attribute \"Hostname\" cannot be changed."},
      {"ManagerType", {"set", kCls, "-s", kMs1, "ManagerType=PELK"}, 4, "2652-022 Attribute \"ManagerType\""},
      {"HAState out of range",
       {"set", kCls, "-s", kMs1, "HAState=7"},
       98304,
       "2652-038 \"7\" is not a valid value"},
      // the largest unsigned value is shown as sent, not as a signed -1
      {"HAState at the unsigned limit",
       {"set", kCls, "-s", kMs1, "HAState=4294967295"},
       98304,
       "2652-038 \"4294967295\" is not a valid value"},
      {"HAState twice",
       {"set", kCls, "-s", kMs1, "HAState=1", "HAState=0"},
       98308,
       "2652-002 Attribute HAState appears in request more than once."},
      {"LocalHostname level unknown",
       {"set", kCls, "-s", kMs1, "LocalHostname=node9"},
       4,
       "2652-027 Unable to determine VESK code level of management server at ms1.example."},
      {"class attribute",
       {"setclassattrs", kCls, "LocalHostPrimaryNames={a.example}"},
       65541,
       "2652-022 Attribute \"LocalHostPrimaryNames\" cannot be changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json j;
    EXPECT_NE(tolv(c.args, &j), 0);
    nlohmann::json errs = errorsOf(j);
    ASSERT_EQ(errs.size(), 1u) << j.dump();  // a repeated identifier is answered once
    EXPECT_EQ(errs[0]["errnum"], c.errnum) << j.dump();
    if (c.messageStart != nullptr) {
      EXPECT_EQ(errs[0]["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << j.dump();
    }
  }
  nlohmann::json after;
  ASSERT_EQ(tolv({"list", kCls, "Hostname", "HAState", "LocalHostname", "-s", kMs1}, &after), 0);
  EXPECT_EQ(after[0]["Hostname"], "ms1.example");
  EXPECT_EQ(after[0]["LocalHostname"], "node1");
}

// A "changed" event whose attribute name has the value want.
std::function<bool(const nlohmann::json&)> isChangeOf(const std::string& name, const nlohmann::json& want) {
  return [=](const nlohmann::json& j) {
    return j.value("event", "") == "changed" && j.contains(name) && j[name] == want;
  };
}
bool isCurrent(const nlohmann::json& j) { return j.value("event", "") == "current"; }

// Monitoring events received in this process: handle text and value of
// "ConfigChanged".
struct Monitored {
  std::vector<std::pair<std::string, uint32_t>> events;
};

// The handle is stored as text and the value by copy, because the event is given back at the end
// of the callback. Attributes other than "ConfigChanged" are passed over.
void onEvent(lv_sess_hndl_t, lv_subscription_t, lv_event_t* ev, void* arg) {
  auto* m = static_cast<Monitored*>(arg);
  char text[QV_HANDLE_TEXT_SIZE];
  qv_handle_to_text(&ev->lv_rsrc_hndl, text);
  for (uint32_t i = 0; i < ev->lv_attr_count; ++i)
    if (std::string(ev->lv_attrs[i].lv_at_name) == "ConfigChanged")
      m->events.emplace_back(text, ev->lv_attrs[i].lv_at_value.val_uint32);
  lv_free_response(ev);
}

TEST_F(ClsNode, WatchShowsNotificationAndConfigChanged) {
  nlohmann::json ms1;
  ASSERT_EQ(tolv({"list", kCls, "Name", "-s", kMs1}, &ms1), 0);
  const std::string ms1Handle = ms1[0]["ResourceHandle"];

  // notification of a persistent attribute, through tolv watch
  const std::string out = stack_->root() + "/watch.out";
  qvtest::Process w;
  startTolv(&w, {"watch", kCls, "-s", kMs1, "PELKName"}, out);
  ASSERT_TRUE(waitForLine(out, isCurrent)) << "watch did not subscribe";
  // monitoring of the resource attribute "ConfigChanged" (a class attribute
  // has the same name), through tolv watch
  const std::string outCfg = stack_->root() + "/watch-cfg.out";
  qvtest::Process wCfg;
  startTolv(&wCfg, {"watch", kCls, "-s", kMs1, "ConfigChanged"}, outCfg);
  ASSERT_TRUE(waitForLine(outCfg, isCurrent)) << "watch of ConfigChanged did not subscribe";

  // monitoring of "ConfigChanged" of the same resource, in this process
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  Monitored mon;
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* cur = nullptr;
  uint32_t n = 0;
  const char* names[] = {"ConfigChanged"};
  ASSERT_EQ(lv_subscribe_bp(s, &sub, &cur, &n, kCls, kMs1, 0, 1, names, 1, onEvent, &mon), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(cur[0].lv_error.lv_errnum, 0);
  lv_free_response(cur);

  // a write to another resource is reported on neither; events keep order
  nlohmann::json j;
  ASSERT_EQ(tolv({"set", kCls, "-s", "Hostname==\"ms2.example\"", "PELKName=other"}, &j), 0) << j.dump();
  ASSERT_EQ(tolv({"set", kCls, "-s", kMs1, "PELKName=hmc-x"}, &j), 0) << j.dump();

  nlohmann::json ev;
  ASSERT_TRUE(waitForLine(out, isChangeOf("PELKName", "hmc-x"), &ev)) << "no notification of PELKName";
  EXPECT_EQ(ev["ResourceHandle"], ms1Handle);
  nlohmann::json evCfg;
  ASSERT_TRUE(waitForLine(outCfg, isChangeOf("ConfigChanged", 1), &evCfg))
      << "tolv watch showed no ConfigChanged";
  EXPECT_EQ(evCfg["ResourceHandle"], ms1Handle);
  wCfg.stop();

  qvtest::waitUntil(
      [&] {
        lv_dispatch(s, 0);
        return !mon.events.empty();
      },
      std::chrono::seconds(20));
  ASSERT_EQ(mon.events.size(), 1u) << "ConfigChanged not reported once";
  EXPECT_EQ(mon.events[0].second, 1u);
  qv_resource_handle_t want, got;
  ASSERT_EQ(qv_handle_from_text(ms1Handle.c_str(), &want), 0);
  ASSERT_EQ(qv_handle_from_text(mon.events[0].first.c_str(), &got), 0);
  EXPECT_TRUE(qv_handle_equal(&want, &got));
  lv_unsubscribe(s, sub);
  lv_end_session(s);

  w.stop();
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) EXPECT_EQ(line.find("other"), std::string::npos) << line;
}

namespace offline {

// Lets a ManagementServerRccp be built inside the test process, without the framework's own
// control point. getTree hands out the member, so the tree lives as long as this object.
class TreeRmcp : public tessel_rmf2v::RMRmcp {
 public:
  TreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "IW"}), tree_(tessel_rmf::kLocalTreePath) {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

}  // namespace offline

TEST_F(ClsNode, VerifyHandleAsksTheDaemon) {
  nlohmann::json ms1;
  ASSERT_EQ(tolv({"list", kCls, "Name", "-s", kMs1}, &ms1), 0);
  qv_resource_handle_t valid, unknown;
  ASSERT_EQ(qv_handle_from_text(ms1[0]["ResourceHandle"].get<std::string>().c_str(), &valid), 0);
  unknown = valid;
  unknown.id3 = 0x7fff;  // same class, no such resource

  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  offline::TreeRmcp rmcp;
  char cls[] = MS_CLASS_NAME;
  auto* rccp = new ManagementServerRccp(cls, tessel_rmf2v::RM_OBJECT_BASIC, &rmcp);
  void* s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  EXPECT_EQ(ms_internal::verifyHandle(s, valid), 1);
  EXPECT_EQ(ms_internal::verifyHandle(s, unknown), 0);
  lv_end_session(s);
  delete rccp;
}

}  // namespace
