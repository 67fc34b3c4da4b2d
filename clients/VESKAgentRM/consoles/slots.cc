// RTASSentry: the firmware console slots H0..HF, one file each in the device
// tree's console-slot folder (under QV_ROOT for a simulated machine, the real
// /proc/device-tree otherwise). A machine without that folder answers "not
// supported".
// Thread-safety: see RTASSentry.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "RTASSentry.h"
#include "VESKAgentRMErrors.h"
#include "qv_os.h"

namespace {

constexpr const char* kSlotDir = "/proc/device-tree/rtas/console-slots";
constexpr size_t kSlotBuffer = 2048;
constexpr off_t kMaxSlotFile = 1 << 20;

bool isSlotName(const char (&list)[17][3], const char* name) {
  if (name == nullptr) return false;
  for (int i = 0; list[i][0] != '\0'; ++i)
    if (std::strcmp(list[i], name) == 0) return true;
  return false;
}

}  // namespace

RTASSentry::RTASSentry() { _initLists(); }

void RTASSentry::_initLists() {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTASSentry::_initLists() entered");
  static const char digits[] = "0123456789ABCDEF";
  {
    qv::MutexLock hold(_OXELList_write_mutex);
    for (int i = 0; i < 16; ++i) {
      _OXELList[i][0] = 'H';
      _OXELList[i][1] = digits[i];
      _OXELList[i][2] = '\0';
    }
    _OXELList[16][0] = '\0';
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTASSentry::_initLists() leaving");
}

int RTASSentry::readRTASInfo(const char* OXELname, char* buffer) {
  const std::string dir = qv_os::rootPath(kSlotDir);
  struct stat st;
  if (qv_os::env()->stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTAS not supported on this machine, returning -1");
    return -1;
  }
  // only the sixteen slot names reach the path
  if (buffer == nullptr || !isSlotName(_OXELList, OXELname)) return 1;
  const std::string path = dir + "/" + OXELname;
  if (const int e = qv_os::env()->lstat(path, &st); e != 0)
    return e == ENOENT ? 0 : 2;  // no file: slot not in use
  // A FIFO or device would block the polling step in its read, and a file
  // larger than any slot text is no slot: both are skipped, not read.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxSlotFile) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "slot %s is not a regular file of at most %ld bytes, skipping it", OXELname,
                      static_cast<long>(kMaxSlotFile));
    return 2;
  }
  std::string text;
  // non-blocking: a file swapped for a FIFO after the test cannot hold the step
  const int rc = qv_os::readFile(path, static_cast<size_t>(kMaxSlotFile), &text, O_NOFOLLOW | O_NONBLOCK);
  if (rc != 0) return 2;
  // the firmware's text ends at its first NUL and fits the buffer
  const size_t n = strnlen(text.c_str(), kSlotBuffer - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

int RTASSentry::QueryRTAS(std::list<std::string>& info_list) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTASSentry::QueryRTAS(list<>) called");
  for (int i = 0; _OXELList[i][0] != '\0'; ++i) {
    char buffer[kSlotBuffer];
    std::memset(buffer, 0, sizeof buffer);
    const int rc = readRTASInfo(_OXELList[i], buffer);
    if (rc == 0) {
      if (buffer[0] != '\0') {
        if (VESK_TRACE_INFO()) pTrace->recordf(1, "Read slot %s contents", _OXELList[i]);
        info_list.emplace_back(buffer);
      }
    } else if (rc == -1) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTASSentry::QueryRTAS(list<>) returning");
      return 1;
    } else if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "Unxexpected value %d returned from RTAS read, trying next OXEL slot", rc);
    }
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "RTASSentry::QueryRTAS(list<>) returning");
  return 0;
}
