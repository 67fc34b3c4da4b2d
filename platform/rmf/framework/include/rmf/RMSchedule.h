// Timed operations run on one timer thread per schedule, one at a time, in
// order of their time. Removing an operation that already ran, or was
// already removed, is harmless.
// Thread-safety: every member may be called from any thread, also from
// inside a running operation. The destructor must not be called from one.
#ifndef RMF_RMSCHEDULE_H
#define RMF_RMSCHEDULE_H

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessel_rmf {

class RMSchedule {
 public:
  typedef void (*Operation)(void* arg);

  RMSchedule();
  // Drops the pending operations, waits for a running one, ends the thread.
  ~RMSchedule();
  RMSchedule(const RMSchedule&) = delete;
  RMSchedule& operator=(const RMSchedule&) = delete;

  // Runs fn(arg) at the wall-clock time `when` (at once when it has passed).
  // Returns a handle for removeOperation (never null), or null when fn is
  // null. name is used in traces.
  void* addOperation(const char* name, Operation fn, void* arg, const struct timespec& when);
  // Cancels a pending operation. Returns 1 when one was cancelled, 0 when
  // the handle is unknown, already ran or is running.
  int removeOperation(void* handle);
  // Number of pending operations.
  size_t pendingCount();

 private:
  struct Entry {
    std::string name;
    Operation fn;
    void* arg;
  };
  void run();

  std::mutex _mutex;  // guards everything below
  std::condition_variable _cv;
  // keyed by (time in ns, id) so that equal times run in order of addition
  std::map<std::pair<int64_t, uint64_t>, Entry> _pending;
  std::map<uint64_t, int64_t> _whenById;
  uint64_t _nextId = 1;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace tessel_rmf

#endif  // RMF_RMSCHEDULE_H
