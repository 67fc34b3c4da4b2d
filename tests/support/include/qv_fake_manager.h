// A resource manager of one class, connected to a tolvd's local socket and
// served on a thread of its own, for tests of how tolvd waits for managers.
// Thread-safety: every member may be called from any thread.
#ifndef QV_FAKE_MANAGER_H
#define QV_FAKE_MANAGER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rm_link.h"

namespace qvtest {

struct FakeManagerOptions {
  std::string socket;                // tolvd's local socket
  std::string name;                  // the manager's name
  std::string class_name;            // the one class it serves
  std::string attribute = "Name";    // the class's one persistent attribute, a string
  std::vector<std::string> actions;  // its class actions
};

// Class action "Hold" is held: answered (empty) by release(), or never; once
// released, every later one is answered at once. Every other class action is
// answered with its input as its result, every other request empty.
class FakeManager {
 public:
  // Registers the class; throws std::runtime_error when tolvd refuses it or
  // cannot be reached within 10 s.
  explicit FakeManager(const FakeManagerOptions& o);
  // Closes the link, which ends the serving thread; held requests stay
  // unanswered.
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  // How many Hold actions have arrived while not released.
  int held();
  // Answers every held Hold and every later one.
  void release();
  // For each request so far, in order: how many milliseconds tolvd said it
  // waits for the answer (0: it said none).
  std::vector<int64_t> waits();

 private:
  void loop();

  std::unique_ptr<tolv::RmLink> link_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint64_t> held_;  // guarded by mutex_
  int heldCount_ = 0;           // guarded by mutex_
  bool released_ = false;       // guarded by mutex_
  std::vector<int64_t> waits_;  // guarded by mutex_
};

}  // namespace qvtest

#endif  // QV_FAKE_MANAGER_H
