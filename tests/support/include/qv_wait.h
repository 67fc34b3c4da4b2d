// One way for tests to wait for a condition: waitUntil. Header only, so
// that any test can use it without the process fixtures.
// Thread-safety: as safe as the condition it asks.
#ifndef QV_WAIT_H
#define QV_WAIT_H

#include <chrono>
#include <functional>
#include <thread>

namespace qvtest {

// Asks done() every `every` until it holds or `timeout` has passed, and
// answers its last answer (asked once more at the deadline, so a condition
// that came true during the last sleep is seen). A deadline, not a
// measurement: it only keeps a lost event from hanging a test. done() may
// also answer true to stop early (a process that ended); the caller then
// tells the two apart.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace qvtest

#endif  // QV_WAIT_H
