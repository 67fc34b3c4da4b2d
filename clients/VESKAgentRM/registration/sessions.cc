// Sessions with the Tolv daemons of management servers: a start retried
// with backoff while the server sheds load or the network fails, that never
// keeps its caller waiting past the define's budget; the end of a session;
// the unauthenticated-start bracket around QV_SEC_MECH.
// Thread-safety: any thread may start sessions; each start has its own
// record shared with one start thread (a kept one, see ms_start_threads.h)
// and guarded by the record's lock.
// The bracket is counted under its own leaf mutex.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_start_threads.h"
#include "qv_mutex.h"
#include "qv_retry.h"

namespace {

using ms_internal::SessionCause;

constexpr int64_t kRetryMargin = 100 * 1000;  // microseconds

// The record shared by the thread that asks for a session (the creator) and
// the session thread. ref_cnt: 2 while both hold it, 1 once one has let go;
// whoever finds 1 when done frees it. The creator fills the fields above
// lock before the thread starts; neither party writes them afterwards.
struct StartSessionArgs_t {
  char target[257] = {};  // at most 256 characters and the terminator
  lv_session_opts_t scope{};
  int unauth = 0;         // started inside its creator's unauthenticated bracket
  int64_t budget_us = 0;  // how long the creator waits; the retries end by then
  qv::Mutex lock;
  std::condition_variable condvar;  // ref_cnt fell to 1
  lv_sess_hndl_t handle GUARDED_BY(lock) = nullptr;
  int handle_is_valid GUARDED_BY(lock) = 0;
  int ref_cnt GUARDED_BY(lock) = 0;
  int rc GUARDED_BY(lock) = 0;
  SessionCause cause GUARDED_BY(lock) = SessionCause::None;  // of the last failed try
  char why[512] GUARDED_BY(lock) = {};                       // the library's text of that try
};

std::atomic<int> g_records{0};

StartSessionArgs_t* newRecord() {
  auto* a = new (std::nothrow) StartSessionArgs_t;
  if (a != nullptr) g_records.fetch_add(1);
  return a;
}

// REQUIRES: the caller is the last holder.
void freeRecord(StartSessionArgs_t* a) EXCLUDES(a->lock) {
  delete a;
  g_records.fetch_sub(1);
}

void noteFailure(StartSessionArgs_t* a, SessionCause cause, const std::string& why) REQUIRES(a->lock) {
  a->cause = cause;
  std::strncpy(a->why, why.c_str(), sizeof a->why - 1);
  a->why[sizeof a->why - 1] = '\0';
}

// One session start with the record's target (none for an empty target).
int startOnce(StartSessionArgs_t* a, lv_sess_hndl_t* handle) {
  if (a->target[0] == '\0') {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "NULL hostname passed - using NULL in call to lv_start_session");
    return lv_start_session_mech(nullptr, 0, a->scope, a->unauth ? "none" : "", handle);
  }
  qv_contact_t contact;
  contact.type = QV_CONTACT_IP;
  contact.point.ip.name = a->target;
  contact.point.ip.port = 0;
  return lv_start_session_mech(&contact, 1, a->scope, a->unauth ? "none" : "", handle);
}

// The unauthenticated bracket: the number of starts inside it.
qv::Mutex g_mech_mutex;
int g_unauth_starts GUARDED_BY(g_mech_mutex) = 0;

// How deep this thread is inside the bracket. A session start takes its
// mechanism from here, not from QV_SEC_MECH: the variable belongs to the
// whole process, and another thread's bracket must not make this thread's
// start unauthenticated (nor the other way round).
thread_local int t_unauth_depth = 0;

// The session thread of one start: tries until it has a session, the cause
// will not pass or the budget is spent, then hands the outcome over or,
// when the creator has left, ends the session and frees the record.
void* startThread(void* arg) {
  auto* a = static_cast<StartSessionArgs_t*>(arg);
  // the pending error of a failed attempt goes with the start: the thread
  // serves later starts
  struct ClearErrorOnExit {
    ~ClearErrorOnExit() { cu_clear_error(); }
  } clearOnExit;
  lv_sess_hndl_t handle = nullptr;
  int rc = -1;
  // A refusal for load, a connect that timed out or an unreachable network
  // may pass: tried again with backoff until the budget the
  // creator waits is spent. A refusal that will not change ends at once.
  // The retries end a little before the creator stops waiting, so that it
  // learns the cause of the last try rather than a bare time-out.
  const qv_os::RetryPolicy policy =
      qv_os::backoffPolicy(a->budget_us > 2 * kRetryMargin ? a->budget_us - kRetryMargin : a->budget_us / 2);
  qv_os::Retrier retrier(policy);
  for (;;) {
    bool alone;
    {
      qv::MutexLock hold(a->lock);
      alone = a->ref_cnt == 1;
    }
    if (alone) {
      freeRecord(a);
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "creator thread has already moved on. Returning from %s.", "__startTOLVsession");
      return nullptr;
    }
    rc = startOnce(a, &handle);
    if (rc == 0) break;
    const std::string why = ms_internal::tolvErrorText();
    const SessionCause cause = ms_internal::classifySessionStart(rc, why);
    {
      qv::MutexLock hold(a->lock);
      noteFailure(a, cause, why);
    }
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to establish session to %s (try %d, code %d): %s", a->target,
                      retrier.tries(), rc, why.c_str());
    if (!ms_internal::sessionCauseMayPass(cause) || !retrier.waitBeforeNext()) break;
  }

  // Handed: the creator has the outcome and owns the record (it is not
  // touched again here); Mine: the creator left, the record is freed here.
  enum class After { Handed, Mine, Damaged } after;
  {
    qv::MutexLock hold(a->lock);
    if (a->ref_cnt == 2) {
      if (rc == 0) {
        a->handle = handle;
        a->handle_is_valid = 1;
        a->rc = 0;
        if (VESK_TRACE_INFO()) pTrace->recordf(1, "session established to tolv on [%s]\n", a->target);
      } else {
        a->handle_is_valid = 0;
        a->rc = rc;
        if (VESK_TRACE_ERRORS())
          pTrace->recordf(
              0, "session not established to tolv on [%s] and creating thread is still waiting for it.\n",
              a->target);
      }
      a->ref_cnt = 1;
      a->condvar.notify_one();
      after = After::Handed;
    } else if (a->ref_cnt == 1) {
      if (rc == 0) {
        // nobody will use it: end it, so that no open session is lost
        lv_end_session(handle);
        if (VESK_TRACE_INFO())
          pTrace->recordf(
              1,
              "session established to tolv on [%s], but creating thread is now no longer waiting for it.\n",
              a->target);
      } else if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(
            0,
            "session not established to tolv on [%s] and creating thread is now no longer waiting for it.\n",
            a->target);
      }
      after = After::Mine;
    } else {
      // ref_cnt only ever holds 2 or 1; anything else is memory damage: the
      // record is left alone rather than freed twice.
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "Internal error in %s, line %d.", "__startTOLVsession", __LINE__);
      after = After::Damaged;
    }
  }
  if (after == After::Mine) freeRecord(a);
  if (after == After::Damaged && rc == 0) lv_end_session(handle);
  return nullptr;
}

}  // namespace

namespace ms_internal {

int sessionRecordsInUse() { return g_records.load(); }

int startTOLVsession(const char* pNodeName, lv_sess_hndl_t* handle, lv_session_opts_t scope) {
  const int64_t budget = ms_internal::retryMicrosLeft();
  if (budget <= 0) {
    ms_internal::setLastSessionFailure(SessionCause::Timeout,
                                       "the define's time for session starts is spent");
    return 1;
  }
  ms_internal::setLastSessionFailure(SessionCause::None, "");
  StartSessionArgs_t* a = newRecord();
  if (a == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to allocate StartSessionArgs_t, returning error code");
    return 1;
  }
  a->budget_us = budget;
  a->unauth = t_unauth_depth > 0 ? 1 : 0;
  if (pNodeName != nullptr) {
    std::strncpy(a->target, pNodeName, 256);
    a->target[256] = '\0';
  }
  a->scope = scope;

  int result = 1;
  bool creatorFrees = true;  // false once the record is the thread's
  {
    // Held until the wait below, so the thread's first look at ref_cnt comes
    // after the creator waits or has given up.
    qv::UniqueMutexLock hold(a->lock);
    a->ref_cnt = 2;
    const int crc = ms_internal::runOnStartThread(&startThread, a);
    if (crc != 0) {
      // no other party exists: the record is freed here
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to create thread - %s", strerror(crc));
    } else if (!hold.waitUntil(a->condvar,
                               std::chrono::steady_clock::now() + std::chrono::microseconds(budget),
                               [a]() REQUIRES(a->lock) { return a->ref_cnt == 1; })) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "__startTOLVSession timed out after %lld ms. Returning error code",
                        static_cast<long long>(budget / 1000));
      std::string why = "no session within " + std::to_string(budget / 1000) + " ms";
      if (a->why[0] != '\0') why += std::string(": ") + a->why;
      // the cause the tries met so far, if one ended; else the silence
      ms_internal::setLastSessionFailure(a->cause != SessionCause::None ? a->cause : SessionCause::Timeout,
                                         why);
      a->ref_cnt = 1;  // the record is the thread's now
      creatorFrees = false;
    } else if (a->rc == 0 && a->handle_is_valid == 1) {
      if (handle != nullptr) *handle = a->handle;
      ms_internal::setLastSessionFailure(SessionCause::None, "");
      result = 0;
    } else {
      ms_internal::setLastSessionFailure(a->cause, a->why);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "session could not be establised to [%s]", a->target);
    }
  }
  if (creatorFrees) freeRecord(a);
  return result;
}

int stopTOLVsession(lv_sess_hndl_t handle) {
  const int rc = lv_end_session(handle);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "lv_end_session() returned %d", rc);
    return rc;
  }
  return 0;
}

void setUNAUTHmode() {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called,  calling putenv(\"QV_SEC_MECH=none\")", "setUNAUTHmode");
  static char none[] = "QV_SEC_MECH=none";
  {
    qv::MutexLock hold(g_mech_mutex);
    if (g_unauth_starts++ == 0) putenv(none);
  }
  ++t_unauth_depth;
}

void clearUNAUTHmode() {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called,  calling putenv(\"QV_SEC_MECH=\")", "clearUNAUTHmode");
  static char empty[] = "QV_SEC_MECH=";
  {
    qv::MutexLock hold(g_mech_mutex);
    // the variable is emptied only when no other start is inside the bracket
    if (g_unauth_starts > 0 && --g_unauth_starts == 0) putenv(empty);
  }
  if (t_unauth_depth > 0) --t_unauth_depth;
}

}  // namespace ms_internal
