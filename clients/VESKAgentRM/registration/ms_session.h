// Why a session start to a server failed, the message a user sees for it,
// the time a define may spend retrying its starts, and the deadline by
// which it must commit or roll back.
// Thread-safety: every function is reentrant; the last failure and the
// budget are the calling thread's own.
#ifndef VESK_MS_SESSION_H
#define VESK_MS_SESSION_H

#include <cstdint>
#include <string>

#include "cu.h"
#include "lv.h"
#include "qv_types.h"

namespace ms_internal {

// Opens a session to pNodeName (null or empty: the local daemon) on a
// start thread (a kept idle one when there is one), retried with backoff while the cause may pass, and
// waits for it no longer than what is left of this thread's define budget
// (retryMicrosLeft). 0 with *handle an open session (the caller ends it
// with stopTOLVsession), else 1 with lastSessionFailure() telling why. A
// session that opens after the wait is ended by that thread. Inside a
// setUNAUTHmode / clearUNAUTHmode bracket of this thread the start is
// unauthenticated. At most 256 characters of pNodeName are used.
int startTOLVsession(const char* pNodeName, lv_sess_hndl_t* handle, lv_session_opts_t scope);
// Ends the session: 0, or lv_end_session's non-zero result (traced).
int stopTOLVsession(lv_sess_hndl_t handle);
// Make this thread's session starts inside the bracket unauthenticated
// (QV_SEC_MECH=none); the bracket is counted, so QV_SEC_MECH is emptied
// only when the last thread inside it leaves. Every call of setUNAUTHmode
// is followed by one clearUNAUTHmode on the same thread.
void setUNAUTHmode();
void clearUNAUTHmode();

// The kinds of failed starts. Busy, NoRoute, Timeout and Broken (the
// connection closed during the start) may pass: the start is tried again.
// Refused (not trusted, bad version, a proof refused) and Other end the
// start at once.
enum class SessionCause { None, Busy, NoRoute, Timeout, Broken, Refused, Other };

// The kind of a failed lv_start_session: rc its result, text the client
// library's error text.
SessionCause classifySessionStart(int rc, const std::string& text);
// True for the kinds a later start may overcome.
bool sessionCauseMayPass(SessionCause c);

// True for a failed request on an open session that the network may have
// caused (callRc LV_ECOMM: the connection broke; LV_ETIMEOUT: no answer in
// time): a new session may get an answer. Whether asking again is safe is
// the caller's to know.
bool requestFailureMayPass(int callRc);

struct SessionFailure {
  SessionCause cause = SessionCause::None;
  std::string text;  // the client library's (or the server's) own words
};
// The failure of this thread's last startTOLVsession (None after a success).
const SessionFailure& lastSessionFailure();
void setLastSessionFailure(SessionCause cause, const std::string& text);

// The error of a failed start to target for a user: "refused: the server is
// busy", "no route", "did not answer in time", "the connection broke" with
// the library's text, else the plain "Unable to establish session" message.
// The caller releases it.
cu_error_t* sessionError(qv_int32_t errorId, const char* pFuncName, const char* target);

// Microseconds a define may spend starting sessions, retries included: the
// setting QV_VESK_RETRY_BUDGET (seconds), 60 by default.
int64_t retryBudgetMicros();

// How long a requester waits when its request did not say: as long as
// tolvd waits for a resource manager (QV_TOLVD_RM_TIMEOUT seconds, 100 by
// default).
int64_t defaultRequestWindowMicros();
// The time kept between a define's commit deadline and its requester's
// deadline, for the row write, the publication and the answer's way back:
// a fifth of the window, at most 2 s.
int64_t commitMarginMicros(int64_t windowUs);

// The deadlines of this thread's define (or refresh) for the scope's
// lifetime. requestDeadlineUs is when the requester stops waiting (the
// response's deadline, qv_os clock; 0: not said, now +
// defaultRequestWindowMicros()). The commit deadline is that less
// commitMarginMicros(): no row (or grant record) is written past it, and
// every blocking Tolv call of the thread ends by it (lv_set_thread_deadline).
// Session starts and repeated requests end by the smaller of it and now +
// retryBudgetMicros(). Nested scopes keep the outer deadlines.
class DefineBudget {
 public:
  explicit DefineBudget(int64_t requestDeadlineUs = 0);
  ~DefineBudget();
  DefineBudget(const DefineBudget&) = delete;
  DefineBudget& operator=(const DefineBudget&) = delete;

 private:
  bool outer_;
};
// Microseconds left of this thread's retry budget (session starts, repeated
// requests), or of a fresh budget outside a define. Never below 0.
int64_t retryMicrosLeft();
// Microseconds left before this thread's commit deadline (INT64_MAX outside
// a define). Never below 0.
int64_t commitMicrosLeft();
// True once this thread's define has passed its commit deadline: it must
// roll back instead of writing its row or its grant record.
bool commitDeadlinePassed();

// Lifts this thread's bound of Tolv calls while it lives, and puts the
// commit deadline back afterwards: a rollback must reach the local tolvd
// after the deadline too.
class CallsUnbounded {
 public:
  CallsUnbounded();
  ~CallsUnbounded();
  CallsUnbounded(const CallsUnbounded&) = delete;
  CallsUnbounded& operator=(const CallsUnbounded&) = delete;
};

// The error a define or refresh of server target answers when it passed its
// commit deadline (2652-046 with why). The caller releases it.
cu_error_t* pastDeadlineError(qv_int32_t errorId, const char* pFuncName, const char* target);

}  // namespace ms_internal

#endif  // VESK_MS_SESSION_H
