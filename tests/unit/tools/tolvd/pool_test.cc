// tolvd's worker pool: posted tasks reach workers that wait idle, a socket
// armed in the pool's epoll set wakes a worker with its key, a task that
// waits for another process makes room for the tasks behind it, and stop()
// runs what was posted before it. A wait of 10 s stands for "never".
#include "pool.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

using tolvd::WorkerPool;
constexpr auto kNever = std::chrono::seconds(10);

TEST(WorkerPool, TasksPostedToIdleWorkersRun) {
  WorkerPool pool(2);
  // One at a time, so that the workers wait idle when most are posted.
  for (int i = 0; i < 200; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    pool.post([done] { done->set_value(); });
    ASSERT_EQ(ran.wait_for(kNever), std::future_status::ready) << "task " << i;
  }
}

TEST(WorkerPool, AnArmedSocketWakesAWorkerWithItsKey) {
  std::promise<std::pair<uint64_t, bool>> got;
  auto seen = got.get_future();
  std::atomic<bool> once{false};
  WorkerPool pool(2, [&](uint64_t key) {
    if (!once.exchange(true)) got.set_value({key, pool.onWorker()});
  });
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = 42;
  ASSERT_EQ(epoll_ctl(pool.epollFd(), EPOLL_CTL_ADD, sv[0], &ev), 0);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  ASSERT_EQ(seen.wait_for(kNever), std::future_status::ready);
  const auto [key, on_worker] = seen.get();
  EXPECT_EQ(key, 42u);
  EXPECT_TRUE(on_worker) << "the handler runs on the pool's own thread";
  EXPECT_FALSE(pool.onWorker()) << "the test's thread is none of the pool's";
  pool.stop();
  close(sv[0]);
  close(sv[1]);
}

TEST(WorkerPool, ATaskWaitingForAnotherProcessMakesRoomForTheNext) {
  WorkerPool pool(1);
  std::promise<void> second_ran, first_done;
  auto second = second_ran.get_future().share();
  auto first = first_done.get_future();
  pool.post([&] {
    WorkerPool::Blocking waiting;
    second.wait_for(kNever);
    first_done.set_value();
  });
  pool.post([&] { second_ran.set_value(); });
  ASSERT_EQ(first.wait_for(kNever), std::future_status::ready);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the task behind the waiting one ran on an added thread";
}

TEST(WorkerPool, StopRunsWhatWasPostedBeforeIt) {
  std::atomic<int> ran{0};
  WorkerPool pool(2);
  for (int i = 0; i < 50; ++i) pool.post([&] { ran++; });
  pool.stop();
  EXPECT_EQ(ran.load(), 50);
  pool.post([&] { ran++; });  // dropped after the stop
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
