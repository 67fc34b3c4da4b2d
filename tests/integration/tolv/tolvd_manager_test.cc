// Requests for a class served by a resource manager: routed through tolvd
// with names turned into the manager's identifiers, "not available" while no
// manager serves the class, and "terminated" when the manager goes away
// with a request outstanding, after which tolvd keeps serving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "cu.h"
#include "lv.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rm_link.h"

namespace {

using qvtest::Tolvd;
using tolv::RmLink;
using tolv::RmRequest;
using tolv::RmRequestKind;
using tolv::RmResponse;
using tolv::RmWait;

const char* kProfile = R"({
  "node_id": 161,
  "rm_classes": ["T.Managed"],
  "classes": {"T.Local": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "x"}],
                          "actions": {"Start": {"in": {"Timeout": "QV_UINT32"}, "out": {"rc": "QV_INT32"}}}}}
})";

tolv::RmClassDef managedClass() {
  tolv::RmClassDef c;
  c.name = "T.Managed";
  c.persistent = {{"Hostname", 0, QV_CHAR_PTR, 0}, {"Port", 1, QV_UINT32, 0}};
  c.dynamic = {{"Load", 0, QV_UINT32, 0}};
  c.actions = {
      {"Echo", false, {{"A", QV_UINT32}, {"B", QV_CHAR_PTR}}, {{"A", QV_UINT32}, {"B", QV_CHAR_PTR}}},
      {"Hang", false, {}, {}}};
  return c;
}

std::string socketOf(const Tolvd& t) { return t.root() + "/var/qv/soc/tolvd.sock"; }

// Gives 0 when the answer holds no error, so a comparison with an expected code fails normally.
// The contains() check must come before the lookup, because operator[] on a const json object
// requires the key to exist.
int firstErrnum(const Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return 0;
  return r.json["errors"][0]["errnum"].get<int>();
}

// A manager with one resource "h1": answers enumerations, attribute reads,
// defines and the Echo action; for Hang it drops the connection instead of
// answering (after telling the test the request arrived).
class FakeManager {
 public:
  explicit FakeManager(const std::string& sock) {
    std::string why;
    link_ = RmLink::connect("T.RM", {managedClass()}, &why, 10000, sock);
    if (!link_) throw std::runtime_error("register: " + why);
    qv_make_handle(&h1_, qv_class_id_of("T.Managed"), link_->nodeId(), 1, 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeManager() {
    link_->close();
    thread_.join();
  }
  std::atomic<bool> hang_seen{false};
  uint64_t nodeId() const { return link_->nodeId(); }
  const qv_resource_handle_t& h1() const { return h1_; }
  // Reports a new Port value of h1 as a persistent attribute change.
  int notifyPort(uint32_t port) {
    rm_attribute_value_t v{};
    v.rm_attribute_id = 1;
    v.rm_data_type = QV_UINT32;
    v.rm_value.val_uint32 = port;
    return link_->notify(tolv::RmNoticeKind::PersResourceAttrsModified, "T.Managed", &h1_, 1, &v, 1);
  }
  std::atomic<int> enable_requests{0};
  std::atomic<int> disable_requests{0};
  std::atomic<int> refreshes{0};           // RefreshConfig requests for T.Managed
  std::atomic<bool> refresh_fails{false};  // answer them with an error
  const std::string& cluster() const { return link_->clusterName(); }

 private:
  void loop() {
    for (;;) {
      std::unique_ptr<RmRequest> r;
      if (link_->next(&r, -1) != RmWait::Request) return;
      RmResponse rsp;
      switch (r->kind) {
        case RmRequestKind::Enumerate:
        case RmRequestKind::EnumerateSelect:
          rsp.addHandle(h1_);
          break;
        case RmRequestKind::GetAttributes: {
          for (int32_t id : r->attr_ids) {
            rm_attribute_value_t v{};
            v.rm_attribute_id = id;
            if (id == 0) {
              v.rm_data_type = QV_CHAR_PTR;
              v.rm_value.ptr_char = const_cast<char*>("h1");
            } else {
              v.rm_data_type = QV_UINT32;
              v.rm_value.val_uint32 = 657;
            }
            rsp.addValues(&v, 1);
          }
          break;
        }
        case RmRequestKind::Define: {
          // The define carries identifiers and typed values.
          bool ok = r->values.size() == 1 && r->values[0].rm_attribute_id == 0 &&
                    r->values[0].rm_data_type == QV_CHAR_PTR &&
                    strcmp(r->values[0].rm_value.ptr_char, "h2") == 0;
          qv_resource_handle_t h2 = h1_;
          h2.id3 = 2;
          if (ok) {
            rsp.addHandle(h2);
          } else {
            cu_error_t* e = nullptr;
            cu_pkg_error(&e, TOLV_EBADVALUE, nullptr, nullptr, 1, 1, "unexpected define");
            rsp.addError(e);
            cu_rel_error(e);
          }
          break;
        }
        case RmRequestKind::EnablePersNotify:
          // Like the daemon: the current values come only when notification
          // switches from off to on.
          ++enable_requests;
          if (!notify_on_) {
            rm_attribute_value_t v{};
            v.rm_attribute_id = 1;
            v.rm_data_type = QV_UINT32;
            v.rm_value.val_uint32 = 657;
            rsp.addValues(&v, 1);
          }
          notify_on_ = true;
          break;
        case RmRequestKind::DisablePersNotify:
          ++disable_requests;
          notify_on_ = false;
          break;
        case RmRequestKind::RefreshConfig:
          if (r->class_name == "T.Managed") ++refreshes;
          if (refresh_fails) {
            cu_error_t* e = nullptr;
            cu_pkg_error(&e, TOLV_EBADVALUE, nullptr, nullptr, 1, 1, "configuration unreadable");
            rsp.addError(e);
            cu_rel_error(e);
          }
          break;
        case RmRequestKind::ClassAction:
          if (r->action == "Hang") {
            hang_seen = true;
            link_->close();  // the manager goes away with this request outstanding
            return;
          }
          rsp.addActionResult(r->data);
          break;
        default:
          break;
      }
      link_->complete(r->id, rsp);
    }
  }

  std::unique_ptr<RmLink> link_;
  qv_resource_handle_t h1_{};
  std::thread thread_;
  bool notify_on_ = false;  // only the manager's thread uses it
};

// Subscribes to Port of every T.Managed resource; *port gets the current
// value of the first record (0 when none came). Returns the subscription.
lv_subscription_t watchPort(lv_sess_hndl_t s, uint32_t* port, uint32_t* last_event) {
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* cur = nullptr;
  uint32_t n = 0;
  const char* names[] = {"Port"};
  auto cb = [](lv_sess_hndl_t sess, lv_subscription_t, lv_event_t* ev, void* arg) {
    if (ev->lv_attr_count == 1 && strcmp(ev->lv_attrs[0].lv_at_name, "Port") == 0)
      *static_cast<uint32_t*>(arg) = ev->lv_attrs[0].lv_at_value.val_uint32;
    lv_free_response(ev);
    lv_end_session(sess);
  };
  *port = 0;
  if (lv_subscribe_bp(s, &sub, &cur, &n, "T.Managed", nullptr, 0, 0, names, 1, cb, last_event) != 0)
    return nullptr;
  if (n >= 1 && cur[0].lv_attr_count == 1) *port = cur[0].lv_attrs[0].lv_at_value.val_uint32;
  lv_free_response(cur);
  return sub;
}

bool eventually(const std::function<bool()>& cond) {
  return qvtest::waitUntil(cond, std::chrono::seconds(30), std::chrono::milliseconds(50));
}

TEST(TolvdManager, UnservedClassIsNotAvailable) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  auto r = host.tolv({"list", "T.Managed"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(firstErrnum(r), TOLV_ERMNOTAVAIL) << r.out;
}

TEST(TolvdManager, RequestsAreRoutedToTheManager) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  // Declared after the daemon and therefore destroyed first, so the manager disconnects while
  // tolvd is still running.
  FakeManager rm(socketOf(host));
  EXPECT_EQ(rm.nodeId(), 161u) << "the manager learns the node ID at registration";
  EXPECT_EQ(rm.cluster(), "IW");

  auto l = host.tolv({"list", "T.Managed"});
  ASSERT_EQ(l.exit_code, 0) << l.out << l.err << host.log();
  ASSERT_EQ(l.json.size(), 1u);
  EXPECT_EQ(l.json[0]["Hostname"], "h1");
  EXPECT_EQ(l.json[0]["Port"], 657);

  auto d = host.tolv({"define", "T.Managed", "Hostname=h2"});
  ASSERT_EQ(d.exit_code, 0) << d.out;
  EXPECT_TRUE(d.json.contains("ResourceHandle"));

  auto a = host.tolv({"action", "T.Managed", "Echo", "A=5", "B=x"});
  ASSERT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(a.json["results"][0][0]["value"], 5);
  EXPECT_EQ(a.json["results"][0][1]["value"], "x");

  // The fake manager echoes any action other than Hang, so this error cannot come from it; the
  // name is checked against the registered actions before that.
  auto bad = host.tolv({"action", "T.Managed", "Nope"});
  EXPECT_EQ(firstErrnum(bad), TOLV_EACTNOTDEF);

  // A second manager cannot take a served class.
  std::string why;
  EXPECT_EQ(RmLink::connect("T.Other", {managedClass()}, &why, 10000, socketOf(host)), nullptr);
  EXPECT_NE(why.find("already served"), std::string::npos) << why;
}

// describe shows every action with its elements in order, as the manager
// (or the profile) defined them; a client that does not ask for elements
// (an older one) gets names and kinds alone.
TEST(TolvdManager, DescribeShowsTheActionsWithTheirElements) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  FakeManager rm(socketOf(host));
  const nlohmann::json echo = {
      {"name", "Echo"},
      {"kind", "class"},
      {"in", {{{"name", "A"}, {"type", "QV_UINT32"}}, {{"name", "B"}, {"type", "QV_CHAR_PTR"}}}},
      {"out", {{{"name", "A"}, {"type", "QV_UINT32"}}, {{"name", "B"}, {"type", "QV_CHAR_PTR"}}}}};
  const nlohmann::json hang = {
      {"name", "Hang"}, {"kind", "class"}, {"in", nlohmann::json::array()}, {"out", nlohmann::json::array()}};
  const nlohmann::json start = {{"name", "Start"},
                                {"kind", "class"},
                                {"in", {{{"name", "Timeout"}, {"type", "QV_UINT32"}}}},
                                {"out", {{{"name", "rc"}, {"type", "QV_INT32"}}}}};
  struct Case {
    const char* cls;
    nlohmann::json actions;
    const char* attr;  // one attribute the description lists
  } cases[] = {
      {.cls = "T.Managed", .actions = nlohmann::json::array({echo, hang}), .attr = "Port"},
      {.cls = "T.Local", .actions = nlohmann::json::array({start}), .attr = "Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    auto d = host.tolv({"describe", c.cls});
    ASSERT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.json["actions"], c.actions) << d.out;
    bool listed = false;
    for (const auto& a : d.json["attributes"]) listed = listed || a["name"] == c.attr;
    EXPECT_TRUE(listed) << d.out;
  }
  // without the option: the form older clients decode
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_qdef_actions_rsp_t* r = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(lv_qdef_actions_bp(s, &r, &n, 1, "T.Managed", LV_ACTION_KIND_CLASS, nullptr, 1), 0);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(r[0].lv_action_count, 2u);
  EXPECT_EQ(r[0].lv_actions[0].lv_action_in, nullptr);
  EXPECT_EQ(r[0].lv_actions[0].lv_action_in_count, 0u);
  lv_free_response(r);
  lv_end_session(s);
  auto unknown = host.tolv({"describe", "T.Nothing"});
  EXPECT_NE(unknown.exit_code, 0);
}

// The refresh of tolv reaches every connected manager, and tolv says when
// one failed; the plain refresh (the one the node agent sends after each
// ACL file edit) only re-reads the file, so it never loops back into the
// manager that sent it.
TEST(TolvdManager, RefreshReachesTheManagersOnlyWhenAsked) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  host.tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", "# Tolv access control list file\n");
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  FakeManager rm(socketOf(host));
  struct Case {
    const char* how;
    bool managers;  // tolv refresh, else lv_refresh
    bool fails;     // the manager answers with an error
    int refreshes;  // RefreshConfig requests it got, after the answer
  } cases[] = {
      {.how = "plain refresh", .managers = false, .fails = false, .refreshes = 0},
      {.how = "tolv refresh", .managers = true, .fails = false, .refreshes = 1},
      {.how = "tolv refresh, manager fails", .managers = true, .fails = true, .refreshes = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    rm.refreshes = 0;
    rm.refresh_fails = c.fails;
    if (c.managers) {
      auto r = host.tolv({"refresh"});
      EXPECT_EQ(r.exit_code == 0, !c.fails) << r.out << r.err;
      if (c.fails) {
        EXPECT_EQ(firstErrnum(r), LV_ECOMM) << r.out;
        EXPECT_NE(r.out.find("configuration unreadable"), std::string::npos) << r.out;
      }
    } else {
      lv_sess_hndl_t s = nullptr;
      ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
      EXPECT_EQ(lv_refresh(s), 0);
      lv_end_session(s);
    }
    // tolvd answers after the managers did: the count is final here
    EXPECT_EQ(rm.refreshes, c.refreshes);
  }
}

TEST(TolvdManager, ManagerLeavingWithARequestPendingGivesTerminated) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  {
    FakeManager rm(socketOf(host));
    auto r = host.tolv({"action", "T.Managed", "Hang"});
    EXPECT_TRUE(rm.hang_seen);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(firstErrnum(r), TOLV_ERMTERM) << r.out;
  }
  // tolvd keeps serving: its own class, and the class again once a manager
  // registers it anew.
  auto local = host.tolv({"list", "T.Local"});
  ASSERT_EQ(local.exit_code, 0) << local.out;
  EXPECT_EQ(local.json.size(), 1u);
  EXPECT_EQ(firstErrnum(host.tolv({"list", "T.Managed"})), TOLV_ERMNOTAVAIL);
  FakeManager again(socketOf(host));
  auto l = host.tolv({"list", "T.Managed"});
  ASSERT_EQ(l.exit_code, 0) << l.out;
  EXPECT_EQ(l.json.size(), 1u);
}

TEST(TolvdManager, ManagerNotificationsReachSubscribers) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  // The lv calls below run in this process and find the daemon's socket through QV_ROOT.
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  FakeManager rm(socketOf(host));
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* cur = nullptr;
  uint32_t n = 0;
  const char* names[] = {"Port"};
  uint32_t got = 0;
  // The lambda captures nothing so that it converts to a plain function pointer, and the result
  // travels through arg. Ending the session here is what makes lv_dispatch() return LV_ESESSEND.
  auto cb = [](lv_sess_hndl_t sess, lv_subscription_t, lv_event_t* ev, void* arg) {
    if (ev->lv_attr_count == 1 && strcmp(ev->lv_attrs[0].lv_at_name, "Port") == 0)
      *static_cast<uint32_t*>(arg) = ev->lv_attrs[0].lv_at_value.val_uint32;
    lv_free_response(ev);
    lv_end_session(sess);
  };
  ASSERT_EQ(lv_subscribe_bp(s, &sub, &cur, &n, "T.Managed", nullptr, 0, 0, names, 1, cb, &got), 0);
  lv_free_response(cur);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(rm.enable_requests, 1) << "tolvd asked the manager to notify changes of h1";
  // 658 differs from the 657 that attribute reads give, so the value seen by the callback must
  // come from this notification.
  ASSERT_EQ(rm.notifyPort(658), 0);
  EXPECT_EQ(lv_dispatch(s, 1), LV_ESESSEND);
  EXPECT_EQ(got, 658u);
}

TEST(TolvdManager, RegistrationsWithBadNamesAreRefused) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  struct Case {
    std::string rm;
    std::string cls;
    std::string attr;
    const char* why;
    tolv::RmActionArgDef arg = {"Seconds", QV_UINT32};  // of the class's one action
  } cases[] = {
      {"T.RM", "T.Bad Name", "A", "blank in the class name"},
      {"T.RM", "-T.Opt", "A", "leading dash"},
      {"T.RM", "T.Ok", "A\nB", "control character in an attribute name"},
      {"", "T.Ok", "A", "no manager name"},
      {"T.RM", "T.Local", "A", "a class tolvd serves itself"},
      {"T.RM", "T.Ok", "A", "control character in an argument name", {"Sec\x1bonds", QV_UINT32}},
      {"T.RM", "T.Ok", "A", "an argument of no known type", {"Seconds", static_cast<qv_data_type_t>(23)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    tolv::RmClassDef d;
    d.name = c.cls;
    d.persistent = {{c.attr, 0, QV_UINT32, 0}};
    d.actions = {{"Go", false, {c.arg}, {}}};
    std::string why;
    EXPECT_EQ(RmLink::connect(c.rm, {d}, &why, 10000, socketOf(host)), nullptr);
    EXPECT_FALSE(why.empty());
  }
  // Nothing of a refused registration stays behind.
  EXPECT_EQ(firstErrnum(host.tolv({"list", "T.Ok"})), TOLV_ECLASSNOTDEF);
}

TEST(TolvdManager, ManagerSeesTheDaemonGo) {
  // Options is spelled out because make_unique cannot deduce a type from a braced list.
  auto host = std::make_unique<Tolvd>(Tolvd::Options{kProfile, "127.0.0.1", {}});
  std::string why;
  auto link = RmLink::connect("T.RM", {managedClass()}, &why, 10000, socketOf(*host));
  ASSERT_NE(link, nullptr) << why;
  host->stop();
  std::unique_ptr<RmRequest> r;
  EXPECT_EQ(link->next(&r, -1), RmWait::Closed);
  EXPECT_FALSE(link->connected());
}

}  // namespace

TEST(TolvdManager, NotificationFollowsTheWatches) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  FakeManager rm(socketOf(host));
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  uint32_t port = 0, ev = 0;
  lv_subscription_t a = watchPort(s, &port, &ev);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(port, 657u);
  lv_subscription_t b = watchPort(s, &port, &ev);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(port, 657u) << "a second watch gets the current values too";
  ASSERT_EQ(lv_unsubscribe(s, b), 0);
  EXPECT_EQ(rm.disable_requests, 0) << "the first watch still runs";
  ASSERT_EQ(lv_unsubscribe(s, a), 0);
  EXPECT_EQ(rm.disable_requests, 1) << "the last watch ended: notification off";
  lv_subscription_t c = watchPort(s, &port, &ev);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(port, 657u) << "a later watch starts from the current values";
  lv_end_session(s);  // the session's end ends its watches
  EXPECT_TRUE(eventually([&] { return rm.disable_requests == 2; }));
}

TEST(TolvdManager, RunningWatchSurvivesTheManagerReconnecting) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  auto first = std::make_unique<FakeManager>(socketOf(host));
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  uint32_t port = 0, ev = 0;
  ASSERT_NE(watchPort(s, &port, &ev), nullptr);
  first.reset();  // the manager goes and comes back
  std::unique_ptr<FakeManager> again;
  ASSERT_TRUE(eventually([&] {
    try {
      again = std::make_unique<FakeManager>(socketOf(host));
    } catch (const std::exception&) {
      return false;  // tolvd has not seen the old connection end yet
    }
    return true;
  }));
  EXPECT_TRUE(eventually([&] { return again->enable_requests == 1; }))
      << "tolvd switched notification on again for the running watch";
  ASSERT_EQ(again->notifyPort(700), 0);
  EXPECT_EQ(lv_dispatch(s, 1), LV_ESESSEND);
  EXPECT_EQ(ev, 700u);
}

// Requests arriving while a manager registers are routed to it only after
// its registration answer: the manager's first message is always that answer.
// Several local workers: a request failed by the manager's end resumes on
// another worker while the one that sent it still finishes the send (under
// ASan, a use of the freed request there ended tolvd).
TEST(TolvdManager, RequestsNeverOvertakeTheRegistrationAnswer) {
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_LOCAL_WORKERS", "4"}}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      lv_sess_hndl_t s = nullptr;
      if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return;
      while (!stop) {
        lv_enumerate_rsp_t* rsp = nullptr;
        uint32_t n = 0;
        lv_enumerate_resources_bp(s, &rsp, &n, "T.Managed", nullptr);
        lv_free_response(rsp);
      }
      lv_end_session(s);
    });
  int registered = 0;
  std::string failure;
  qvtest::waitUntil(
      [&] {
        std::string why;
        auto link = RmLink::connect("T.RM", {managedClass()}, &why, 10000, socketOf(host));
        if (link) {
          ++registered;
          link->close();
        } else if (why.find("refused") == std::string::npos) {
          failure = why;  // anything but "the old connection is still served"
        }
        return registered == 60 || !failure.empty();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(0));
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(failure, "") << host.log();
  EXPECT_EQ(registered, 60);
}
