// The kinds of failed session starts, the messages a user sees for them, and
// the define's retry budget on its thread.
#include <cstdlib>

#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_session.h"
#include "qv_os.h"

namespace ms_internal {
namespace {

constexpr int64_t kDefaultBudgetSeconds = 60;
constexpr int64_t kMicros = 1000 * 1000;

// Catalogue messages of the causes (see errors.cc).
constexpr int kMsgSession = 9;
constexpr int kMsgTimeout = 47;

thread_local SessionFailure t_last;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

SessionCause classifySessionStart(int rc, const std::string& text) {
  switch (rc) {
    case 0:
      return SessionCause::None;
    case LV_EBUSY:
      return SessionCause::Busy;
    case LV_ETIMEOUT:
      return SessionCause::Timeout;
    case LV_ECOMM:
      return SessionCause::Broken;
    case LV_EAUTH:
      // the server gave up waiting for this host's proof: lost on the way
      if (has(text, "no proof of the host came back")) return SessionCause::Timeout;
      return SessionCause::Refused;
    case LV_ENOCONTACT:
      if (has(text, "timed out")) return SessionCause::Timeout;
      if (has(text, "No route to host") || has(text, "Network is unreachable")) return SessionCause::NoRoute;
      return SessionCause::Other;
    default:
      return rc == LV_EPROTO ? SessionCause::Refused : SessionCause::Other;
  }
}

// A connection that broke during the start (a reset, an end of file, the
// server's own start deadline passed while packets were lost) leaves
// nothing behind on the server: a later start may well succeed.
bool sessionCauseMayPass(SessionCause c) {
  return c == SessionCause::Busy || c == SessionCause::NoRoute || c == SessionCause::Timeout ||
         c == SessionCause::Broken;
}

bool requestFailureMayPass(int callRc) { return callRc == LV_ECOMM || callRc == LV_ETIMEOUT; }

const SessionFailure& lastSessionFailure() { return t_last; }

void setLastSessionFailure(SessionCause cause, const std::string& text) {
  t_last.cause = cause;
  t_last.text = text;
}

cu_error_t* sessionError(qv_int32_t errorId, const char* pFuncName, const char* target) {
  const char* t = target ? target : "";
  const char* why = t_last.text.c_str();
  switch (t_last.cause) {
    case SessionCause::Busy:
      return vesk_pkg_error(__LINE__, errorId, kMsgBusy, pFuncName, nullptr, t, why);
    case SessionCause::NoRoute:
      return vesk_pkg_error(__LINE__, errorId, kMsgNoRoute, pFuncName, nullptr, t, why);
    case SessionCause::Timeout:
      return vesk_pkg_error(__LINE__, errorId, kMsgTimeout, pFuncName, nullptr, t, why);
    case SessionCause::Broken:
      return vesk_pkg_error(__LINE__, errorId, kMsgConnectionBroke, pFuncName, nullptr, t, why);
    default:
      return vesk_pkg_error(__LINE__, errorId, kMsgSession, pFuncName, nullptr, t);
  }
}

int64_t retryBudgetMicros() {
  const char* e = std::getenv("QV_VESK_RETRY_BUDGET");
  const long v = e != nullptr ? std::strtol(e, nullptr, 10) : 0;
  return (v > 0 && v <= 3600 ? v : kDefaultBudgetSeconds) * kMicros;
}

}  // namespace ms_internal
