// Sessions with the Tolv daemons of management servers: a start retried
// with backoff while the server sheds load or the network fails, that never
// keeps its caller waiting past the define's budget; the end of a session;
// the unauthenticated-start bracket around QV_SEC_MECH.
// Thread-safety: any thread may start sessions; each start has its own
// record shared with one start thread (a kept one, see ms_start_threads.h)
// and guarded by the record's lock.
// The bracket is counted under its own leaf mutex.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_start_threads.h"
#include "qv_retry.h"

namespace {

using ms_internal::SessionCause;

constexpr int64_t kRetryMargin = 100 * 1000;  // microseconds

// The record shared by the thread that asks for a session (the creator) and
// the session thread. ref_cnt: 2 while both hold it, 1 once one has let go;
// whoever finds 1 when done frees it.
struct StartSessionArgs_t {
  char target[257];  // at most 256 characters and the terminator
  lv_sess_hndl_t handle;
  int handle_is_valid;  // guarded by lock
  lv_session_opts_t scope;
  int unauth;  // started inside its creator's unauthenticated bracket
  pthread_cond_t condvar;
  pthread_mutex_t lock;
  int64_t budget_us;   // how long the creator waits; the retries end by then
  int ref_cnt;         // guarded by lock
  int rc;              // guarded by lock
  SessionCause cause;  // guarded by lock: of the last failed try
  char why[512];       // guarded by lock: the library's text of that try
};

std::atomic<int> g_records{0};

int init_StartSessionArgs(StartSessionArgs_t* a) {
  a->target[0] = '\0';
  a->handle = nullptr;
  a->handle_is_valid = 0;
  a->unauth = 0;
  a->budget_us = 0;
  a->ref_cnt = 0;
  a->rc = 0;
  a->cause = SessionCause::None;
  a->why[0] = '\0';
  int rc = pthread_mutex_init(&a->lock, nullptr);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "phtread_mutex_init() failed - %s", strerror(rc));
    return 1;
  }
  rc = pthread_cond_init(&a->condvar, nullptr);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "phtread_cond_init() failed - %s", strerror(rc));
    pthread_mutex_destroy(&a->lock);
    return 1;
  }
  return 0;
}

void reset_StartSessionArgs(StartSessionArgs_t* a) {
  pthread_mutex_destroy(&a->lock);
  pthread_cond_destroy(&a->condvar);
}

StartSessionArgs_t* newRecord() {
  auto* a = static_cast<StartSessionArgs_t*>(std::malloc(sizeof(StartSessionArgs_t)));
  if (a != nullptr) g_records.fetch_add(1);
  return a;
}

// REQUIRES: lock not held; the caller is the last holder.
void freeRecord(StartSessionArgs_t* a) {
  reset_StartSessionArgs(a);
  std::free(a);
  g_records.fetch_sub(1);
}

// REQUIRES: a->lock held.
void noteFailure(StartSessionArgs_t* a, SessionCause cause, const std::string& why) {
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
pthread_mutex_t g_mech_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_unauth_starts = 0;  // guarded by g_mech_mutex

// How deep this thread is inside the bracket. A session start takes its
// mechanism from here, not from QV_SEC_MECH: the variable belongs to the
// whole process, and another thread's bracket must not make this thread's
// start unauthenticated (nor the other way round).
thread_local int t_unauth_depth = 0;

}  // namespace

namespace ms_internal {
int sessionRecordsInUse() { return g_records.load(); }
}  // namespace ms_internal

void* ManagementServerRccp::__startTOLVsession(void* arg) {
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
    pthread_mutex_lock(&a->lock);
    if (a->ref_cnt == 1) {
      pthread_mutex_unlock(&a->lock);
      freeRecord(a);
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "creator thread has already moved on. Returning from %s.", "__startTOLVsession");
      return nullptr;
    }
    pthread_mutex_unlock(&a->lock);
    rc = startOnce(a, &handle);
    if (rc == 0) break;
    const std::string why = ms_internal::tolvErrorText();
    const SessionCause cause = ms_internal::classifySessionStart(rc, why);
    pthread_mutex_lock(&a->lock);
    noteFailure(a, cause, why);
    pthread_mutex_unlock(&a->lock);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to establish session to %s (try %d, code %d): %s", a->target,
                      retrier.tries(), rc, why.c_str());
    if (!ms_internal::sessionCauseMayPass(cause) || !retrier.waitBeforeNext()) break;
  }

  pthread_mutex_lock(&a->lock);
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
    pthread_cond_signal(&a->condvar);
    pthread_mutex_unlock(&a->lock);
    return nullptr;
  }
  if (a->ref_cnt == 1) {
    if (rc == 0) {
      // nobody will use it: end it, so that no open session is lost
      lv_end_session(handle);
      if (VESK_TRACE_INFO())
        pTrace->recordf(
            1, "session established to tolv on [%s], but creating thread is now no longer waiting for it.\n",
            a->target);
    } else if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(
          0, "session not established to tolv on [%s] and creating thread is now no longer waiting for it.\n",
          a->target);
    }
    pthread_mutex_unlock(&a->lock);
    freeRecord(a);
    return nullptr;
  }
  // ref_cnt only ever holds 2 or 1; anything else is memory damage: the
  // record is left alone rather than freed twice.
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "Internal error in %s, line %d.", "__startTOLVsession", __LINE__);
  pthread_mutex_unlock(&a->lock);
  if (rc == 0) lv_end_session(handle);
  return nullptr;
}

int ManagementServerRccp::startTOLVsession(const char* pNodeName, lv_sess_hndl_t* handle,
                                           lv_session_opts_t scope) {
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
  if (init_StartSessionArgs(a) != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "failed initialization of StartSessionArgs_t, aborting");
    std::free(a);
    g_records.fetch_sub(1);
    return 1;
  }
  a->ref_cnt = 2;
  a->budget_us = budget;
  a->unauth = t_unauth_depth > 0 ? 1 : 0;
  if (pNodeName != nullptr) {
    std::strncpy(a->target, pNodeName, 256);
    a->target[256] = '\0';
  }
  a->scope = scope;

  // Held until the wait below, so the thread's first look at ref_cnt comes
  // after the creator waits or has given up.
  pthread_mutex_lock(&a->lock);
  const int crc = ms_internal::runOnStartThread(&ManagementServerRccp::__startTOLVsession, a);
  if (crc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to create thread - %s", strerror(crc));
    // no other party exists: the record is freed here
    pthread_mutex_unlock(&a->lock);
    freeRecord(a);
    return 1;
  }

  struct timeval now;
  gettimeofday(&now, nullptr);
  const int64_t end_us = static_cast<int64_t>(now.tv_usec) + budget;
  struct timespec deadline;
  deadline.tv_sec = now.tv_sec + end_us / 1000000;
  deadline.tv_nsec = static_cast<long>(end_us % 1000000) * 1000L;
  while (a->ref_cnt != 1) {
    const int wrc = pthread_cond_timedwait(&a->condvar, &a->lock, &deadline);
    if (wrc == ETIMEDOUT && a->ref_cnt != 1) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "__startTOLVSession timed out after %lld ms. Returning error code",
                        static_cast<long long>(budget / 1000));
      std::string why = "no session within " + std::to_string(budget / 1000) + " ms";
      if (a->why[0] != '\0') why += std::string(": ") + a->why;
      // the cause the tries met so far, if one ended; else the silence
      ms_internal::setLastSessionFailure(a->cause != SessionCause::None ? a->cause : SessionCause::Timeout,
                                         why);
      a->ref_cnt = 1;  // the record is the thread's now
      pthread_mutex_unlock(&a->lock);
      return 1;
    }
  }
  int result = 1;
  if (a->rc == 0 && a->handle_is_valid == 1) {
    if (handle != nullptr) *handle = a->handle;
    ms_internal::setLastSessionFailure(SessionCause::None, "");
    result = 0;
  } else {
    ms_internal::setLastSessionFailure(a->cause, a->why);
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "session could not be establised to [%s]", a->target);
  }
  pthread_mutex_unlock(&a->lock);
  freeRecord(a);
  return result;
}

int ManagementServerRccp::stopTOLVsession(lv_sess_hndl_t handle) {
  const int rc = lv_end_session(handle);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "lv_end_session() returned %d", rc);
    return rc;
  }
  return 0;
}

void ManagementServerRccp::setUNAUTHmode() {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called,  calling putenv(\"QV_SEC_MECH=none\")", "setUNAUTHmode");
  static char none[] = "QV_SEC_MECH=none";
  pthread_mutex_lock(&g_mech_mutex);
  if (g_unauth_starts++ == 0) putenv(none);
  pthread_mutex_unlock(&g_mech_mutex);
  ++t_unauth_depth;
}

void ManagementServerRccp::clearUNAUTHmode() {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s called,  calling putenv(\"QV_SEC_MECH=\")", "clearUNAUTHmode");
  static char empty[] = "QV_SEC_MECH=";
  pthread_mutex_lock(&g_mech_mutex);
  // the variable is emptied only when no other start is inside the bracket
  if (g_unauth_starts > 0 && --g_unauth_starts == 0) putenv(empty);
  pthread_mutex_unlock(&g_mech_mutex);
  if (t_unauth_depth > 0) --t_unauth_depth;
}
