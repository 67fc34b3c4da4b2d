// The threads that session starts run on: kept for a while after a start,
// so that the next start wakes one instead of making a thread (a new thread
// may wait a scheduler tick before it first runs; a kept one is woken in
// microseconds).
// Thread-safety: every function may run on any thread.
#ifndef VESK_MS_START_THREADS_H
#define VESK_MS_START_THREADS_H

#include <cstdint>

namespace ms_internal {

// Runs body(arg) on a detached start thread: an idle kept one when there is
// one, else a new one. 0 once body will run; else the error number of the
// failed thread creation, and body does not run (arg stays the caller's).
// REQUIRES: body does not rely on running on a thread of its own making (it
// neither detaches nor exits the thread, and leaves no thread-local state
// that another start would see).
int runOnStartThread(void* (*body)(void*), void* arg);

// How long a start thread stays idle before it ends: 2 s.
constexpr int64_t kStartThreadIdleMicros = 2 * 1000 * 1000;
// At most this many start threads wait idle; one more ends when its start
// is done.
constexpr int kMaxIdleStartThreads = 4;

// Start threads made so far, those alive now (running or idle), and those
// idle now (the next start wakes one of them).
uint64_t startThreadsMade();
int startThreadsAlive();
int startThreadsIdle();

}  // namespace ms_internal

#endif  // VESK_MS_START_THREADS_H
