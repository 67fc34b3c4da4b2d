// Test fixture: a ManagementServerRccp built on a fresh registry under a
// temporary QV_ROOT with an offline control point (no tolvd), and helpers to
// add resource rows and read error identifiers and message numbers.
// Thread-safety: one test thread.
#ifndef VESK_CLS_FIXTURE_H
#define VESK_CLS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "rmf/RMNoticeTap.h"
#include "rmf/RMResponses.h"
#include "rmf/RMRmcp.h"

namespace rmf2 = tessel_rmf2v;

// Identifier and message number of an error (0, 0 for none).
struct ErrIds {
  int32_t id = 0;
  int32_t msg = 0;
  std::string insert;  // first insert, when it is a string
  bool operator==(const ErrIds& o) const { return id == o.id && msg == o.msg; }
};
ErrIds errIds(const cu_error_t* e);

// Records every notification the control points send while it lives (the
// offline control point sends none), through the framework's tap.
class NoticeLog {
 public:
  NoticeLog();
  ~NoticeLog();
  NoticeLog(const NoticeLog&) = delete;
  NoticeLog& operator=(const NoticeLog&) = delete;
  // The notifications recorded so far, in order; the log is emptied.
  std::vector<rmf2::RMNotice> take();

 private:
  std::mutex mutex_;
  std::vector<rmf2::RMNotice> notices_;  // guarded by mutex_
  rmf2::RMNoticeTap previous_;
};

class ClsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a resource row (Name, Hostname, ManagerType, LocalHostname) and its
  // resource control point; returns the control point.
  ManagementServerRcp* addResource(const char* host, const char* type, const char* localHost = "node1");
  // Writes "LocalHostPrimaryNames" of the class row directly (empty list
  // when names is empty).
  void storeClassNames(const std::vector<std::string>& names);

  std::string root_;
  std::unique_ptr<rmf2::RMRmcp> rmcp_;
  ManagementServerRccp* rccp_ = nullptr;
  uint32_t serial_ = 1;
};

#endif  // VESK_CLS_FIXTURE_H
