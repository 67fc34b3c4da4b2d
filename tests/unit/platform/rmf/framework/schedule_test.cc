// RMSchedule: operations run once, in time order, on the timer thread;
// removing a pending one cancels it, removing one that ran is harmless; an
// idle timer thread sleeps until woken.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rmf/RMSchedule.h"
#include "thread_probe.h"

using tessel_rmf::RMSchedule;

namespace {

struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> ran;
  // Waits (with a generous deadline, not a timing check) for n entries.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return ran.size() >= n; });
  }
};

struct Op {
  Log* log;
  std::string name;
};

void record(void* arg) {
  auto* op = static_cast<Op*>(arg);
  std::lock_guard<std::mutex> g(op->log->m);
  op->log->ran.push_back(op->name);
  op->log->cv.notify_all();
}

struct timespec inMs(long ms) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

TEST(Schedule, RunsInTimeOrderAndRemovedOperationsNever) {
  Log log;
  Op a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, last{&log, "last"};
  RMSchedule s;
  // added out of order; "b" is removed before it is due
  s.addOperation("c", record, &c, inMs(300));
  void* hb = s.addOperation("b", record, &b, inMs(200));
  s.addOperation("a", record, &a, inMs(0));
  s.addOperation("last", record, &last, inMs(400));
  EXPECT_EQ(s.removeOperation(hb), 1);
  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.ran, (std::vector<std::string>{"a", "c", "last"}));
  EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(Schedule, RemovingAnOperationThatRanIsHarmless) {
  Log log;
  Op a{&log, "a"};
  RMSchedule s;
  void* h = s.addOperation("a", record, &a, inMs(0));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(s.removeOperation(h), 0);
  EXPECT_EQ(s.removeOperation(h), 0);
  EXPECT_EQ(s.removeOperation(reinterpret_cast<void*>(uintptr_t{999999})), 0);
  EXPECT_EQ(s.addOperation("null", nullptr, nullptr, inMs(0)), nullptr);
}

namespace {
struct Chain {
  RMSchedule* s;
  Log* log;
  Op next;
};
void addFromInside(void* arg) {
  auto* c = static_cast<Chain*>(arg);
  c->s->addOperation("next", record, &c->next, inMs(0));
}
}  // namespace

TEST(Schedule, AnOperationMayScheduleTheNextOne) {
  Log log;
  RMSchedule s;
  Chain c{&s, &log, Op{&log, "next"}};
  s.addOperation("first", addFromInside, &c, inMs(0));
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(log.ran[0], "next");
}

TEST(Schedule, DestructorDropsPendingOperations) {
  Log log;
  Op a{&log, "a"};
  {
    RMSchedule s;
    s.addOperation("a", record, &a, inMs(3600 * 1000));
  }
  EXPECT_TRUE(log.ran.empty());
}

namespace {
struct FarAway {
  static void never(void*) {}
};
}  // namespace

// An idle schedule sleeps: with nothing pending, or with its one operation
// an hour away, the timer thread does not wake (it used to every second).
TEST(Schedule, IdleTimerThreadDoesNotWake) {
  std::set<int> before = rmftest::threadIds();
  RMSchedule empty;
  RMSchedule far;
  far.addOperation("far", FarAway::never, nullptr, inMs(3600 * 1000));
  std::set<int> timers = rmftest::newThreads(before);
  ASSERT_EQ(timers.size(), 2u);
  // 2.5 s of idleness: a thread that re-checks every second wakes twice
  // each; one that sleeps until due wakes at most once (settling)
  EXPECT_LE(rmftest::wakeUpsWhileIdle(timers, std::chrono::milliseconds(2500)), 1);
}

// A timer thread asleep until a far-away operation is woken by an earlier
// addition and by the removal of the far one, and runs what is now due.
TEST(Schedule, AdditionWakesTheTimerThreadSleepingUntilALaterOperation) {
  Log log;
  Op soon{&log, "soon"}, later{&log, "later"};
  RMSchedule s;
  void* far = s.addOperation("far", FarAway::never, nullptr, inMs(3600 * 1000));
  s.addOperation("soon", record, &soon, inMs(0));
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(s.removeOperation(far), 1);
  s.addOperation("later", record, &later, inMs(100));
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(log.ran, (std::vector<std::string>{"soon", "later"}));
}

// A due time past what nanoseconds since the epoch can hold stays pending
// (it overflowed before) and can still be removed.
TEST(Schedule, FarFutureTimeStaysPending) {
  RMSchedule s;
  struct timespec last = {std::numeric_limits<time_t>::max(), 999999999L};
  void* h = s.addOperation("never", FarAway::never, nullptr, last);
  EXPECT_EQ(s.pendingCount(), 1u);
  EXPECT_EQ(s.removeOperation(h), 1);
}
