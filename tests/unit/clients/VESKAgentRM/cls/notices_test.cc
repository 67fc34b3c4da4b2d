// What the class and resource control points send as notifications, seen
// through the framework's tap: the class "ConfigChanged" after an internal
// write, the resource "ConfigChanged" set and back to 0 around a write, and
// the retries of getLocalHostPK while the node key is being made.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "qv_os_fault.h"
#include "qv_values.h"
#include "sec.h"

namespace {

using ClsNotices = ClsTest;

constexpr int kClassConfigChanged = 2;  // class dynamic attribute
constexpr int kResConfigChanged = 0;    // resource dynamic attribute

std::vector<std::string> strings(const qv_value_t& v) {
  std::vector<std::string> out;
  for (uint32_t i = 0; v.ptr_array && i < v.ptr_array->element_count; ++i)
    out.emplace_back(v.ptr_array->elements[i].ptr_char ? v.ptr_array->elements[i].ptr_char : "<null>");
  return out;
}

// An internal write of "LocalHostPrimaryNames" (no response).
void writeNamesInternally(ManagementServerRccp* rccp, const std::vector<std::string>& names) {
  rm_attribute_value v;
  v.rm_attribute_id = MSC_LocalHostPrimaryNames;
  v.rm_data_type = QV_CHAR_PTR_ARRAY;
  qv_array* arr = qv_array_new(static_cast<uint32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) arr->elements[i].ptr_char = qv_string_dup(names[i].c_str());
  v.rm_value.ptr_array = arr;
  rccp->setClassAttributeValues(nullptr, &v, 1);
  qv_value_free(QV_CHAR_PTR_ARRAY, &v.rm_value);
}

TEST_F(ClsNotices, ClassConfigChangedFollowsAnInternalWrite) {
  int pers = MSC_LocalHostPrimaryNames;
  rmf2::RMAttributeValueResponse on;
  rccp_->enablePersClassAttrsNotification(&on, &pers, 1);
  rm_monitoring_data m = {kClassConfigChanged, 5};
  rmf2::RMAttributeValueResponse mon;
  rccp_->startMonitoringClassAttrs(&mon, &m, 1);

  NoticeLog log;
  writeNamesInternally(rccp_, {"n1.example", "n2.example"});
  std::vector<rmf2::RMNotice> got = log.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, rmf2::RM_NOTICE_PERS_CLASS_ATTRS);
  EXPECT_EQ(got[0].className, MS_CLASS_NAME);
  ASSERT_EQ(got[0].values.size(), 1u);
  EXPECT_EQ(got[0].values[0].id, MSC_LocalHostPrimaryNames);
  EXPECT_EQ(got[0].values[0].value.type(), QV_CHAR_PTR_ARRAY);
  EXPECT_EQ(strings(got[0].values[0].value.value()), (std::vector<std::string>{"n1.example", "n2.example"}));
  EXPECT_EQ(got[1].kind, rmf2::RM_NOTICE_DYN_CLASS_ATTRS);
  EXPECT_EQ(got[1].className, MS_CLASS_NAME);
  ASSERT_EQ(got[1].values.size(), 1u);
  EXPECT_EQ(got[1].values[0].id, kClassConfigChanged);
  EXPECT_TRUE(got[1].handles.empty());

  // A client cannot write the class attributes: nothing is announced.
  rm_attribute_value v{MSC_LocalHostPrimaryNames, QV_CHAR_PTR_ARRAY, {}};
  v.rm_value.ptr_array = qv_array_new(0);
  rmf2::RMAttributeIdResponse r;
  rccp_->setClassAttributeValues(&r, &v, 1);
  qv_value_free(QV_CHAR_PTR_ARRAY, &v.rm_value);
  EXPECT_TRUE(log.take().empty());

  // Without monitoring only the persistent change is announced.
  rmf2::RMAttributeIdResponse stop;
  int cc = kClassConfigChanged;
  rccp_->stopMonitoringClassAttrs(&stop, &cc, 1);
  writeNamesInternally(rccp_, {"n3.example"});
  got = log.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, rmf2::RM_NOTICE_PERS_CLASS_ATTRS);

  // Without notification either: nothing.
  rmf2::RMAttributeIdResponse off;
  rccp_->disablePersClassAttrsNotification(&off, &pers, 1);
  writeNamesInternally(rccp_, {"n4.example"});
  EXPECT_TRUE(log.take().empty());
}

TEST_F(ClsNotices, ResourceConfigChangedIsSetForTheChangeAndBackToZero) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  rm_monitoring_data m = {kResConfigChanged, 10};
  rmf2::RMAttributeValueResponse mon;
  rcp->startMonitoringResourceAttrs(&mon, &m, 1);
  ASSERT_EQ(rcp->itsMonitoringFlags, 1u);

  NoticeLog log;
  rm_attribute_value v;
  v.rm_attribute_id = MS_PELKName;
  v.rm_data_type = QV_CHAR_PTR;
  v.rm_value.ptr_char = const_cast<char*>("hmc-a");
  rmf2::RMAttributeIdResponse r;
  rcp->setAttributeValues(&r, &v, 1);
  ASSERT_EQ(r.results().size(), 1u);
  ASSERT_EQ(r.results()[0].error.get(), nullptr);

  std::vector<rmf2::RMNotice> got = log.take();
  ASSERT_EQ(got.size(), 1u) << "PELKName is not enabled for notification: only ConfigChanged";
  EXPECT_EQ(got[0].kind, rmf2::RM_NOTICE_DYN_RESOURCE_ATTRS);
  EXPECT_EQ(got[0].className, MS_CLASS_NAME);
  ASSERT_EQ(got[0].handles.size(), 1u);
  EXPECT_TRUE(qv_handle_equal(&got[0].handles[0], rcp->getResourceHandle()));
  ASSERT_EQ(got[0].values.size(), 1u);
  EXPECT_EQ(got[0].values[0].id, kResConfigChanged);
  EXPECT_EQ(got[0].values[0].value.type(), QV_UINT32);
  EXPECT_EQ(got[0].values[0].value.value().val_uint32, 1u) << "reported as changed";

  // Afterwards the state is 0 again: the next report says so.
  EXPECT_EQ(rcp->itsConfigChangedState, 0u);
  rmf2::RMAttributeValueResponse now;
  int cc = kResConfigChanged;
  rcp->reportDynAttributeValues(&cc, 1, &now);
  ASSERT_EQ(now.values().size(), 1u);
  EXPECT_EQ(now.values()[0].value.value().val_uint32, 0u);

  // With notification of PELKName on, its change comes first, then ConfigChanged.
  int pers = MS_PELKName;
  rmf2::RMAttributeValueResponse on;
  rcp->enablePersResourceAttrsNotification(&on, &pers, 1);
  v.rm_value.ptr_char = const_cast<char*>("hmc-b");
  rmf2::RMAttributeIdResponse r2;
  rcp->setAttributeValues(&r2, &v, 1);
  got = log.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, rmf2::RM_NOTICE_PERS_RESOURCE_ATTRS);
  ASSERT_EQ(got[0].values.size(), 1u);
  EXPECT_EQ(got[0].values[0].id, MS_PELKName);
  EXPECT_STREQ(got[0].values[0].value.value().ptr_char, "hmc-b");
  EXPECT_EQ(got[1].kind, rmf2::RM_NOTICE_DYN_RESOURCE_ATTRS);
  EXPECT_EQ(got[1].values[0].value.value().val_uint32, 1u);
  EXPECT_EQ(rcp->itsConfigChangedState, 0u);

  // A refused write changes nothing and announces nothing.
  rm_attribute_value bad{MS_HAState, QV_UINT32, {}};
  bad.rm_value.val_uint64 = 0;
  bad.rm_value.val_uint32 = 2;
  rmf2::RMAttributeIdResponse r3;
  rcp->setAttributeValues(&r3, &bad, 1);
  EXPECT_TRUE(log.take().empty());
}

// Another process holding the node key's lock until it is told to let go
// (a lock of this process would never stand in its own way).
struct LockHolder {
  pid_t pid = -1;
  int release = -1;  // closing it lets the child go
  bool start(const std::string& path) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      // Only the parent keeps the write end: its close is the child's signal.
      ::close(go[1]);
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      char c = fd >= 0 && ::fcntl(fd, F_SETLKW, &fl) == 0 ? 1 : 0;
      if (::write(ready[1], &c, 1) != 1) _exit(1);
      while (::read(go[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    bool ok = ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
    release = go[1];
    return ok;
  }
  void stop() {
    if (pid <= 0) return;
    ::close(release);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Counts the waits of getLocalHostPK (through the OS seam; every other call
// goes to the real system); after `release` waits it lets the key be made
// by ending the process that holds the lock.
class Waits : public qv_os::FaultEnv {
 public:
  std::atomic<int> count{0};
  std::atomic<int64_t> lastMicros{0};
  std::atomic<int> release{-1};
  LockHolder holder;
  void sleepMicros(int64_t us) override {
    ++count;
    lastMicros = us;
    if (count == release) holder.stop();
  }
};

TEST_F(ClsNotices, LocalHostKeyIsRetriedWhileAnotherProcessMakesIt) {
  std::string dir = root_ + "/var/qv/IW/sec";
  std::filesystem::create_directories(dir);
  Waits waits;
  qv_os::ScopedEnv use(&waits);
  struct Case {
    const char* name;
    int release;  // wait after which the lock goes; -1: never
    int wantWaits;
    int wantRc;
  } cases[] = {
      {"made after three waits", 3, 3, 0},
      {"made after the last wait", 10, 10, 0},
      // Bad: still being made after ten waits: the call gives up.
      {"never made", -1, 10, SEC_E_AGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir + "/node.key");
    // Another process holding the key lock: the maker answers "try again".
    ASSERT_TRUE(waits.holder.start(dir + "/node.lock"));
    waits.count = 0;
    waits.lastMicros = 0;
    waits.release = c.release;
    qv_binary* key = nullptr;
    EXPECT_EQ(ms_keys::getLocalHostPK(key), c.wantRc);
    EXPECT_EQ(waits.count, c.wantWaits);
    EXPECT_EQ(waits.lastMicros, 2'000'000) << "2 s between tries";
    EXPECT_EQ(key != nullptr, c.wantRc == 0);
    std::free(key);
    waits.holder.stop();
  }
  // With the key there, no wait at all.
  waits.count = 0;
  qv_binary* key = nullptr;
  EXPECT_EQ(ms_keys::getLocalHostPK(key), 0);
  EXPECT_EQ(waits.count, 0);
  std::free(key);
}

}  // namespace
