// The controller loop: SIGTERM stops with status 0, SIGHUP refreshes, an
// idle loop sleeps until a signal or a stop request.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "rmf/RMDaemon.h"
#include "thread_probe.h"

namespace {

class CountingDaemon : public tessel_rmf2v::RMDaemon {
 public:
  using RMDaemon::RMDaemon;
  void refresh() override {
    ++refreshes;
    kill(getpid(), SIGTERM);  // next: stop
  }
  int refreshes = 0;
};

}  // namespace

TEST(Daemon, HangupRefreshesAndTermStopsWithStatusZero) {
  char dir[] = "/tmp/rmf_daemon_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("QV_ROOT", dir, 1);
  CountingDaemon d("test.daemon", 4096, 16384, "*:Errors=255", "*:*=255", 0);
  // the signals are blocked in this thread now: they wait for handleSRC
  kill(getpid(), SIGHUP);
  EXPECT_EQ(d.handleSRC(0), 0);
  EXPECT_EQ(d.refreshes, 1);
  EXPECT_EQ(access((std::string(dir) + "/var/qv/log/test.daemon/trace").c_str(), F_OK), 0);
  unsetenv("QV_ROOT");
  std::filesystem::remove_all(dir);
}

TEST(Daemon, ForcedStopReturnsFailureStatus) {
  char dir[] = "/tmp/rmf_daemon_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("QV_ROOT", dir, 1);  // the trace file goes below the temporary root
  tessel_rmf2v::RMDaemon d("test.daemon2", 4096, 16384, "", "", 0);
  d.stopForce();
  EXPECT_EQ(d.handleSRC(0), 1);
  unsetenv("QV_ROOT");
  std::filesystem::remove_all(dir);
}

// The controller loop sleeps until a signal or a stop request: idle, its
// thread does not wake (it used to every 200 ms), and a stop asked from
// another thread still ends it.
TEST(Daemon, IdleLoopDoesNotWakeAndStopsOnRequest) {
  char dir[] = "/tmp/rmf_daemon_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("QV_ROOT", dir, 1);
  tessel_rmf2v::RMDaemon d("test.daemon3", 4096, 16384, "", "", 0);
  std::set<int> before = rmftest::threadIds();
  std::atomic<int> status{-1};
  std::thread loop([&] { status = d.handleSRC(0); });
  std::set<int> loopThread = rmftest::newThreads(before);
  ASSERT_EQ(loopThread.size(), 1u);
  // 1 s idle: a 200 ms tick would wake five times
  EXPECT_LE(rmftest::wakeUpsWhileIdle(loopThread, std::chrono::milliseconds(1000)), 1);
  d.requestStop(3);
  loop.join();
  EXPECT_EQ(status.load(), 3);
  unsetenv("QV_ROOT");
  std::filesystem::remove_all(dir);
}
