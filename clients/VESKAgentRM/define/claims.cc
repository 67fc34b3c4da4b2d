// The claims of resources under change: a set of handles and the waiters
// for one of them.
#include <condition_variable>
#include <set>

#include "ms_claims.h"
#include "qv_mutex.h"

namespace ms_define {
namespace {

qv::Mutex g_mu;
std::condition_variable g_freed;
std::set<std::string> g_held GUARDED_BY(g_mu);

}  // namespace

ResourceClaim::ResourceClaim(const qv_resource_handle& h)
    : key_(reinterpret_cast<const char*>(&h), sizeof h) {
  qv::UniqueMutexLock lock(g_mu);
  while (g_held.count(key_) != 0) lock.wait(g_freed);
  g_held.insert(key_);
}

ResourceClaim::~ResourceClaim() {
  {
    qv::MutexLock lock(g_mu);
    g_held.erase(key_);
  }
  g_freed.notify_all();
}

}  // namespace ms_define
