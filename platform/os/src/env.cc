// The current Env and its replacement by tests.
// Thread-safety: the pointer is atomic; see ScopedEnv for when it changes.
#include <atomic>

#include "qv_os.h"

namespace qv_os {

namespace {
std::atomic<Env*> current{nullptr};
}

Env* env() {
  Env* e = current.load(std::memory_order_acquire);
  return e != nullptr ? e : posixEnv();
}

ScopedEnv::ScopedEnv(Env* e) : previous_(current.exchange(e, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { current.store(previous_, std::memory_order_release); }

}  // namespace qv_os
