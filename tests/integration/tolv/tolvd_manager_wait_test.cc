// Requests that wait for a slow resource manager hold no tolvd thread:
// with many of them outstanding, tolvd's thread count stays at its fixed
// pools and its own classes stay answered; each is answered when the
// manager answers, and one the manager never answers ends with "did not
// answer in time" at tolvd's deadline while tolvd keeps serving.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_fake_manager.h"
#include "qv_test_support.h"
#include "qv_wait.h"

namespace {

using qvtest::FakeManager;
using qvtest::Tolvd;

const char* kProfile = R"({
  "node_id": 162,
  "rm_classes": ["T.Slow"],
  "classes": {"T.Local": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "x"}]}}
})";

// A manager of class T.Slow whose action Hold is answered only once the
// test releases it.
qvtest::FakeManagerOptions holding(const Tolvd& t) {
  return {.socket = t.root() + "/var/qv/soc/tolvd.sock",
          .name = "T.SlowRM",
          .class_name = "T.Slow",
          .actions = {"Hold"}};
}

int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

int firstErrnum(const Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return 0;
  return r.json["errors"][0]["errnum"].get<int>();
}

TEST(TolvdManagerWait, WaitingRequestsHoldNoThread) {
  // Fixed pools: 4 remote workers, 2 for greetings, 2 for local sessions.
  Tolvd host({kProfile,
              "127.0.0.1",
              {{"QV_TOLVD_WORKERS", "4"}, {"QV_TOLVD_START_WORKERS", "2"}, {"QV_TOLVD_LOCAL_WORKERS", "2"}}});
  FakeManager rm(holding(host));
  const int before = threadsOf(host.pid());
  ASSERT_GT(before, 0);

  constexpr int kWaiting = 40;
  std::vector<std::thread> clients;
  std::mutex mu;
  std::vector<int> codes;
  for (int i = 0; i < kWaiting; ++i)
    clients.emplace_back([&] {
      auto r = host.tolv({"action", "T.Slow", "Hold"});
      std::lock_guard<std::mutex> g(mu);
      codes.push_back(r.exit_code);
    });
  ASSERT_TRUE(qvtest::waitUntil([&] { return rm.held() == kWaiting; }, std::chrono::seconds(60)))
      << rm.held() << " of " << kWaiting << " requests reached the manager\n"
      << host.log();

  // Every request waits for the manager now: tolvd's threads are its pools
  // and the few of its own (loop, manager link, deadlines), not one more per
  // waiting request; and what tolvd answers itself is answered at once.
  const int during = threadsOf(host.pid());
  EXPECT_LE(during, before + 2) << "threads before " << before << ", with " << kWaiting
                                << " requests waiting " << during;
  auto local = host.tolv({"list", "T.Local"});
  EXPECT_EQ(local.exit_code, 0) << local.out << local.err;

  rm.release();
  for (auto& t : clients) t.join();
  ASSERT_EQ(codes.size(), static_cast<size_t>(kWaiting));
  for (int c : codes) EXPECT_EQ(c, 0) << "each waiting request is answered once the manager answers";
}

TEST(TolvdManagerWait, AnUnansweredRequestEndsAtTheDeadline) {
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_RM_TIMEOUT", "1"}}});
  FakeManager rm(holding(host));
  auto r = host.tolv({"action", "T.Slow", "Hold"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(firstErrnum(r), TOLV_ERMTIMEOUT) << r.out << r.err;
  // The late answer finds nobody waiting; tolvd and the manager go on.
  rm.release();
  auto again = host.tolv({"action", "T.Slow", "Hold"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err << host.log();
  EXPECT_EQ(host.tolv({"list", "T.Local"}).exit_code, 0);
}

}  // namespace
