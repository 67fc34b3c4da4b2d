// Why a session start to a server failed, the message a user sees for it,
// and the time a define may spend retrying its starts.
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
// thread of its own, retried with backoff while the cause may pass, and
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

// The kinds of failed starts. Busy, NoRoute and Timeout may pass (the start
// is tried again); Broken (the connection closed during the start), Refused
// and Other end the start at once.
enum class SessionCause { None, Busy, NoRoute, Timeout, Broken, Refused, Other };

// The kind of a failed lv_start_session: rc its result, text the client
// library's error text.
SessionCause classifySessionStart(int rc, const std::string& text);
// True for the kinds a later start may overcome.
bool sessionCauseMayPass(SessionCause c);

struct SessionFailure {
  SessionCause cause = SessionCause::None;
  std::string text;  // the client library's (or the server's) own words
};
// The failure of this thread's last startTOLVsession (None after a success).
const SessionFailure& lastSessionFailure();
void setLastSessionFailure(SessionCause cause, const std::string& text);

// The error of a failed start to target for a user: "refused: the server is
// busy", "no route", "did not answer in time" with the library's text, else
// the plain "Unable to establish session" message. The caller releases it.
cu_error_t* sessionError(qv_int32_t errorId, const char* pFuncName, const char* target);

// Microseconds a define may spend starting sessions, retries included: the
// setting QV_VESK_RETRY_BUDGET (seconds), 60 by default.
int64_t retryBudgetMicros();

// Sets this thread's define deadline (now + retryBudgetMicros()) for its
// lifetime; session starts inside it share the one budget. Nested scopes
// keep the outer deadline.
class DefineBudget {
 public:
  DefineBudget();
  ~DefineBudget();
  DefineBudget(const DefineBudget&) = delete;
  DefineBudget& operator=(const DefineBudget&) = delete;

 private:
  bool outer_;
};
// Microseconds left of this thread's define deadline, or of a fresh budget
// outside a define. Never below 0.
int64_t retryMicrosLeft();

}  // namespace ms_internal

#endif  // VESK_MS_SESSION_H
