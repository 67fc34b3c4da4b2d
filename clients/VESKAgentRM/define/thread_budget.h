// The budget of request threads defines may hold at once: five units, of
// which one always stays free for the framework's other requests.
// Thread-safety: every call may run on any thread; _mutex is a leaf.
#ifndef VESK_THREAD_BUDGET_H
#define VESK_THREAD_BUDGET_H

#include "qv_mutex.h"

class ThreadBudget {
 public:
  // Takes one unit while more than one is left: true when taken.
  bool take() EXCLUDES(_mutex);
  // Returns a unit take() gave.
  void giveBack() EXCLUDES(_mutex);

 private:
  qv::Mutex _mutex;
  int _left GUARDED_BY(_mutex) = 5;
};

#endif  // VESK_THREAD_BUDGET_H
