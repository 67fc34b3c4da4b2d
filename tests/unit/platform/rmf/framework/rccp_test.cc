// Control-point bases: resource registration, handle look-up, default slots
// answering with framework errors, unique handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

#include "rmf/RMExceptions.h"
#include "rmf/RMMonitor.h"
#include "rmf/RMRccp.h"
#include "rmf/RMRmcp.h"

using namespace tessel_rmf2v;

TEST(ControlPoints, ResourcesRegisterAndDefaultSlotsAnswerErrors) {
  // The offline form takes the node id and cluster name directly, which is why both can be read
  // back before any start.
  RMRmcp rmcp("test.rm", RMRmcp::Offline{0xa1, "IW"});
  EXPECT_EQ(rmcp.getNodeId(), 0xa1u);
  EXPECT_STREQ(rmcp.getClusterName(), "IW");
  EXPECT_EQ(rmcp.start(nullptr), -1);  // offline: no threads

  // There is no matching delete for the class control point: rmcp.cleanup() at the end of the test
  // disposes of it.
  auto* rccp = new RMRccp("Test.Class", RM_OBJECT_BASIC, &rmcp);
  qv_resource_handle hs[3];
  // Three handles are made but only the first two get a resource. The third stays well formed yet
  // unregistered, which is what the failing look-ups below need.
  ASSERT_EQ(rccp->makeResourceHandles(0, 1, 3, hs), 0);
  std::set<std::string> texts;
  for (auto& h : hs) texts.insert(rm_handle_text(h));
  EXPECT_EQ(texts.size(), 3u);

  auto* a = new RMRcp(&hs[0], rccp, 1);
  // The pointer can be dropped because constructing the object registers it with rccp, as the
  // count of 2 below confirms.
  new RMRcp(&hs[1], rccp, 1);
  EXPECT_EQ(rccp->findRcpByHandle(&hs[0]), a);
  EXPECT_EQ(rccp->findRcpByHandle(&hs[2]), nullptr);
  EXPECT_EQ(rccp->rcpCount(), 2u);
  EXPECT_EQ(a->isBoundTo(), 0);

  RMValidateResourceHandlesResponse v;
  // Results come back in the order of the input, one per handle, so index 2 is the handle without
  // a resource.
  rccp->validateResourceHandles(&v, hs, 3);
  ASSERT_EQ(v.results().size(), 3u);
  EXPECT_FALSE(v.results()[0].error);
  EXPECT_FALSE(v.results()[1].error);
  EXPECT_EQ(v.results()[2].error.get()->cu_error_id, tessel_rmf::RM_EINVALIDHANDLE);

  int ids[] = {0, 5};
  RMAttributeValueResponse g;
  // Each requested id gets its own error, in request order, and the call completes the response
  // itself, with no done() from the test.
  a->getAttributeValues(&g, ids, 2);
  ASSERT_EQ(g.errors().size(), 2u);
  EXPECT_EQ(g.errors()[1].id, 5);
  EXPECT_EQ(g.errors()[1].error.get()->cu_error_id, tessel_rmf::RM_EINVALIDATTRID);
  EXPECT_TRUE(g.isComplete());

  RMActionResponse act;
  rccp->invokeClassAction(&act, 7, nullptr);
  ASSERT_EQ(act.errors().size(), 1u);
  EXPECT_EQ(act.errors()[0].error.get()->cu_error_id, tessel_rmf::RM_EINVALIDACTIONID);

  // This also ends the use of the pointer a. One of the two resources is left, hence the single
  // handle enumerated next.
  a->deleteRcp();
  EXPECT_EQ(rccp->findRcpByHandle(&hs[0]), nullptr);
  RMEnumResourcesResponse e;
  rccp->enumerateResources(&e);
  ASSERT_EQ(e.handles().size(), 1u);
  // the remaining resource is deleted with its class control point
  rmcp.cleanup();
}

namespace {
// Counts the reports the monitor asks for.
class SampledClass : public RMRccp {
 public:
  using RMRccp::RMRccp;
  // Called from the monitor while the test thread waits, so the counters change only under m.
  void reportDynAttributeValues(int* ids, unsigned int count, RMAttributeValueResponse* response) override {
    std::lock_guard<std::mutex> g(m);
    // lastId changes only for a request for one attribute with no response object. Any other form
    // of call leaves it at -1 and fails the check for id 2.
    if (count == 1 && response == nullptr) lastId = ids[0];
    ++reports;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  int reports = 0;
  int lastId = -1;
};
}  // namespace

TEST(ControlPoints, MonitorReportsSampledAttributesUntilStopped) {
  RMRmcp rmcp("test.rm", RMRmcp::Offline{1, "IW"});
  auto* cls = new SampledClass("Test.Sampled", RM_OBJECT_BASIC, &rmcp);
  {
    // The inner scope destroys the monitor before rmcp.cleanup() runs, so it does not outlive the
    // class it samples.
    tessel_rmf::RMMonitor mon(cls);
    EXPECT_THROW(mon.startSampling(-1, 1), tessel_base::CException);
    mon.startSampling(2, 1);
    EXPECT_TRUE(mon.isSampling(2));
    {
      std::unique_lock<std::mutex> lk(cls->m);
      // The predicate covers a report that arrives before the wait begins, and 30 seconds is only
      // an upper limit.
      ASSERT_TRUE(cls->cv.wait_for(lk, std::chrono::seconds(30), [&] { return cls->reports > 0; }));
      EXPECT_EQ(cls->lastId, 2);
    }
    mon.stopSampling(2);
    mon.stopSampling(2);  // harmless
    EXPECT_FALSE(mon.isSampling(2));
  }
  rmcp.cleanup();
}

TEST(ControlPoints, DeleteRcpWaitsForARequestUsingTheResource) {
  RMRmcp rmcp("test.rm", RMRmcp::Offline{1, "IW"});
  auto* rccp = new RMRccp("Test.Life", RM_OBJECT_BASIC, &rmcp);
  qv_resource_handle h;
  rccp->makeResourceHandles(0, 1, 1, &h);
  auto* rcp = new RMRcp(&h, rccp, 1);
  std::atomic<bool> deleted{false};
  std::thread undefine;
  {
    // a resource-level request holds the resource
    std::shared_lock<std::shared_mutex> inUse(rccp->rcpLifeMutex());
    // The deletion needs its own thread because it blocks on the lock held here. Starting it after
    // the lock is taken keeps it from getting in first.
    undefine = std::thread([&] {
      rcp->deleteRcp();
      deleted = true;
    });
    // the deletion cannot finish while the request runs; the object is
    // still usable here
    EXPECT_EQ(rcp->getResourceVariety(), 1u);
    // The flag is set only after deleteRcp() returns, so it must still be false however far the
    // other thread has got.
    EXPECT_FALSE(deleted.load());
  }
  // The join comes after the shared lock is released; inside the scope it would wait forever.
  undefine.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(rccp->findRcpByHandle(&h), nullptr);
  rmcp.cleanup();
}
