// The trim after a burst; see idle_trim.h.
#include "idle_trim.h"

#include <malloc.h>

namespace tolvd {

// Spots the end of a burst by comparing task counts between turns, and falls back to malloc_trim
// when given no trim function.
IdleTrim::IdleTrim(std::function<void()> trim, Clock::duration quiet)
    : trim_(trim ? std::move(trim) : [] { malloc_trim(0); }), quiet_(quiet) {}

bool IdleTrim::turn(uint64_t tasksRun, Clock::time_point now) {
  if (tasksRun != seen_) {
    seen_ = tasksRun;
    // Restarts the quiet time: with 1 s, work seen at 0 s and 0.8 s delays the trim to 1.8 s.
    changed_ = now;
    pending_ = true;
    return false;
  }
  if (!pending_ || now - changed_ < quiet_) return false;
  pending_ = false;
  trim_();
  return true;
}

}  // namespace tolvd
