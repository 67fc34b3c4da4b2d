// Paths under QV_ROOT, the partition type and the hardware-console test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "SystemInfo.h"
#include "qv_os.h"
#include "sysinfo_internal.h"
#include "trace.h"

// Holds the process-wide partition type and builds the paths that lie under QV_ROOT. qvPath serves
// direct file access, and shellPath quotes its result for command lines. Both read the environment
// on each call.
std::atomic<int> _LPAR_TYPE{-1};
const char* const PELK_BIN_FILE = "/opt/oxel/bin/lsoxel";

int getLPARType() { return _LPAR_TYPE.load(); }

namespace {
std::atomic<bool> g_onAnPELK{false};
}  // namespace

bool onAnPELK() { return g_onAnPELK.load(); }
void noteOnAnPELK(bool yes) { g_onAnPELK.store(yes); }

bool runningOnAnPELK() {
  // only whether it opens for reading counts; O_NONBLOCK keeps a FIFO placed
  // there from holding the caller until a writer appears
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  if (os->open(sysinfo_internal::qvPath(PELK_BIN_FILE), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &fd) != 0)
    return false;
  os->close(fd);
  return true;
}

namespace sysinfo_internal {

std::string qvPath(const char* p) { return qv_os::rootPath(p); }

std::string shellPath(const char* p) {
  if (!qv_os::rootSet()) return p;
  std::string q = "'";
  for (char c : qvPath(p)) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

int openRegularFile(const std::string& path) {
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  // O_NONBLOCK: a FIFO there cannot hold the open; on the regular file it
  // then is, reads are not affected by it
  int e = os->open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &fd);
  if (e != 0) {
    errno = e;
    return -1;
  }
  struct stat st;
  e = os->fstat(fd, &st);
  if (e == 0 && !S_ISREG(st.st_mode)) e = EINVAL;
  if (e != 0) {
    os->close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

tessel_base::TraceComponent* traceComp() {
  return tessel_base::TraceManager::instance().findComponent("_VKD");
}

}  // namespace sysinfo_internal
