// The control point's lane of long requests against a real tolvd: while
// long requests hold every long-request worker, enumerations are still
// answered on the one request thread, one long request more is answered
// busy at once (and never reaches the class), and once the held ones are
// answered the lane takes long requests again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_test_support.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRccp.h"
#include "rmf/RMResponses.h"
#include "rmf/RMRmcp.h"

using namespace tessel_rmf2v;

namespace {

const RMActionDefs kActions[] = {{"Hold", nullptr, nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0}}};
const RMPersAttrDefs kAttrs[] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}}};

// "Hold" waits until the test opens the gate; the class counts the holds
// that reached it.
class LaneClass : public RMRccp {
 public:
  explicit LaneClass(RMRmcp* rmcp) : RMRccp("Test.Lane", RM_OBJECT_BASIC, rmcp) {
    setClassDefinition(kAttrs, 1, nullptr, 0, nullptr, 0, nullptr, 0, kActions, 1, nullptr, 0);
  }
  void invokeClassAction(RMActionResponse* response, int, qv_structured_data*) override {
    std::unique_lock<std::mutex> lk(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
    response->done();
  }
  int entered() {
    std::lock_guard<std::mutex> g(mutex_);
    return entered_;
  }
  void open() {
    std::lock_guard<std::mutex> g(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;    // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

class Rm : public RMRmcp {
 public:
  Rm() : RMRmcp("Test.LaneRM", 1, nullptr, 0, 1) {}
  ~Rm() override { cleanup(); }
};

int firstErrnum(const qvtest::Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return 0;
  return r.json["errors"][0].value("errnum", 0);
}

}  // namespace

TEST(LongLane, QueriesStayAnsweredAndAnExtraLongRequestIsBusy) {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000c5\", \"cluster\": \"IW\", \"classes\": {}}";
  // a request the manager never answers fails within this, not minutes
  o.env = {{"QV_TOLVD_RM_TIMEOUT", "20"}};
  qvtest::Tolvd t(o);
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  Rm rm;
  auto* cls = new LaneClass(&rm);
  rm.setLongRequestWorkers(2);
  ASSERT_EQ(rm.start(nullptr), 0);  // one request thread: the holds alone would take it
  ASSERT_TRUE(qvtest::waitUntil(
      [&] {
        return t.tolv({"list", "Test.Lane", "ResourceHandle"}).exit_code == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100)));

  std::vector<qvtest::Tolvd::TolvResult> held(2);
  std::vector<std::thread> holders;
  for (auto& r : held) holders.emplace_back([&t, &r] { r = t.tolv({"action", "Test.Lane", "Hold"}); });
  const bool bothHeld = qvtest::waitUntil([&] { return cls->entered() == 2; }, std::chrono::seconds(20));
  EXPECT_TRUE(bothHeld);

  if (bothHeld) {
    // the request thread is free for the enumeration
    const auto listed = t.tolv({"list", "Test.Lane", "ResourceHandle"});
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    // a third long request finds both workers taken
    const auto third = t.tolv({"action", "Test.Lane", "Hold"});
    EXPECT_EQ(firstErrnum(third), tessel_rmf::RM_EBUSY) << third.out << third.err;
    EXPECT_EQ(cls->entered(), 2) << "the refused request reached the class";
  }
  cls->open();
  for (auto& h : holders) h.join();
  for (const auto& r : held) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // the lane is free again: a long request after the held ones is served
  for (int i = 0; i < 3; ++i) {
    const auto again = t.tolv({"action", "Test.Lane", "Hold"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  }
  EXPECT_EQ(cls->entered(), 5);
}
