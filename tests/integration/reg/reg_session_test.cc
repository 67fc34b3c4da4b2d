// Session starts against real Tolv daemons and TCP stand-ins: the local
// daemon, a server, one that refuses, one that never answers, one that
// answers after the wait; the record of a late start is freed by its thread,
// which tries no more once its creator has gone.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ms_session.h"
#include "ms_start_threads.h"
#include "ms_tolv.h"
#include "qv_os_fault.h"
#include "qv_reg_fixture.h"

namespace {

using MS = ManagementServerRccp;

// Waits (at most 60 s, a deadline, not a measurement) until every session
// record is freed.
bool recordsFreed() {
  return qvtest::waitUntil([] { return ms_internal::sessionRecordsInUse() == 0; }, std::chrono::seconds(60),
                           std::chrono::milliseconds(100));
}

class RegSession : public RegTest {};

TEST_F(RegSession, OpensToTheLocalDaemonAndToAServer) {
  startServer("");
  struct Case {
    const char* what;
    const char* target;
    uint64_t nodeId;  // announced by the daemon reached
  };
  const Case cases[] = {
      {"null target: the local daemon", nullptr, 0xa1},
      {"empty target: the local daemon", "", 0xa1},
      {"a server by address", "127.0.0.2", 0xc3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lv_sess_hndl_t s = nullptr;
    ms_internal::setUNAUTHmode();
    ASSERT_EQ(ms_internal::startTOLVsession(c.target, &s, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
    ms_internal::clearUNAUTHmode();
    uint64_t node = 0;
    ASSERT_EQ(lv_session_node_info(s, &node, nullptr), 0);
    EXPECT_EQ(node, c.nodeId);
    EXPECT_STREQ(lv_session_sec_mech(s), "none");  // started inside the bracket
    EXPECT_EQ(ms_internal::stopTOLVsession(s), 0);
    EXPECT_NE(ms_internal::stopTOLVsession(s), 0);  // an ended session is refused
  }
  EXPECT_EQ(ms_internal::sessionRecordsInUse(), 0);
}

// Starts one after another wake the thread the first one made rather than
// make one each; an idle thread ends after its idle time.
TEST_F(RegSession, StartsOneAfterAnotherShareAKeptThread) {
  startServer("");
  const uint64_t before = ms_internal::startThreadsMade();
  for (int i = 0; i < 5; ++i) {
    // the thread of the start before goes idle just after its start has
    // answered: the next start comes once it waits
    if (i > 0) {
      ASSERT_TRUE(qvtest::waitUntil([] { return ms_internal::startThreadsIdle() > 0; },
                                    std::chrono::seconds(60), std::chrono::milliseconds(1)));
    }
    lv_sess_hndl_t s = nullptr;
    ms_internal::setUNAUTHmode();
    ASSERT_EQ(ms_internal::startTOLVsession("127.0.0.2", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
    ms_internal::clearUNAUTHmode();
    EXPECT_EQ(ms_internal::stopTOLVsession(s), 0);
  }
  // a thread an earlier test kept may serve them all
  EXPECT_LE(ms_internal::startThreadsMade() - before, 1u);
  EXPECT_TRUE(qvtest::waitUntil([] { return ms_internal::startThreadsAlive() == 0; },
                                std::chrono::seconds(60), std::chrono::milliseconds(100)));
}

TEST_F(RegSession, BracketIsCountedAcrossThreads) {
  ms_internal::setUNAUTHmode();
  ms_internal::setUNAUTHmode();  // a second start inside the first one's bracket
  ms_internal::clearUNAUTHmode();
  ASSERT_NE(getenv("QV_SEC_MECH"), nullptr);
  EXPECT_STREQ(getenv("QV_SEC_MECH"), "none");  // the other start is still inside
  ms_internal::clearUNAUTHmode();
  ASSERT_NE(getenv("QV_SEC_MECH"), nullptr);
  EXPECT_STREQ(getenv("QV_SEC_MECH"), "");  // defined and empty
  ms_internal::clearUNAUTHmode();           // an unpaired clear changes nothing
  ms_internal::setUNAUTHmode();
  EXPECT_STREQ(getenv("QV_SEC_MECH"), "none");
  ms_internal::clearUNAUTHmode();
}

// A start outside the bracket proves its host even while another thread is
// inside one (and the process-wide variable says "none"); the local Tolv ACL
// update does too.
TEST_F(RegSession, AnotherThreadsBracketDoesNotReachThisStart) {
  std::thread other([] { ms_internal::setUNAUTHmode(); });
  other.join();  // that thread's bracket stays open
  ASSERT_STREQ(getenv("QV_SEC_MECH"), "none");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(ms_internal::startTOLVsession(nullptr, &s, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
  EXPECT_STREQ(lv_session_sec_mech(s), "");
  EXPECT_EQ(ms_internal::stopTOLVsession(s), 0);
  // inside this thread's own bracket the start is unauthenticated
  ms_internal::setUNAUTHmode();
  ASSERT_EQ(ms_internal::startTOLVsession(nullptr, &s, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
  ms_internal::clearUNAUTHmode();
  EXPECT_STREQ(lv_session_sec_mech(s), "none");
  EXPECT_EQ(ms_internal::stopTOLVsession(s), 0);
  ms_internal::clearUNAUTHmode();  // closes the other thread's bracket
}

TEST_F(RegSession, RefusedServerFailsWithoutWaiting) {
  startServer("");
  lv_sess_hndl_t s = nullptr;
  // nothing listens on 127.0.0.4 at the server's port: a refusal that
  // does not change, not retried for the minute of the budget
  EXPECT_EQ(ms_internal::startTOLVsession("127.0.0.4", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ms_internal::lastSessionFailure().cause, ms_internal::SessionCause::Other);
  EXPECT_EQ(ms_internal::sessionRecordsInUse(), 0);  // the creator freed it: the thread was done
}

TEST_F(RegSession, SilentServerGivesUpAfterTheWaitAndTheThreadFreesTheRecord) {
  startServer("");
  qvtest::ScopedEnv timeout("QV_LV_TIMEOUT", "12");
  qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "10");
  StandIn silent("127.0.0.3", server_->port(), StandIn::Silent);
  lv_sess_hndl_t s = nullptr;
  EXPECT_EQ(ms_internal::startTOLVsession("127.0.0.3", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ms_internal::lastSessionFailure().cause, ms_internal::SessionCause::Timeout);
  EXPECT_EQ(ms_internal::sessionRecordsInUse(), 1);  // still the thread's
  EXPECT_TRUE(recordsFreed());
}

// The stand-in relays from an address of its own, and a host proof names
// the address the client reached: only an unauthenticated start opens
// through it, so the test starts inside the bracket.
TEST_F(RegSession, LateSessionIsEndedByItsThread) {
  startServer("");
  qvtest::ScopedEnv timeout("QV_LV_TIMEOUT", "20");
  qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "2");
  StandIn late("127.0.0.5", server_->port(), StandIn::Late, 5, "127.0.0.2");
  lv_sess_hndl_t s = nullptr;
  ms_internal::setUNAUTHmode();
  EXPECT_EQ(ms_internal::startTOLVsession("127.0.0.5", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 1);
  ms_internal::clearUNAUTHmode();
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(recordsFreed());
  // the session opened after the wait was ended, not left open
  EXPECT_TRUE(qvtest::waitUntil([&] { return late.clientClosed(); }, std::chrono::seconds(10),
                                std::chrono::milliseconds(100)));
}

// The seam's clock at a quarter of the real pace: the retry budget of a
// start thread outlasts its creator's wait, as when the thread began late.
class SlowClock : public qv_os::FaultEnv {
 public:
  int64_t nowMicros() override { return origin_ + (qv_os::posixEnv()->nowMicros() - origin_) / 4; }

 private:
  const int64_t origin_ = qv_os::posixEnv()->nowMicros();
};

// A try that fails after the creator gave up, with budget left for another
// one, is not repeated: the thread frees the record and stops.
TEST_F(RegSession, ThreadWhoseCreatorLeftTriesNoMore) {
  startServer("");
  qvtest::ScopedEnv timeout("QV_LV_TIMEOUT", "2");
  qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "1");
  StandIn silent("127.0.0.9", server_->port(), StandIn::Silent);
  SlowClock clock;
  qv_os::ScopedEnv seam(&clock);
  lv_sess_hndl_t s = nullptr;
  EXPECT_EQ(ms_internal::startTOLVsession("127.0.0.9", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 1);
  EXPECT_TRUE(recordsFreed());
  EXPECT_EQ(silent.connections(), 1);
  // the seam is replaced only once no start thread runs
  EXPECT_TRUE(
      qvtest::waitUntil([] { return ms_internal::startThreadsIdle() == ms_internal::startThreadsAlive(); },
                        std::chrono::seconds(60), std::chrono::milliseconds(10)));
}

}  // namespace

namespace {

// A server at its session bound sheds the start; the start is tried again
// with backoff and gets through once a session ends within the budget.
// With the budget spent while the bound holds, the user is told the server
// is busy, in its own words.
TEST_F(RegSession, StartToASheddingServerRetriesUntilASessionEnds) {
  // at its bound the server holds a start 100 ms before it refuses it
  startServer("", {{"QV_TOLVD_MAX_SESSIONS", "1"}, {"QV_TOLVD_WAIT_MS", "100"}});
  ms_internal::setUNAUTHmode();
  lv_sess_hndl_t first = nullptr;
  ASSERT_EQ(ms_internal::startTOLVsession("127.0.0.2", &first, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
  {
    qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "2");
    lv_sess_hndl_t s = nullptr;
    EXPECT_EQ(ms_internal::startTOLVsession("127.0.0.2", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 1);
    EXPECT_EQ(ms_internal::lastSessionFailure().cause, ms_internal::SessionCause::Busy);
    EXPECT_NE(ms_internal::lastSessionFailure().text.find("busy"), std::string::npos)
        << ms_internal::lastSessionFailure().text;
  }
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ms_internal::stopTOLVsession(first);
  });
  lv_sess_hndl_t second = nullptr;
  const int rc = ms_internal::startTOLVsession("127.0.0.2", &second, LV_SESSION_OPTS_LOCAL_SCOPE);
  release.join();
  ms_internal::clearUNAUTHmode();
  ASSERT_EQ(rc, 0) << ms_internal::lastSessionFailure().text;
  EXPECT_EQ(ms_internal::stopTOLVsession(second), 0);
  EXPECT_TRUE(recordsFreed());
}

}  // namespace

namespace {

std::string messageOf(cu_error_t* e) {
  char* m = nullptr;
  cu_get_errmsg(e, &m);
  std::string s = m ? m : "";
  cu_rel_errmsg(m);
  return s;
}

// A start whose connection breaks mid-greeting (as when the server's own
// start deadline passes while the network loses packets) is tried again
// within the budget; when every try breaks, the user is told the connection
// broke, in the library's words.
TEST_F(RegSession, StartsTheNetworkBreaksAreTriedAgain) {
  startServer("");
  constexpr int kAll = 1 << 20;
  struct Case {
    const char* what;
    StandIn::Mode mode;
    int broken;          // connections broken or garbled
    const char* budget;  // QV_VESK_RETRY_BUDGET
    int rc;
    ms_internal::SessionCause cause;
    const char* wantMessage;  // the start of the user's message when it failed
  };
  const Case cases[] = {
      {.what = "two cut, the third gets through",
       .mode = StandIn::HangsUp,
       .broken = 2,
       .budget = "20",
       .rc = 0,
       .cause = ms_internal::SessionCause::None,
       .wantMessage = ""},
      {.what = "every one cut",
       .mode = StandIn::HangsUp,
       .broken = kAll,
       .budget = "1",
       .rc = 1,
       .cause = ms_internal::SessionCause::Broken,
       .wantMessage = "2652-049 "},
      // Bad: an answer that does not decode is the peer's, not the network's.
      {.what = "an answer that does not decode",
       .mode = StandIn::Garbles,
       .broken = kAll,
       .budget = "20",
       .rc = 1,
       .cause = ms_internal::SessionCause::Refused,
       .wantMessage = "2652-008 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", c.budget);
    StandIn cut("127.0.0.6", server_->port(), c.mode, 0, "127.0.0.2", c.broken);
    lv_sess_hndl_t s = nullptr;
    ms_internal::setUNAUTHmode();
    const int rc = ms_internal::startTOLVsession("127.0.0.6", &s, LV_SESSION_OPTS_LOCAL_SCOPE);
    ms_internal::clearUNAUTHmode();
    ASSERT_EQ(rc, c.rc) << ms_internal::lastSessionFailure().text;
    EXPECT_EQ(ms_internal::lastSessionFailure().cause, c.cause);
    if (rc == 0) {
      EXPECT_EQ(cut.connections(), c.broken + 1);
      EXPECT_EQ(ms_internal::stopTOLVsession(s), 0);
      continue;
    }
    // a refusal is not tried again; a broken start is, until the budget ends
    if (c.cause == ms_internal::SessionCause::Refused)
      EXPECT_EQ(cut.connections(), 1);
    else
      EXPECT_GT(cut.connections(), 1);
    cu_error_t* e = ms_internal::sessionError(3, "f", "127.0.0.6");
    EXPECT_EQ(messageOf(e).rfind(c.wantMessage, 0), 0u) << messageOf(e);
    if (c.cause == ms_internal::SessionCause::Broken)
      EXPECT_NE(messageOf(e).find("session start failed"), std::string::npos) << messageOf(e);
    cu_rel_error(e);
  }
  EXPECT_TRUE(recordsFreed());
}

// The protocol query asks and changes nothing: one whose connection breaks
// after it was sent is asked again on a new session.
TEST_F(RegSession, AProtocolQueryTheNetworkBreaksIsAskedAgain) {
  ServerAnswers answers;
  answers.mask = 24;
  startServer(authClassJson(answers));
  qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "20");
  StandIn cut("127.0.0.7", server_->port(), StandIn::DropsRequest, 0, "127.0.0.2", 1);
  uint64_t mask = 0;
  cu_error_t* err = nullptr;
  EXPECT_EQ(ms_internal::querySupportedProtocols("127.0.0.7", mask, &err), 0);
  EXPECT_EQ(mask, 24u);
  EXPECT_EQ(err, nullptr);
  cu_rel_error(err);
  EXPECT_EQ(cut.connections(), 2);
}

}  // namespace
