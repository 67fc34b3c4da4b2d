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

std::atomic<int> _LPAR_TYPE{-1};
const char* const PELK_BIN_FILE = "/opt/oxel/bin/lsoxel";

int getLPARType() { return _LPAR_TYPE.load(); }

bool runningOnAnPELK() {
  // only whether it opens for reading counts; O_NONBLOCK keeps a FIFO placed
  // there from holding the caller until a writer appears
  int fd =
      ::open(sysinfo_internal::qvPath(PELK_BIN_FILE).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (::fstat(fd, &st) < 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = EINVAL;
  if (e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

tessel_base::TraceComponent* traceComp() {
  return tessel_base::TraceManager::instance().findComponent("_VKD");
}

}  // namespace sysinfo_internal
