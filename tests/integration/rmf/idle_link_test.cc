// The control point against a real tolvd: once registered and idle, its
// link thread and request threads do not wake; a request after the idle
// time is answered, and after tolvd is gone and back the manager registers
// again and serves.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "qv_test_support.h"
#include "rmf/RMRccp.h"
#include "rmf/RMRmcp.h"
#include "thread_probe.h"

using namespace tessel_rmf2v;

namespace {

const RMPersAttrDefs kAttrs[] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}}};

class IdleClass : public RMRccp {
 public:
  explicit IdleClass(RMRmcp* rmcp) : RMRccp("Test.Idle", RM_OBJECT_BASIC, rmcp) {
    setClassDefinition(kAttrs, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
  }
};

class Rm : public RMRmcp {
 public:
  Rm() : RMRmcp("Test.IdleRM", 1, nullptr, 0, 1) {}
  ~Rm() override { cleanup(); }
};

// Lists the class until tolvd answers (the manager may be registering);
// gives up after 30 s.
bool served(const qvtest::Tolvd& t) {
  return qvtest::waitUntil(
      [&] {
        auto r = t.tolv({"list", "Test.Idle", "ResourceHandle"});
        return r.exit_code == 0 && r.json.is_array();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
}

qvtest::Tolvd::Options profile() {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000c4\", \"cluster\": \"IW\", \"classes\": {}}";
  return o;
}

}  // namespace

TEST(IdleLink, RegisteredManagerThreadsSleepUntilARequest) {
  qvtest::Tolvd t(profile());
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  Rm rm;
  new IdleClass(&rm);
  // a sanitizer's own helper thread comes with the first thread created;
  // let it come before the count
  std::thread([] {}).join();
  std::set<int> before = rmftest::threadIds();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rm.start(nullptr), 0);
  ASSERT_TRUE(served(t));
  std::set<int> threads = rmftest::newThreads(before);
  ASSERT_EQ(threads.size(), 6u);  // the link thread and five request threads
  // 1.5 s idle: a 200 ms tick in each would be about 45 wake-ups
  EXPECT_LE(rmftest::wakeUpsWhileIdle(threads, std::chrono::milliseconds(1500)), 2);
  EXPECT_TRUE(served(t));  // still answering after the idle time
}

TEST(IdleLink, ManagerRegistersAgainWhenTolvdIsBack) {
  qvtest::Tolvd first(profile());
  qvtest::ScopedEnv root("QV_ROOT", first.root());
  Rm rm;
  new IdleClass(&rm);
  ASSERT_EQ(rm.start(nullptr), 0);
  ASSERT_TRUE(served(first));
  first.stop();
  // a second tolvd on the same local socket: the manager, which was blocked
  // waiting for requests, sees the loss and registers with the new one
  qvtest::Process second;
  second.start({qvtest::binPath("tolvd"), "--foreground", "--profile", first.root() + "/profile.json"},
               {{"QV_ROOT", first.root()}}, first.root() + "/tolvd2.log");
  ASSERT_TRUE(served(first)) << first.log();
}
