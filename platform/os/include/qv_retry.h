// The one retry policy of the product: how often an operation is tried again
// and how long the waits between tries are (exponential backoff with full
// jitter, or fixed pauses), bounded by a number of tries and a time budget.
// Waits and the clock go through the OS seam (qv_os::env()), so a test's Env
// skips the waits and sees each one.
// Thread-safety: every function may run on any thread; a RetryPolicy is a
// value, and retry() keeps its state on the caller's stack.
#ifndef QV_RETRY_H
#define QV_RETRY_H

#include <stdint.h>

#include "qv_os.h"

namespace qv_os {

// What one try gave: Done (success), Again (a fault that may pass: try
// again), Stop (a fault that will not change: no more tries).
enum class Attempt { Done, Again, Stop };

struct RetryPolicy {
  int64_t first_wait_us = 0;  // the bound of the first wait
  int64_t max_wait_us = 0;    // the bound doubles after each wait up to this
  int64_t budget_us = 0;      // no wait that would end past this, counted from the first try (0: none)
  int max_attempts = 0;       // tries in all, the first one included (0: no bound)
  bool jitter = false;        // each wait drawn uniformly from [0, bound]; else exactly the bound
  uint64_t seed = 0;          // of the jitter's draws (0: one from the clock and a counter)
};

// Backoff of starts against a server that may shed load or be cut off for a
// while: first bound 100 ms, doubling to 3.2 s, full jitter, until budget_us.
RetryPolicy backoffPolicy(int64_t budget_us);
// attempts tries wait_us apart, no jitter, no budget.
RetryPolicy fixedPolicy(int attempts, int64_t wait_us);

// The bound of the wait after the n-th failed try (n >= 1):
// min(max_wait_us, first_wait_us * 2^(n-1)); first_wait_us when the two are
// equal (fixed pauses).
int64_t retryBound(const RetryPolicy& p, int n);

// The walk of one retry loop (it keeps a copy of the policy).
class Retrier {
 public:
  explicit Retrier(const RetryPolicy& p);
  // Called after a failed try: waits (through env()) before the next one and
  // returns true, or returns false at once when the tries are used up or the
  // wait would end past the budget.
  bool waitBeforeNext();
  // Tries made so far, counting the one in progress: failures seen + 1.
  int tries() const { return failures_ + 1; }
  // Microseconds of the budget left (never below 0; INT64_MAX without one).
  int64_t remainingMicros() const;

 private:
  RetryPolicy p_;
  int64_t start_us_;
  int failures_ = 0;
  uint64_t rng_;
};

// Runs attempt() until it answers Done or Stop, or the policy gives up;
// returns its last answer (Again: given up while the fault lasted).
template <class F>
Attempt retry(const RetryPolicy& p, F&& attempt) {
  Retrier r(p);
  for (;;) {
    const Attempt a = attempt();
    if (a != Attempt::Again) return a;
    if (!r.waitBeforeNext()) return a;
  }
}

}  // namespace qv_os

#endif  // QV_RETRY_H
