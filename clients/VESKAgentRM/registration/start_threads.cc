// The kept threads of session starts: a queue of starts and the idle
// threads waiting on it. A thread that finds no start within
// kStartThreadIdleMicros ends, so an idle daemon keeps none.
// Thread-safety: the queue and the counts are guarded by the pool's mutex,
// a leaf lock (nothing else is taken while it is held).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "ms_start_threads.h"
#include "qv_mutex.h"

namespace ms_internal {
namespace {

struct Job {
  void* (*body)(void*);
  void* arg;
};

struct Pool {
  qv::Mutex mutex;
  std::condition_variable queued;          // a job was added
  std::deque<Job> jobs GUARDED_BY(mutex);  // each one has an idle thread that will take it
  int idle GUARDED_BY(mutex) = 0;          // threads waiting for a job
  std::atomic<uint64_t> made{0};
  std::atomic<int> alive{0};
};

// Never destroyed: idle threads may still wait on it while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Takes the next job, waiting at most the idle time: false when none came
// (the thread ends), or none is queued and enough threads are idle already.
bool nextJob(Pool& p, Job& job) {
  qv::UniqueMutexLock hold(p.mutex);
  if (p.jobs.empty() && p.idle >= kMaxIdleStartThreads) return false;
  ++p.idle;
  const bool got = hold.waitUntil(
      p.queued, std::chrono::steady_clock::now() + std::chrono::microseconds(kStartThreadIdleMicros),
      [&p]() REQUIRES(p.mutex) { return !p.jobs.empty(); });
  --p.idle;
  if (!got) return false;
  job = p.jobs.front();
  p.jobs.pop_front();
  return true;
}

void* threadMain(void* first) {
  Pool& p = pool();
  Job job = *static_cast<Job*>(first);
  delete static_cast<Job*>(first);
  do {
    job.body(job.arg);
  } while (nextJob(p, job));
  p.alive.fetch_sub(1);
  return nullptr;
}

}  // namespace

int runOnStartThread(void* (*body)(void*), void* arg) {
  Pool& p = pool();
  {
    qv::MutexLock hold(p.mutex);
    // an idle thread is waiting for the job
    if (p.idle > static_cast<int>(p.jobs.size())) {
      p.jobs.push_back({body, arg});
      p.queued.notify_one();
      return 0;
    }
  }
  auto* first = new Job{body, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  p.alive.fetch_add(1);
  const int rc = pthread_create(&tid, &attr, threadMain, first);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    p.alive.fetch_sub(1);
    delete first;
    return rc;
  }
  p.made.fetch_add(1);
  return 0;
}

uint64_t startThreadsMade() { return pool().made.load(); }

int startThreadsAlive() { return pool().alive.load(); }

int startThreadsIdle() {
  Pool& p = pool();
  qv::MutexLock hold(p.mutex);
  return p.idle - static_cast<int>(p.jobs.size());
}

}  // namespace ms_internal
