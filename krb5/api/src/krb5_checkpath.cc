// Creation of the missing folders of a keytab path.
// Thread-safety: reentrant.
#include <string.h>

#include <string>

#include "krb5_internal.h"
#include "krb5lib.h"

int checkpath(FILE* log, const char* name) {
  const char* slash = strchr(name, '/');
  if (slash == nullptr) return 0;
  std::string path = slash;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    // The keytab name is the Kerberos library's: a real path, not one under QV_ROOT.
    std::string dir = path.substr(0, i);
    if (vesk_krb5::makeOwnerFolder(dir) != 0) {
      LogMsg(log, 32, "2657-011 Could not create the directory: %1$s \n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
