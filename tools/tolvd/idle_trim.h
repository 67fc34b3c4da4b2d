// Gives the heap's freed memory back to the system once a burst of work is
// over: memory that requests needed for a while (frames, decoded answers)
// otherwise stays resident in the malloc arenas of the threads that freed it.
// Thread-safety: one caller (the event loop's thread) at a time.
#ifndef QV_TOLVD_IDLE_TRIM_H
#define QV_TOLVD_IDLE_TRIM_H

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvd {

class IdleTrim {
 public:
  using Clock = std::chrono::steady_clock;
  // trim runs the giving back (malloc_trim by default); quiet is how long no
  // work must have been done before it runs.
  explicit IdleTrim(std::function<void()> trim = {}, Clock::duration quiet = std::chrono::seconds(1));

  // Called at every turn of the loop with the count of tasks run so far (it
  // only grows). Trims once per burst: when work was done since the last
  // trim and none for the quiet time. True when it trimmed.
  bool turn(uint64_t tasksRun, Clock::time_point now);

 private:
  const std::function<void()> trim_;
  const Clock::duration quiet_;
  uint64_t seen_ = 0;
  Clock::time_point changed_{};
  bool pending_ = false;  // work done since the last trim
};

}  // namespace tolvd

#endif  // QV_TOLVD_IDLE_TRIM_H
