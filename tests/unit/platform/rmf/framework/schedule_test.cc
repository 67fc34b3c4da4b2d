// RMSchedule: operations run once, in time order, on the timer thread;
// removing a pending one cancels it, removing one that ran is harmless.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rmf/RMSchedule.h"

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
