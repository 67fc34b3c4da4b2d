// Creation of the missing folders of a keytab path.
// Thread-safety: reentrant.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "krb5lib.h"

int checkpath(FILE* log, const char* name) {
  const char* slash = strchr(name, '/');
  if (slash == nullptr) return 0;
  std::string path = slash;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    // The keytab name is the Kerberos library's: a real path, not one under QV_ROOT.
    std::string dir = path.substr(0, i);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) continue;
    // Owner-only: the folder holds service keys.
    // chmod after mkdir: the action's file mask (0177) would take the search bit.
    if ((mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) || chmod(dir.c_str(), 0700) != 0) {
      LogMsg(log, 32, "2657-011 Could not create the directory: %1$s \n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
