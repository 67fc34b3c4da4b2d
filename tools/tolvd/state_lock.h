// Scoped hold of State::mutex: exclusive for an operation that writes the
// state, shared otherwise, so that reads of many clients run side by side.
// Thread-safety: one holder object per thread; not copyable.
#ifndef TOLVD_STATE_LOCK_H
#define TOLVD_STATE_LOCK_H

#include <shared_mutex>

namespace tolvd {

class StateLock {
 public:
  // Blocks until m is held: exclusively when writes, else shared. Released
  // when the object goes out of scope.
  StateLock(std::shared_mutex& m, bool writes) : m_(m), writes_(writes) {
    if (writes_)
      m_.lock();
    else
      m_.lock_shared();
  }
  ~StateLock() {
    if (writes_)
      m_.unlock();
    else
      m_.unlock_shared();
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  std::shared_mutex& m_;
  const bool writes_;
};

}  // namespace tolvd

#endif  // TOLVD_STATE_LOCK_H
