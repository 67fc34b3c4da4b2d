// The module's trace component "_SEM", registered once per process, and the
// entry and exit records of the entry points. Thread-safety: pthread_once
// guards the registration; records go through the thread-safe trace layer.
#include <pthread.h>

#include "mss_internal.h"

namespace mss {
namespace {

pthread_once_t g_once = PTHREAD_ONCE_INIT;
tessel_base::TraceComponent* g_sem = nullptr;  // written once under g_once

const tessel_base::tr_category_description kCategories[] = {
    {0, "Errors", 1, 0},
    {1, "Routines", 1, 0},
};

void registerSem() { g_sem = tessel_base::TraceManager::instance().newComponent("_SEM", kCategories, 2); }

constexpr uint32_t kCatRoutines = 1;
constexpr uint32_t kEntryBase = 0x100;  // entry record id = base + routine id
constexpr uint32_t kExitBase = 0x200;   // exit record id = base + routine id

}  // namespace

tessel_base::TraceComponent* semTrace() {
  pthread_once(&g_once, registerSem);
  return g_sem;
}

RoutineTrace::RoutineTrace(const char* routine, uint32_t id, const sec_key_s* key, const sec_buffer_s* in)
    : _routine(routine), _id(id) {
  auto* t = semTrace();
  if (TR_ON(t, kCatRoutines, 8)) {
    t->recordf(kCatRoutines, "%s entered: key type 0x%08x, key length %d, input length %d", routine,
               key ? unsigned(key->type) : 0u, key ? int(key->length) : -1, in ? int(in->length) : -1);
  } else if (TR_ON(t, kCatRoutines, 1)) {
    t->recordId(kCatRoutines, kEntryBase + id, routine);
  }
}

int RoutineTrace::done(int rc, const sec_buffer_s* out) {
  auto* t = semTrace();
  if (TR_ON(t, kCatRoutines, 8)) {
    t->recordf(kCatRoutines, "%s returns %d, output length %d", _routine, rc, out ? int(out->length) : -1);
  } else if (TR_ON(t, kCatRoutines, 1)) {
    t->recordId(kCatRoutines, kExitBase + _id, _routine);
  }
  return rc;
}

}  // namespace mss
