// The retry policy through the seam's clock: the backoff bounds, full jitter
// inside them, the budget and the try count that end a loop, and a fault that
// will not change ending it at once. The in-memory Env's clock moves only by
// the waits, so no test sleeps.
#include <gtest/gtest.h>

#include <vector>

#include "qv_os.h"
#include "qv_os_mem.h"
#include "qv_retry.h"

namespace {

// Records every wait; the clock moves by each one.
class WaitLog : public qv_os::MemEnv {
 public:
  WaitLog() : MemEnv("/r") {}
  void sleepMicros(int64_t us) override {
    waits.push_back(us);
    MemEnv::sleepMicros(us);
  }
  std::vector<int64_t> waits;
};

using qv_os::Attempt;

TEST(Retry, BackoffBoundsDoubleFromATenthOfASecondToAFewSeconds) {
  const qv_os::RetryPolicy p = qv_os::backoffPolicy(60'000'000);
  const int64_t want[] = {100'000, 200'000, 400'000, 800'000, 1'600'000, 3'200'000, 3'200'000, 3'200'000};
  for (int n = 1; n <= static_cast<int>(std::size(want)); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(qv_os::retryBound(p, n), want[n - 1]);
  }
  EXPECT_EQ(qv_os::retryBound(qv_os::fixedPolicy(3, 2'000'000), 7), 2'000'000);
}

TEST(Retry, JitteredWaitsStayInsideTheirBoundsAndTheBudget) {
  WaitLog env;
  qv_os::ScopedEnv use(&env);
  qv_os::RetryPolicy p = qv_os::backoffPolicy(60'000'000);
  p.seed = 7;
  int tries = 0;
  EXPECT_EQ(qv_os::retry(p,
                         [&] {
                           ++tries;
                           return Attempt::Again;
                         }),
            Attempt::Again);
  ASSERT_EQ(static_cast<int>(env.waits.size()), tries - 1);
  int64_t total = 0;
  int below_half = 0;
  for (size_t i = 0; i < env.waits.size(); ++i) {
    const int64_t bound = qv_os::retryBound(p, static_cast<int>(i) + 1);
    EXPECT_GE(env.waits[i], 0);
    EXPECT_LE(env.waits[i], bound) << "wait " << i;
    if (env.waits[i] < bound / 2) ++below_half;
    total += env.waits[i];
  }
  EXPECT_LE(total, p.budget_us);
  // Full jitter: the waits spread over their range, not all at the bound.
  EXPECT_GT(below_half, 0);
  // A 60 s budget at about 1.6 s a wait holds many tries, and the last wait
  // that would have ended past it was not taken: what is left is less than
  // the next bound.
  EXPECT_GT(tries, 20);
  EXPECT_LT(p.budget_us - total, qv_os::retryBound(p, tries));
}

TEST(Retry, EachOutcomeEndsTheLoopAsItShould) {
  struct Case {
    const char* what;
    qv_os::RetryPolicy policy;
    int fails;  // tries that answer fault before the outcome below
    Attempt then;
    int wantTries;
    std::vector<int64_t> wantWaits;
    Attempt wantResult;
  };
  const Case cases[] = {
      {.what = "done at once: no wait",
       .policy = qv_os::fixedPolicy(11, 2'000'000),
       .fails = 0,
       .then = Attempt::Done,
       .wantTries = 1,
       .wantWaits = {},
       .wantResult = Attempt::Done},
      {.what = "done on the third try: two fixed pauses",
       .policy = qv_os::fixedPolicy(11, 2'000'000),
       .fails = 2,
       .then = Attempt::Done,
       .wantTries = 3,
       .wantWaits = {2'000'000, 2'000'000},
       .wantResult = Attempt::Done},
      {.what = "never done: eleven tries, ten pauses",
       .policy = qv_os::fixedPolicy(11, 2'000'000),
       .fails = 100,
       .then = Attempt::Done,
       .wantTries = 11,
       .wantWaits = std::vector<int64_t>(10, 2'000'000),
       .wantResult = Attempt::Again},
      // Bad: a refusal that will not change ends the loop with no wait.
      {.what = "stop at once",
       .policy = qv_os::backoffPolicy(60'000'000),
       .fails = 0,
       .then = Attempt::Stop,
       .wantTries = 1,
       .wantWaits = {},
       .wantResult = Attempt::Stop},
      {.what = "stop after two faults that may pass",
       .policy = qv_os::fixedPolicy(0, 100'000),
       .fails = 2,
       .then = Attempt::Stop,
       .wantTries = 3,
       .wantWaits = {100'000, 100'000},
       .wantResult = Attempt::Stop},
      // A budget that holds two pauses of 0.4 s but not a third.
      {.what = "budget",
       .policy = {.first_wait_us = 400'000, .max_wait_us = 400'000, .budget_us = 1'000'000},
       .fails = 100,
       .then = Attempt::Done,
       .wantTries = 3,
       .wantWaits = {400'000, 400'000},
       .wantResult = Attempt::Again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitLog env;
    qv_os::ScopedEnv use(&env);
    int tries = 0;
    const Attempt got = qv_os::retry(c.policy, [&] { return ++tries > c.fails ? c.then : Attempt::Again; });
    EXPECT_EQ(got, c.wantResult);
    EXPECT_EQ(tries, c.wantTries);
    EXPECT_EQ(env.waits, c.wantWaits);
  }
}

TEST(Retry, RemainingBudgetFollowsTheClock) {
  WaitLog env;
  qv_os::ScopedEnv use(&env);
  qv_os::Retrier r(qv_os::fixedPolicy(0, 1'000'000));
  EXPECT_EQ(r.remainingMicros(), INT64_MAX);
  qv_os::RetryPolicy p{.first_wait_us = 1'000'000, .max_wait_us = 1'000'000, .budget_us = 2'500'000};
  qv_os::Retrier b(p);
  EXPECT_EQ(b.remainingMicros(), 2'500'000);
  EXPECT_TRUE(b.waitBeforeNext());
  EXPECT_EQ(b.remainingMicros(), 1'500'000);
  EXPECT_TRUE(b.waitBeforeNext());
  EXPECT_EQ(b.tries(), 3);
  EXPECT_FALSE(b.waitBeforeNext());  // a third pause would end past the budget
  EXPECT_EQ(b.remainingMicros(), 500'000);
}

}  // namespace
