// Why a session start failed: each kind of failure the client library
// reports mapped to a cause (retried or not) and to the message a user sees,
// the server's or the network's own words included.
#include <gtest/gtest.h>

#include <string>

#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_session.h"

namespace {

using ms_internal::SessionCause;

// Feeds made-up result codes and error texts through the steps that follow a failed session start,
// without contacting a server. classifySessionStart turns a code and text into a cause,
// sessionCauseMayPass says whether that cause is retried, and sessionError builds the user's error
// from what setLastSessionFailure stored, so the store has to come first. The second test covers
// the time budget those retries share, read from the environment and pinned by a DefineBudget
// object while it lives. The stored failure and the environment outlast a single call, so the
// steps depend on their order.
std::string message(cu_error_t* e) {
  // Null at the start, so a call that hands back no text reads as an empty string below.
  char* m = nullptr;
  cu_get_errmsg(e, &m);
  // Copied before the library's buffer is released; the returned string does not depend on it.
  std::string s = m ? m : "";
  cu_rel_errmsg(m);
  return s;
}

// The code alone does not settle the cause. LV_EAUTH is Refused for "host not trusted" but Timeout
// for "no proof of the host came back", and LV_ENOCONTACT splits into NoRoute, Timeout and Other
// by its text. A change to the wording of those texts can therefore change what is retried.
TEST(SessionCause, EachFailureHasItsCauseMessageAndRetry) {
  struct Case {
    const char* what;
    int rc;
    const char* text;  // the client library's error text
    SessionCause cause;
    // True in the table for Busy, NoRoute, Timeout and Broken, false for Refused and Other.
    bool retried;
    // An entry such as "2652-008 " pins only the message number; the longer ones also pin the host
    // name and the library's text on the line after.
    const char* wantMessage;  // the start of what the user sees
  };
  const Case cases[] = {
      {.what = "refused for load",
       .rc = LV_EBUSY,
       .text = "the Tolv daemon is busy: tolvd serves at most 4 sessions at once",
       .cause = SessionCause::Busy,
       .retried = true,
       .wantMessage = "2652-044 Unable to establish session with TOLV system at host \"ms1\": refused: the "
                      "server is busy. Try again later.\nthe Tolv daemon is busy: tolvd serves at most 4 "
                      "sessions at once\n"},
      // Bad: a refusal that is not for load is not taken for one.
      {.what = "refused, with words like a busy one",
       .rc = LV_EAUTH,
       .text = "the Tolv daemon refused the session: serves at most 4 sessions at once",
       .cause = SessionCause::Refused,
       .retried = false,
       .wantMessage = "2652-008 "},
      {.what = "no route",
       .rc = LV_ENOCONTACT,
       .text = "no Tolv daemon could be reached: ms1:657: connect: No route to host",
       .cause = SessionCause::NoRoute,
       .retried = true,
       .wantMessage = "2652-045 Unable to establish session with TOLV system at host \"ms1\": no route.\nno "
                      "Tolv daemon could be reached: ms1:657: connect: No route to host\n"},
      {.what = "network unreachable",
       .rc = LV_ENOCONTACT,
       .text = "no Tolv daemon could be reached: ms1:657: connect: Network is unreachable",
       .cause = SessionCause::NoRoute,
       .retried = true,
       .wantMessage = "2652-045 "},
      {.what = "connect timed out",
       .rc = LV_ENOCONTACT,
       .text = "no Tolv daemon could be reached: ms1:657: connect: timed out",
       .cause = SessionCause::Timeout,
       .retried = true,
       .wantMessage = "2652-046 Management server \"ms1\" did not answer in time.\nno Tolv daemon could be "
                      "reached: ms1:657: connect: timed out\n"},
      {.what = "greeting not answered",
       .rc = LV_ETIMEOUT,
       .text = "the Tolv daemon did not answer the session start",
       .cause = SessionCause::Timeout,
       .retried = true,
       .wantMessage = "2652-046 "},
      // The connection breaks (a reset, or the server's start deadline passed
      // while packets were lost): a later start may get through.
      {.what = "connection broke during the start",
       .rc = LV_ECOMM,
       .text = "session start failed: Connection reset by peer",
       .cause = SessionCause::Broken,
       .retried = true,
       .wantMessage = "2652-049 Unable to establish session with TOLV system at host \"ms1\": the connection "
                      "broke.\nsession start failed: Connection reset by peer\n"},
      {.what = "greeting could not be sent",
       .rc = LV_ECOMM,
       .text = "cannot greet the Tolv daemon",
       .cause = SessionCause::Broken,
       .retried = true,
       .wantMessage = "2652-049 "},
      // Bad: refusals that will not change end at once.
      {.what = "not trusted",
       .rc = LV_EAUTH,
       .text = "the Tolv daemon refused the session: host not trusted",
       .cause = SessionCause::Refused,
       .retried = false,
       .wantMessage = "2652-008 "},
      {.what = "bad version",
       .rc = LV_EPROTO,
       .text = "unexpected answer to the session start",
       .cause = SessionCause::Refused,
       .retried = false,
       .wantMessage = "2652-008 "},
      {.what = "an answer that does not decode",
       .rc = LV_EPROTO,
       .text = "session start failed: frame does not decode",
       .cause = SessionCause::Refused,
       .retried = false,
       .wantMessage = "2652-008 "},
      {.what = "the proof did not reach the server in time",
       .rc = LV_EAUTH,
       .text = "the Tolv daemon refused the session: authentication failed: no proof of the host came back",
       .cause = SessionCause::Timeout,
       .retried = true,
       .wantMessage = "2652-046 "},
      {.what = "authentication failed",
       .rc = LV_EAUTH,
       .text = "the Tolv daemon refused the session: the host proof does not verify",
       .cause = SessionCause::Refused,
       .retried = false,
       .wantMessage = "2652-008 "},
      {.what = "nothing listens",
       .rc = LV_ENOCONTACT,
       .text = "no Tolv daemon could be reached: ms1:657: connect: Connection refused",
       .cause = SessionCause::Other,
       .retried = false,
       .wantMessage = "2652-008 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SessionCause got = ms_internal::classifySessionStart(c.rc, c.text);
    EXPECT_EQ(got, c.cause);
    EXPECT_EQ(ms_internal::sessionCauseMayPass(got), c.retried);
    // sessionError below is given neither cause nor text, so this call has to store them for each
    // case first.
    ms_internal::setLastSessionFailure(got, c.text);
    cu_error_t* e = ms_internal::sessionError(3, "f", "ms1");
    // Fatal, because the next lines read and release the error.
    ASSERT_NE(e, nullptr);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with the wanted text.
    EXPECT_EQ(message(e).rfind(c.wantMessage, 0), 0u) << message(e);
    cu_rel_error(e);
  }
  // Code 0 is no failure and has no cause.
  EXPECT_EQ(ms_internal::classifySessionStart(0, ""), SessionCause::None);
}

// Retries within one define draw on a single deadline, however many budget objects are nested.
TEST(SessionCause, ADefinesStartsShareOneBudget) {
  struct Case {
    const char* setting;  // QV_VESK_RETRY_BUDGET; null: unset
    // The setting is in seconds and the result in microseconds: "5" gives 5'000'000.
    int64_t wantMicros;
  };
  const Case cases[] = {
      {.setting = nullptr, .wantMicros = 60'000'000},
      {.setting = "5", .wantMicros = 5'000'000},
      // Bad settings fall back to the default.
      {.setting = "0", .wantMicros = 60'000'000},
      {.setting = "-3", .wantMicros = 60'000'000},
      {.setting = "soon", .wantMicros = 60'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting)
      setenv("QV_VESK_RETRY_BUDGET", c.setting, 1);
    else
      unsetenv("QV_VESK_RETRY_BUDGET");
    // The setting changes between rounds in one process, so it has to be read on each call; a
    // value kept from the first round would fail at "5".
    EXPECT_EQ(ms_internal::retryBudgetMicros(), c.wantMicros);
  }
  setenv("QV_VESK_RETRY_BUDGET", "5", 1);
  {
    const ms_internal::DefineBudget define;
    // Read once, so both bounds below judge the same moment.
    const int64_t left = ms_internal::retryMicrosLeft();
    // A bound and not an equality, since the deadline is fixed and time has passed since it was
    // set.
    EXPECT_LE(left, 5'000'000);
    EXPECT_GT(left, 0);
    // Raised while the define is open, to show that the running deadline does not follow the
    // setting.
    setenv("QV_VESK_RETRY_BUDGET", "50", 1);
    const ms_internal::DefineBudget inner;  // keeps the outer deadline
    // A deadline taken anew by the inner object would leave nearly 50'000'000 here and break the
    // bound.
    EXPECT_LE(ms_internal::retryMicrosLeft(), 5'000'000);
  }
  // Exact, because both objects are gone and no deadline is counting down.
  EXPECT_EQ(ms_internal::retryMicrosLeft(), 50'000'000);  // outside a define: a fresh budget
  unsetenv("QV_VESK_RETRY_BUDGET");
}

}  // namespace
