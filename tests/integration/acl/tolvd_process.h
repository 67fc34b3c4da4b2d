// A tolvd of its own for a test: a fresh QV_ROOT (mkdtemp), the profile
// written there, the daemon started on its local socket only, and stopped
// (and reaped) by the destructor, also when the test fails.
// Thread-safety: one object per test; it sets the process's QV_ROOT.
#ifndef VESK_TESTS_ACL_TOLVD_PROCESS_H
#define VESK_TESTS_ACL_TOLVD_PROCESS_H

#include <string>

#include "qv_test_support.h"

class TolvdProcess {
 public:
  TolvdProcess();
  ~TolvdProcess();
  TolvdProcess(const TolvdProcess&) = delete;
  TolvdProcess& operator=(const TolvdProcess&) = delete;

  const std::string& root() const { return root_.path(); }
  // Writes the profile and starts tolvd; true once a local session opens
  // (waits at most 15 seconds).
  bool start(const std::string& profileJson);
  // Stops tolvd (SIGTERM, then SIGKILL after 5 seconds) and reaps it.
  void stop();

 private:
  qvtest::TempRoot root_;
  qvtest::Process proc_;
};

// Lower-case hex of bytes, as the profile wants ACL data.
std::string hexOf(const void* data, size_t len);

#endif
