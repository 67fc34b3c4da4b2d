// The define thread budget: a counter under a leaf lock, traced.
#include "thread_budget.h"

#include "VESKAgentRMErrors.h"

bool ThreadBudget::take() {
  bool ok = false;
  int left;
  {
    qv::MutexLock hold(_mutex);
    // Starting from 5, four calls succeed and leave 1; the next returns false and changes nothing.
    if (_left > 1) {
      --_left;
      ok = true;
    }
    left = _left;
  }
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "%s called, threads left is now %d, returning %s", "take", left,
                    ok ? "true" : "false");
  return ok;
}

// No upper limit is checked, so call this exactly once for each take() that returned true.
void ThreadBudget::giveBack() {
  int left;
  {
    qv::MutexLock hold(_mutex);
    left = ++_left;
  }
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "%s called, threads left after increment is %d", "giveBack", left);
}
