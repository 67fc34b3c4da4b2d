// A request's deadline on its way from the client library through tolvd to
// a resource manager: the manager learns how long tolvd waits (no longer
// than a little before the client gives up, no longer than tolvd's manager
// timeout), a client past its thread's deadline sends nothing, and tolvd
// answers "did not answer in time" before the client stops waiting.
#include <gtest/gtest.h>

#include <vector>

#include "lv.h"
#include "qv_fake_manager.h"
#include "qv_test_support.h"

namespace {

using qvtest::FakeManager;
using qvtest::Tolvd;

const char* kProfile = R"({
  "node_id": 161,
  "rm_classes": ["T.Managed"],
  "classes": {"T.Local": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "x"}]}}
})";

// A local session to host's tolvd; ended by the guard.
struct Session {
  explicit Session(const Tolvd& host) : root("QV_ROOT", host.root()) {
    if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &h) != 0) h = nullptr;
  }
  ~Session() {
    if (h != nullptr) lv_end_session(h);
    lv_set_thread_deadline(-1);
  }
  int action(const char* name, int32_t* errnum) {
    lv_class_action_rsp_2_t* rsp = nullptr;
    uint32_t n = 0;
    const int rc = lv_invoke_class_action_bp(h, &rsp, &n, "T.Managed", name, nullptr, 0, nullptr);
    *errnum = rc == 0 && n > 0 ? rsp[0].lv_error.lv_errnum : -1;
    lv_free_response(rsp);
    return rc;
  }
  qvtest::ScopedEnv root;
  lv_sess_hndl_t h = nullptr;
};

// A manager of "T.Managed" that notes, for each request, how many
// milliseconds tolvd said it waits (0: none said); "Echo" is answered,
// "Hold" never.
qvtest::FakeManagerOptions deadlineManager(const Tolvd& t) {
  return {.socket = t.root() + "/var/qv/soc/tolvd.sock",
          .name = "T.RM",
          .class_name = "T.Managed",
          .attribute = "Hostname",
          .actions = {"Echo", "Hold"}};
}

TEST(TolvdDeadline, TheManagerLearnsHowLongTheClientWaits) {
  const qvtest::ScopedEnv client("QV_LV_TIMEOUT", "40");
  Tolvd host({kProfile, "127.0.0.1", {}});
  FakeManager rm(deadlineManager(host));
  Session s(host);
  ASSERT_NE(s.h, nullptr);
  int32_t errnum = -1;
  // the session's own deadline (40 s), less tolvd's answer hop (1 s)
  ASSERT_EQ(s.action("Echo", &errnum), 0);
  // the thread's bound, when it is the nearer one
  lv_set_thread_deadline(20000);
  ASSERT_EQ(s.action("Echo", &errnum), 0);
  EXPECT_EQ(errnum, 0);
  const std::vector<int64_t> w = rm.waits();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_GT(w[0], 20000);
  EXPECT_LE(w[0], 39000);
  EXPECT_GT(w[1], 0);
  EXPECT_LE(w[1], 19000);
  EXPECT_GE(lv_thread_deadline_left(), 0);
  lv_set_thread_deadline(-1);
  EXPECT_EQ(lv_thread_deadline_left(), -1);
}

TEST(TolvdDeadline, NoLongerThanTheManagerTimeout) {
  const qvtest::ScopedEnv client("QV_LV_TIMEOUT", "40");
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_RM_TIMEOUT", "5"}}});
  FakeManager rm(deadlineManager(host));
  Session s(host);
  ASSERT_NE(s.h, nullptr);
  int32_t errnum = -1;
  ASSERT_EQ(s.action("Echo", &errnum), 0);
  const std::vector<int64_t> w = rm.waits();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_GT(w[0], 0);
  EXPECT_LE(w[0], 5000);
}

TEST(TolvdDeadline, CallsPastTheThreadDeadlineSendNothing) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  FakeManager rm(deadlineManager(host));
  Session s(host);
  ASSERT_NE(s.h, nullptr);
  lv_set_thread_deadline(0);
  int32_t errnum = -1;
  EXPECT_EQ(s.action("Echo", &errnum), LV_ETIMEOUT);
  lv_cmdgrp_hndl_t g = nullptr;
  ASSERT_EQ(lv_start_cmd_grp(s.h, 0, &g), 0);
  ASSERT_EQ(lv_class_get_acl_ac(
                g, [](lv_sess_hndl_t, lv_acl_rsp_t* r, void*) { lv_free_response(r); }, nullptr, "T.Local", 0,
                0, 0, LV_ACL_TYPE_CLASS),
            0);
  EXPECT_EQ(lv_send_cmd_grp(g, nullptr, nullptr), LV_ETIMEOUT);
  // the session is whole: with the bound lifted its calls go through, and
  // the manager saw only them
  lv_set_thread_deadline(-1);
  EXPECT_EQ(s.action("Echo", &errnum), 0);
  EXPECT_EQ(errnum, 0);
  EXPECT_EQ(rm.waits().size(), 1u);
}

TEST(TolvdDeadline, TolvdAnswersBeforeTheClientGivesUp) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  FakeManager rm(deadlineManager(host));
  Session s(host);
  ASSERT_NE(s.h, nullptr);
  // far inside tolvd's own manager timeout (100 s): tolvd's answer comes
  // from the client's deadline, a second before it
  lv_set_thread_deadline(10000);
  int32_t errnum = -1;
  EXPECT_EQ(s.action("Hold", &errnum), 0);
  EXPECT_EQ(errnum, TOLV_ERMTIMEOUT);
}

}  // namespace
