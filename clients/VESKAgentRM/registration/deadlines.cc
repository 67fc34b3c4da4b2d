// The deadlines of a define or refresh on its thread: when its requester
// stops waiting, the commit deadline before it (no row or grant record
// written past it, every Tolv call of the thread ended by it), and the retry
// budget of its session starts and repeated requests.
// Thread-safety: every deadline is the calling thread's own.
#include <cstdint>
#include <cstdlib>

#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_session.h"
#include "qv_os.h"

namespace ms_internal {
namespace {

constexpr int64_t kMicros = 1000 * 1000;
constexpr int64_t kDefaultWindowSeconds = 100;  // tolvd's own wait for a manager
constexpr int64_t kMostMarginMicros = 2 * kMicros;

// 0 outside a define on this thread.
thread_local int64_t t_retry_deadline_us = 0;
thread_local int64_t t_commit_deadline_us = 0;

int64_t nowMicros() { return qv_os::env()->nowMicros(); }

// This thread's Tolv calls end by the commit deadline (none outside a
// define).
void boundCalls() {
  if (t_commit_deadline_us == 0) {
    lv_set_thread_deadline(-1);
    return;
  }
  const int64_t left = t_commit_deadline_us - nowMicros();
  lv_set_thread_deadline(left > 0 ? left / 1000 : 0);
}

}  // namespace

int64_t defaultRequestWindowMicros() {
  const char* e = std::getenv("QV_TOLVD_RM_TIMEOUT");
  const long v = e != nullptr ? std::strtol(e, nullptr, 10) : 0;
  return (v > 0 && v <= 3600 ? v : kDefaultWindowSeconds) * kMicros;
}

int64_t commitMarginMicros(int64_t windowUs) {
  const int64_t fifth = windowUs > 0 ? windowUs / 5 : 0;
  return fifth < kMostMarginMicros ? fifth : kMostMarginMicros;
}

DefineBudget::DefineBudget(int64_t requestDeadlineUs) : outer_(t_commit_deadline_us == 0) {
  if (!outer_) return;
  const int64_t now = nowMicros();
  const int64_t end = requestDeadlineUs != 0 ? requestDeadlineUs : now + defaultRequestWindowMicros();
  const int64_t window = end > now ? end - now : 0;
  // never 0 (that means "no define"): a request already past its deadline
  // commits nothing
  const int64_t commit = end - commitMarginMicros(window);
  t_commit_deadline_us = commit > now ? commit : now - 1;
  const int64_t retry = now + retryBudgetMicros();
  t_retry_deadline_us = retry < t_commit_deadline_us ? retry : t_commit_deadline_us;
  boundCalls();
}

DefineBudget::~DefineBudget() {
  if (!outer_) return;
  t_commit_deadline_us = 0;
  t_retry_deadline_us = 0;
  boundCalls();
}

int64_t retryMicrosLeft() {
  if (t_retry_deadline_us == 0) return retryBudgetMicros();
  const int64_t left = t_retry_deadline_us - nowMicros();
  return left > 0 ? left : 0;
}

int64_t commitMicrosLeft() {
  if (t_commit_deadline_us == 0) return INT64_MAX;
  const int64_t left = t_commit_deadline_us - nowMicros();
  return left > 0 ? left : 0;
}

bool commitDeadlinePassed() { return t_commit_deadline_us != 0 && nowMicros() >= t_commit_deadline_us; }

CallsUnbounded::CallsUnbounded() { lv_set_thread_deadline(-1); }

CallsUnbounded::~CallsUnbounded() { boundCalls(); }

cu_error_t* pastDeadlineError(qv_int32_t errorId, const char* pFuncName, const char* target) {
  return vesk_pkg_error(__LINE__, errorId, kMsgNoAnswer, pFuncName, nullptr, target ? target : "",
                        "The definition could not be completed before the request's deadline; nothing of it "
                        "was kept on this node.");
}

}  // namespace ms_internal
