// Answers and rows near the frame limit: a manager answer over the limit
// becomes an error record for that request alone while the link stays up,
// and writes that would make a resource's row too large to answer are
// refused with an error naming the limit, on manager and profile classes.
// Thread-safety: one test thread; the fake manager answers on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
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
  "classes": {"T.Local": {"persistent": {"A": "QV_CHAR_PTR", "B": "QV_CHAR_PTR",
                                         "C": "QV_CHAR_PTR"},
                          "resources": [{"A": "x"}]}}
})";

constexpr size_t kMiB = 1u << 20;

// A manager with one resource whose string attributes A, B, C it stores;
// the dynamic attribute Huge always reads as 17 MiB, more than one frame
// holds.
class StoringManager {
 public:
  explicit StoringManager(const std::string& sock) {
    tolv::RmClassDef c;
    c.name = "T.Big";
    c.persistent = {{"A", 0, QV_CHAR_PTR, 0}, {"B", 1, QV_CHAR_PTR, 0}, {"C", 2, QV_CHAR_PTR, 0}};
    c.dynamic = {{"Huge", 0, QV_CHAR_PTR, 0}};
    std::string why;
    link_ = RmLink::connect("T.BigRM", {c}, &why, 10000, sock);
    if (!link_) throw std::runtime_error("register: " + why);
    qv_make_handle(&h_, qv_class_id_of("T.Big"), link_->nodeId(), 1, 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~StoringManager() {
    link_->close();
    thread_.join();
  }
  const qv_resource_handle_t& handle() const { return h_; }

 private:
  void loop() {
    for (;;) {
      std::unique_ptr<RmRequest> r;
      if (link_->next(&r, -1) != RmWait::Request) return;
      RmResponse rsp;
      if (r->kind == RmRequestKind::Enumerate || r->kind == RmRequestKind::EnumerateSelect ||
          r->kind == RmRequestKind::ValidateHandles) {
        rsp.addHandle(h_);
      } else if (r->kind == RmRequestKind::GetAttributes || r->kind == RmRequestKind::GetDynamicAttributes) {
        const bool dyn = r->kind == RmRequestKind::GetDynamicAttributes;
        for (int32_t id : r->attr_ids) {
          std::string v = dyn ? std::string(17 * kMiB, 'h') : values_[id];
          rm_attribute_value_t a{};
          a.rm_attribute_id = id;
          a.rm_data_type = QV_CHAR_PTR;
          a.rm_value.ptr_char = v.data();
          rsp.addValues(&a, 1);
        }
      } else if (r->kind == RmRequestKind::SetAttributes) {
        for (const auto& v : r->values) {
          values_[v.rm_attribute_id] = v.rm_value.ptr_char;
          rsp.addAttributeResult(v.rm_attribute_id, nullptr);
        }
      }
      link_->complete(r->id, rsp);
    }
  }

  std::unique_ptr<RmLink> link_;
  qv_resource_handle_t h_{};
  std::thread thread_;
  std::map<int32_t, std::string> values_;  // only the manager's thread uses it
};

struct Written {
  int rc = -1;
  int32_t errnum = -1;
  std::string msg;
};

Written setString(lv_sess_hndl_t s, const qv_resource_handle_t& h, const char* name,
                  const std::string& value) {
  lv_attribute_t a{};
  a.lv_at_name = const_cast<char*>(name);
  a.lv_at_dtype = QV_CHAR_PTR;
  a.lv_at_value.ptr_char = const_cast<char*>(value.c_str());
  lv_set_attrs_rsp_t* rsp = nullptr;
  Written w;
  w.rc = lv_set_attr_handle_bp(s, &rsp, &h, &a, 1);
  if (w.rc == 0) {
    w.errnum = rsp->lv_error.lv_errnum;
    w.msg = rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "";
  }
  lv_free_response(rsp);
  return w;
}

Written defineString(lv_sess_hndl_t s, const char* cls, const char* name, const std::string& value) {
  lv_attribute_t a{};
  a.lv_at_name = const_cast<char*>(name);
  a.lv_at_dtype = QV_CHAR_PTR;
  a.lv_at_value.ptr_char = const_cast<char*>(value.c_str());
  lv_define_rsp_t* rsp = nullptr;
  Written w;
  w.rc = lv_define_resource_bp(s, &rsp, cls, &a, 1, nullptr);
  if (w.rc == 0) {
    w.errnum = rsp->lv_error.lv_errnum;
    w.msg = rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "";
  }
  lv_free_response(rsp);
  return w;
}

int32_t queryErrnum(lv_sess_hndl_t s, const qv_resource_handle_t& h, const char* name, bool dyn) {
  lv_query_rsp_t* rsp = nullptr;
  const char* names[] = {name};
  int rc = dyn ? lv_query_d_handle_bp(s, &rsp, &h, names, 1) : lv_query_p_handle_bp(s, &rsp, &h, names, 1);
  if (rc != 0) return -1;
  int32_t e = rsp->lv_error.lv_errnum;
  lv_free_response(rsp);
  return e;
}

qv_resource_handle_t firstHandle(lv_sess_hndl_t s, const char* cls) {
  lv_enumerate_rsp_t* rsp = nullptr;
  uint32_t n = 0;
  qv_resource_handle_t h{};
  if (lv_enumerate_resources_bp(s, &rsp, &n, cls, nullptr) == 0 && n == 1 && rsp[0].lv_rsrc_handle_count > 0)
    h = rsp[0].lv_rsrc_handles[0];
  lv_free_response(rsp);
  return h;
}

}  // namespace

TEST(TolvdSize, OversizedManagerAnswerFailsThatRequestOnly) {
  // A short manager deadline, so that a stalled answer shows as a time-out
  // soon rather than after the default 100 s.
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_RM_TIMEOUT", "10"}}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  StoringManager rm(host.root() + "/var/qv/soc/tolvd.sock");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  EXPECT_EQ(queryErrnum(s, rm.handle(), "Huge", true), TOLV_EINTERNAL)
      << "an error record, not the manager's time-out";
  // The link stayed up: the same manager answers the next request.
  EXPECT_EQ(queryErrnum(s, rm.handle(), "A", false), 0);
  lv_end_session(s);
}

TEST(TolvdSize, WritesThatWouldMakeARowUnanswerableAreRefused) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  StoringManager rm(host.root() + "/var/qv/soc/tolvd.sock");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  const std::string six(6 * kMiB, 'v');
  struct Target {
    const char* what;
    qv_resource_handle_t h;
  } targets[] = {{"manager class", rm.handle()}, {"profile class", firstHandle(s, "T.Local")}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.what);
    Written a = setString(s, t.h, "A", six);
    EXPECT_EQ(a.errnum, 0) << a.msg;
    Written b = setString(s, t.h, "B", six);
    EXPECT_EQ(b.errnum, 0) << b.msg << " (12 MiB fit)";
    Written c = setString(s, t.h, "C", six);  // 18 MiB would not fit one answer
    EXPECT_EQ(c.errnum, TOLV_EBADVALUE);
    EXPECT_NE(c.msg.find("15 MiB"), std::string::npos) << c.msg;
    // Just below the limit is accepted: B shrinks, C fits beside it.
    Written fit = setString(s, t.h, "B", "b");
    EXPECT_EQ(fit.errnum, 0) << fit.msg;
    Written c2 = setString(s, t.h, "C", std::string(8 * kMiB, 'c'));
    EXPECT_EQ(c2.errnum, 0) << c2.msg << " (14 MiB fit)";
  }
  // Every row still answers in one piece.
  auto l = host.tolv({"list", "T.Local"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  lv_end_session(s);
}

// A define whose own values are past the row limit is refused before any row
// is made, on both kinds of class; a single write past it likewise.
TEST(TolvdSize, OneDefineOrWritePastTheLimitIsRefused) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  StoringManager rm(host.root() + "/var/qv/soc/tolvd.sock");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  // 15.5 MiB: one frame carries it, one answer with the rest of a row would not.
  const std::string over(15 * kMiB + kMiB / 2, 'o');
  struct Target {
    const char* what;
    const char* cls;
    qv_resource_handle_t h;
  } targets[] = {{"manager class", "T.Big", rm.handle()},
                 {"profile class", "T.Local", firstHandle(s, "T.Local")}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.what);
    Written d = defineString(s, t.cls, "A", over);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.errnum, TOLV_EBADVALUE) << d.msg;
    EXPECT_NE(d.msg.find("15 MiB"), std::string::npos) << d.msg;
    Written w = setString(s, t.h, "A", over);
    EXPECT_EQ(w.errnum, TOLV_EBADVALUE) << w.msg;
    EXPECT_NE(w.msg.find("15 MiB"), std::string::npos) << w.msg;
  }
  // The refused define made no profile row: only the profile's own is there.
  lv_enumerate_rsp_t* rsp = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(lv_enumerate_resources_bp(s, &rsp, &n, "T.Local", nullptr), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(rsp[0].lv_rsrc_handle_count, 1u);
  lv_free_response(rsp);
  lv_end_session(s);
}
