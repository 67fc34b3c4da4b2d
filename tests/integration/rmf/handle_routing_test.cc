// Handles made by the framework are routable: a resource whose handle came
// from makeResourceHandles is queried, changed, validated, given an ACL and
// undefined by that handle alone through a real tolvd.
// Thread-safety: one test thread; the framework's request threads answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cu.h"
#include "lv.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRccp.h"
#include "rmf/RMResponses.h"
#include "rmf/RMRmcp.h"

using namespace tessel_rmf2v;

namespace {

// Used both to create the class and to compute the class ID expected in the handle's header, so
// the two cannot drift apart.
const char* kClass = "Test.Routed";

// An entry's position is its attribute ID: ResourceHandle is 0 and Port is 1, the ID that
// RoutedRcp tests for. Reordering the entries would break both of its methods.
const RMPersAttrDefs kAttrs[] = {
    {"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Port", QV_UINT32, nullptr, nullptr, 0, 0, {2}},
};

// One resource whose only state is the port, kept in memory. A change followed by a query thus
// shows that both requests reached this same object.
class RoutedRcp : public RMRcp {
 public:
  RoutedRcp(const qv_resource_handle* h, RMRccp* rccp) : RMRcp(h, rccp, 1) {}
  // Adds a value for Port only and passes over other IDs without an error. done() comes after the
  // last value, since it completes the response.
  void getAttributeValues(RMAttributeValueResponse* response, int* ids, unsigned int count) override {
    std::lock_guard<std::mutex> g(mutex_);
    for (unsigned int i = 0; i < count; ++i) {
      if (ids[i] != 1) continue;
      rm_attribute_value v{};
      v.rm_attribute_id = 1;
      v.rm_data_type = QV_UINT32;
      v.rm_value.val_uint32 = port_;
      response->addValues(&v, 1);
    }
    response->done();
  }
  // Every attribute gets a result, and a null error reports success. Only ID 1 changes anything.
  void setAttributeValues(RMAttributeIdResponse* response, rm_attribute_value* values,
                          unsigned int count) override {
    std::lock_guard<std::mutex> g(mutex_);
    for (unsigned int i = 0; i < count; ++i) {
      if (values[i].rm_attribute_id == 1) port_ = values[i].rm_value.val_uint32;
      response->addResult(values[i].rm_attribute_id, nullptr);
    }
    response->done();
  }

 private:
  // Guards port_, because queries and changes arrive on the framework's request threads.
  std::mutex mutex_;
  // The first query expects exactly this value; the test later changes it to 700.
  uint32_t port_ = 657;
};

class RoutedClass : public RMRccp {
 public:
  // The order matters: the handle has to be made before the resource is built on it. The new
  // resource is not kept here, as the class finds it again through findRcpByHandle.
  explicit RoutedClass(RMRmcp* rmcp) : RMRccp(kClass, RM_OBJECT_BASIC, rmcp) {
    setClassDefinition(kAttrs, 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    makeResourceHandles(0, 1, 1, &handle);
    new RoutedRcp(&handle, this);
  }
  // Answers for each handle separately, so an unknown one gets an error without stopping the rest.
  // The resource is deleted after its result has been added, and from then on its handle leads
  // nowhere.
  void undefineResources(RMUndefineResourcesResponse* response, qv_resource_handle* handles,
                         unsigned int count) override {
    for (unsigned int i = 0; i < count; ++i) {
      RMRcp* rcp = findRcpByHandle(&handles[i]);
      cu_error_t* err = nullptr;
      if (rcp == nullptr)
        cu_pkg_error(&err, tessel_rmf::RM_EINVALIDHANDLE, nullptr, nullptr, 1, 1, "no such resource");
      response->addResult(&handles[i], err);
      if (err != nullptr) cu_rel_error(err);
      if (rcp != nullptr) rcp->deleteRcp();
    }
    response->done();
  }
  // Public so that a test can copy it and address the resource with nothing else.
  qv_resource_handle handle{};
};

// cleanup() runs in this destructor. The tests declare the manager after the daemon and the
// QV_ROOT setting, so it is torn down while both are still in place.
class Rm : public RMRmcp {
 public:
  Rm() : RMRmcp("Test.RoutedRM", 1, nullptr, 0, 1) {}
  ~Rm() override { cleanup(); }
};

// Returns the port and reports through errnum: -1 if the call itself failed, otherwise the error
// in the response. The port is 0 unless exactly one attribute came back.
uint32_t queryPort(lv_sess_hndl_t s, const qv_resource_handle_t& h, int32_t* errnum) {
  lv_query_rsp_t* rsp = nullptr;
  const char* names[] = {"Port"};
  uint32_t port = 0;
  *errnum = -1;
  if (lv_query_p_handle_bp(s, &rsp, &h, names, 1) != 0) return 0;
  *errnum = rsp->lv_error.lv_errnum;
  if (rsp->lv_attr_count == 1) port = rsp->lv_attrs[0].lv_at_value.val_uint32;
  lv_free_response(rsp);
  return port;
}

// 0 means valid. -1 stands for a failed call and -2 for an answer that does not hold exactly one
// result; other values come from the response.
int32_t validate(lv_sess_hndl_t s, const qv_resource_handle_t& h) {
  lv_validate_rsp_t* rsp = nullptr;
  uint32_t n = 0;
  if (lv_validate_rsrc_hndl_bp(s, &rsp, &n, &h, 1) != 0) return -1;
  int32_t e = n == 1 ? rsp[0].lv_error.lv_errnum : -2;
  lv_free_response(rsp);
  return e;
}

// Filled in by the two callbacks. The starting values count as failure, so a callback that never
// ran cannot look like success.
struct AclResult {
  bool called = false;
  int32_t errnum = -1;
  int code = -1;
};

// Sends the ACL as a command group and collects the outcome in r, which lives on this stack, so
// the callbacks must run within the dispatch below. The completion callback ends the session, so a
// caller must not use s again after a completed group.
int32_t setAclByHandle(lv_sess_hndl_t s, const qv_resource_handle_t& h) {
  lv_cmdgrp_hndl_t grp = nullptr;
  if (lv_start_cmd_grp(s, 0, &grp) != 0) return -1;
  AclResult r;
  auto rspCb = [](lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
    auto* res = static_cast<AclResult*>(arg);
    res->called = true;
    res->errnum = rsp->lv_error.lv_errnum;
    lv_free_response(rsp);
  };
  auto doneCb = [](lv_sess_hndl_t sess, int code, void* arg) {
    static_cast<AclResult*>(arg)->code = code;
    lv_end_session(sess);
  };
  const char acl[] = "acl-bytes";
  // sizeof includes the terminating null, so 10 bytes are sent for the 9 characters.
  if (lv_set_acl_handle_ac(grp, rspCb, &r, &h, LV_ACL_TYPE_RESOURCE, 0, acl, sizeof(acl)) != 0 ||
      lv_send_cmd_grp(grp, doneCb, &r) != 0)
    return -1;
  lv_dispatch(s, 1);
  // Needs both the response and a clean end of the group; otherwise the result is -1, whatever
  // errnum holds.
  return r.called && r.code == 0 ? r.errnum : -1;
}

}  // namespace

// The steps build on each other: the query waits until the class is served, the change is
// confirmed by a second query, and undefining comes last because it removes the resource the
// others need.
TEST(HandleRouting, FrameworkHandlesAreServedByHandle) {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000c5\", \"cluster\": \"IW\", \"classes\": {}}";
  qvtest::Tolvd t(o);
  // Set before the manager is created, so that manager and client both work with this test's own
  // daemon.
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  Rm rm;
  auto* cls = new RoutedClass(&rm);
  // A copy, so it can still be sent after the resource is gone.
  const qv_resource_handle_t h = cls->handle;
  EXPECT_EQ(h.header, 0x00010000u | qv_class_id_of(kClass)) << "the header names the class";
  ASSERT_EQ(rm.start(nullptr), 0);

  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  int32_t err = -1;
  uint32_t port = 0;
  // Queries fail until the class is registered, so they are repeated for up to 30 s. err and port
  // keep the values of the last try for the checks below.
  qvtest::waitUntil(  // the manager registers in the background
      [&] {
        port = queryPort(s, h, &err);
        return err == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  EXPECT_EQ(err, 0) << "query by handle";
  EXPECT_EQ(port, 657u);

  lv_attribute_t a{};
  a.lv_at_name = const_cast<char*>("Port");
  a.lv_at_dtype = QV_UINT32;
  a.lv_at_value.val_uint32 = 700;
  lv_set_attrs_rsp_t* set = nullptr;
  ASSERT_EQ(lv_set_attr_handle_bp(s, &set, &h, &a, 1), 0);
  EXPECT_EQ(set->lv_error.lv_errnum, 0) << "change by handle: " << set->lv_error.lv_error_msg;
  lv_free_response(set);
  // Reads the value back, since a result without an error does not prove that the resource took
  // the new port.
  EXPECT_EQ(queryPort(s, h, &err), 700u);

  EXPECT_EQ(validate(s, h), 0) << "validate by handle";

  lv_undefine_rsp_t* undef = nullptr;
  ASSERT_EQ(lv_undefine_resource_bp(s, &undef, &h, nullptr), 0);
  EXPECT_EQ(undef->lv_error.lv_errnum, 0) << "undefine by handle: " << undef->lv_error.lv_error_msg;
  lv_free_response(undef);
  EXPECT_NE(validate(s, h), 0) << "the undefined handle is no longer valid";
  lv_end_session(s);
}

// Every try needs a session of its own, because setAclByHandle ends the one it is given.
TEST(HandleRouting, FrameworkHandlesTakeAnAclByHandle) {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000c6\", \"cluster\": \"IW\", \"classes\": {}}";
  qvtest::Tolvd t(o);
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  Rm rm;
  auto* cls = new RoutedClass(&rm);
  const qv_resource_handle_t h = cls->handle;
  ASSERT_EQ(rm.start(nullptr), 0);
  int32_t e = -1;
  int started = 0;
  qvtest::waitUntil(
      [&] {
        lv_sess_hndl_t s = nullptr;
        started = lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
        // Returning true stops the polling at once; the assertion after the wait then reports that
        // no session could be started, instead of running out the 30 s.
        if (started != 0) return true;
        e = setAclByHandle(s, h);  // ends the session
        return e == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  ASSERT_EQ(started, 0);
  EXPECT_EQ(e, 0) << "ACL by handle";
}
