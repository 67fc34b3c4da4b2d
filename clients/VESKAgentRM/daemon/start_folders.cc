// The daemon's folders made at start, and the keytab work file removed.
// Thread-safety: runs once before the request threads start.
#include "start_folders.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "VESKAgentRMErrors.h"
#include "qv_os.h"
#include "veskkrb5.h"

namespace ms_daemon {

namespace {

struct Folder {
  const char* path;
  mode_t mode;
};

// A missing folder would make its file's writer fail, and some of them
// (the ACL lock) were answered as success: made here once, before any
// request can need them.
constexpr Folder kFolders[] = {
    {.path = "/var/qv/cfg", .mode = 0755},   {.path = "/var/qv/lck", .mode = 0755},
    {.path = "/var/qv/IW", .mode = 0755},    {.path = "/var/qv/ZARN.VESKAgentRM", .mode = 0700},
    {.path = "/var/log/vesk", .mode = 0755},
};

// 0, or the errno of the folder that could not be made.
int makeFolder(const Folder& f) {
  qv_os::Env* os = qv_os::env();
  const std::string dir = qv_os::rootPath(f.path);
  struct stat st;
  if (os->stat(dir, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // the parents as the file mask leaves them; the folder itself exactly
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (int err = qv_os::makeDirs(dir.substr(0, slash), 0755)) return err;
  }
  if (const int err = os->mkdir(dir, f.mode); err != 0 && err != EEXIST) return err;
  return os->chmod(dir, f.mode);
}

}  // namespace

int prepareFolders() {
  int failed = 0;
  for (const Folder& f : kFolders) {
    const int err = makeFolder(f);
    if (err == 0) continue;
    ++failed;
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "prepareFolders: cannot make %s: %s", f.path, std::strerror(err));
  }
  const int krc = removeKeytabWorkFile();
  if (krc != 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "prepareFolders: cannot remove the keytab work file: %s", std::strerror(krc));
  return failed;
}

}  // namespace ms_daemon
