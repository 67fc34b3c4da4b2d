// Scoped hold of State::mutex: exclusive for an operation that writes the
// state, shared otherwise, so that reads of many clients run side by side.
// For clang's analysis it holds the mutex shared, the least it holds: what
// it guards may be read under it, and State's own members are not written
// under it (a writer of those takes qv::WriterLock).
// Thread-safety: one holder object per thread; not copyable.
#ifndef TOLVD_STATE_LOCK_H
#define TOLVD_STATE_LOCK_H

#include "qv_mutex.h"

namespace tolvd {

class SCOPED_CAPABILITY StateLock {
 public:
  // Blocks until m is held: exclusively when writes, else shared. Released
  // when the object goes out of scope. (Which of the two is held is chosen
  // at run time, which the analysis cannot follow inside these two.)
  StateLock(qv::SharedMutex& m, bool writes) ACQUIRE_SHARED(m) NO_THREAD_SAFETY_ANALYSIS : m_(m),
                                                                                           writes_(writes) {
    if (writes_)
      m_.lock();
    else
      m_.lock_shared();
  }
  ~StateLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (writes_)
      m_.unlock();
    else
      m_.unlock_shared();
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  qv::SharedMutex& m_;
  const bool writes_;
};

}  // namespace tolvd

#endif  // TOLVD_STATE_LOCK_H
