// The deadlines of a define on its thread: the commit margin before the
// requester's deadline, the bound it puts on the thread's Tolv calls (lifted
// while a rollback runs), the retry budget it caps, and when the commit
// point must roll back; which failed node management requests may have been
// stored all the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "lv.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "qv_os.h"

namespace {

constexpr int64_t kSecond = 1000 * 1000;

int64_t now() { return qv_os::env()->nowMicros(); }

TEST(DefineDeadline, CommitMarginIsAFifthOfTheWindowAtMostTwoSeconds) {
  struct Case {
    int64_t window;
    int64_t margin;
  } cases[] = {
      {.window = 100 * kSecond, .margin = 2 * kSecond},  // bounded
      {.window = 10 * kSecond, .margin = 2 * kSecond},   // exactly the bound
      {.window = 5 * kSecond, .margin = kSecond},        // a fifth
      {.window = 0, .margin = 0},                        // no time at all
      {.window = -kSecond, .margin = 0},                 // already past
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(ms_internal::commitMarginMicros(c.window), c.margin);
  }
}

TEST(DefineDeadline, TheDefineBoundsItsCallsAndItsRetries) {
  unsetenv("QV_VESK_RETRY_BUDGET");
  EXPECT_FALSE(ms_internal::commitDeadlinePassed());  // outside a define
  EXPECT_EQ(ms_internal::commitMicrosLeft(), INT64_MAX);
  {
    // the requester waits 10 s: the define commits by 8 s, its calls end
    // by then, and its retries (60 s budget) too
    const ms_internal::DefineBudget define(now() + 10 * kSecond);
    EXPECT_LE(ms_internal::commitMicrosLeft(), 8 * kSecond);
    EXPECT_GT(ms_internal::commitMicrosLeft(), 0);
    EXPECT_LE(ms_internal::retryMicrosLeft(), 8 * kSecond);
    EXPECT_LE(lv_thread_deadline_left(), 8000);
    EXPECT_GE(lv_thread_deadline_left(), 0);
    EXPECT_FALSE(ms_internal::commitDeadlinePassed());
    {
      // a rollback reaches the local tolvd past the deadline too
      const ms_internal::CallsUnbounded rollback;
      EXPECT_EQ(lv_thread_deadline_left(), -1);
    }
    EXPECT_LE(lv_thread_deadline_left(), 8000);
    EXPECT_GE(lv_thread_deadline_left(), 0);
    const ms_internal::DefineBudget inner(now() + 100 * kSecond);  // keeps the outer deadlines
    EXPECT_LE(ms_internal::commitMicrosLeft(), 8 * kSecond);
  }
  EXPECT_EQ(lv_thread_deadline_left(), -1);
  EXPECT_EQ(ms_internal::commitMicrosLeft(), INT64_MAX);
}

TEST(DefineDeadline, ARequestAlreadyPastItsDeadlineCommitsNothing) {
  const ms_internal::DefineBudget define(now() - kSecond);
  EXPECT_TRUE(ms_internal::commitDeadlinePassed());
  EXPECT_EQ(ms_internal::commitMicrosLeft(), 0);
  EXPECT_EQ(ms_internal::retryMicrosLeft(), 0);
  EXPECT_EQ(lv_thread_deadline_left(), 0);
}

TEST(DefineDeadline, WithoutARequestDeadlineTheManagerTimeoutHolds) {
  setenv("QV_TOLVD_RM_TIMEOUT", "7", 1);
  EXPECT_EQ(ms_internal::defaultRequestWindowMicros(), 7 * kSecond);
  {
    const ms_internal::DefineBudget define;  // an internal define: no response
    EXPECT_LE(ms_internal::commitMicrosLeft(), 7 * kSecond - kSecond * 7 / 5);
    EXPECT_GT(ms_internal::commitMicrosLeft(), 0);
  }
  setenv("QV_TOLVD_RM_TIMEOUT", "none", 1);
  EXPECT_EQ(ms_internal::defaultRequestWindowMicros(), 100 * kSecond);
  unsetenv("QV_TOLVD_RM_TIMEOUT");
  EXPECT_EQ(ms_internal::defaultRequestWindowMicros(), 100 * kSecond);
}

TEST(NodeMgmtOutcome, UnknownOnlyWhereTheServerMayHaveStoredTheNode) {
  struct Case {
    const char* what;
    int callRc;
    int32_t errnum;
    bool unknown;
  } cases[] = {
      {.what = "call timed out", .callRc = LV_ETIMEOUT, .errnum = 0, .unknown = true},
      {.what = "connection broke", .callRc = LV_ECOMM, .errnum = 0, .unknown = true},
      {.what = "server's manager timed out", .callRc = 0, .errnum = TOLV_ERMTIMEOUT, .unknown = true},
      {.what = "server's manager went away", .callRc = 0, .errnum = TOLV_ERMTERM, .unknown = true},
      // answers that say the request was not taken
      {.what = "answered", .callRc = 0, .errnum = 0, .unknown = false},
      {.what = "access denied", .callRc = 0, .errnum = TOLV_EACCESS, .unknown = false},
      {.what = "no manager", .callRc = 0, .errnum = TOLV_ERMNOTAVAIL, .unknown = false},
      {.what = "bad argument", .callRc = LV_EINVAL, .errnum = 0, .unknown = false},
      {.what = "undecodable answer", .callRc = LV_EPROTO, .errnum = 0, .unknown = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ms_internal::nodeMgmtOutcomeUnknown(c.callRc, c.errnum), c.unknown);
  }
}

}  // namespace
