// Device-tree property reading: a property is a file named after it in the
// node's directory under QV_ROOT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SystemInfo.h"
#include "qv_os.h"
#include "sysinfo_internal.h"

namespace {
// Turns a node and a property name into a file path, reads that file piece by piece up to this
// limit and hands back the text before the first NUL. Each failing step has its own result code.
// The caller's value is emptied on entry and filled only after the whole file was read.
constexpr size_t kMaxProperty = 4096;
constexpr char kTreeRoot[] = "/proc/device-tree";
}  // namespace

int _diag_get_property_from_node(const char* node, const char* prop, std::string& value) {
  value.clear();
  if (node == nullptr || prop == nullptr || *prop == '\0' || std::strchr(prop, '/') != nullptr ||
      std::strcmp(prop, "..") == 0 || std::strcmp(prop, ".") == 0 || std::strstr(node, "..") != nullptr)
    return DIAG_PROP_BAD_ARGS;
  std::string dir = std::strncmp(node, kTreeRoot, sizeof kTreeRoot - 1) == 0
                        ? std::string(node)
                        : std::string(kTreeRoot) + (node[0] == '/' ? "" : "/") + node;
  dir = sysinfo_internal::qvPath(dir.c_str());
  struct stat st;
  if (const int e = qv_os::env()->stat(dir, &st); e != 0)
    return e == ENOENT ? DIAG_PROP_NO_NODE : DIAG_PROP_NOT_A_NODE;
  if (!S_ISDIR(st.st_mode)) return DIAG_PROP_NOT_A_NODE;
  if (dir.back() != '/') dir += '/';
  // a property that is not a regular file (a FIFO, a device) is a read error
  int fd = sysinfo_internal::openRegularFile(dir + prop);
  if (fd < 0) return errno == ENOENT ? DIAG_PROP_ABSENT : DIAG_PROP_READ_ERROR;
  std::string text;
  char buf[1024];
  int rc = DIAG_PROP_OK;
  for (;;) {
    size_t n = 0;
    if (qv_os::env()->read(fd, buf, sizeof buf, &n) != 0) {
      rc = DIAG_PROP_READ_ERROR;
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxProperty) {
      rc = DIAG_PROP_TOO_LARGE;
      break;
    }
    text.append(buf, n);
  }
  qv_os::env()->close(fd);
  if (rc != DIAG_PROP_OK) return rc;
  size_t nul = text.find('\0');
  value = nul == std::string::npos ? text : text.substr(0, nul);
  return DIAG_PROP_OK;
}
