// The configuration of Kerberos library paths: "/etc/opt/vesk/veskkrb5.conf",
// or its ".default" when it does not exist.
// Thread-safety: used by one keytab action at a time.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "krb5_internal.h"
#include "krb5lib.h"
#include "qv_os.h"

char krb5libname[512];
char krb5admlibname[512];

namespace {

constexpr const char* kConf = "/etc/opt/vesk/veskkrb5.conf";
constexpr const char* kConfDefault = "/etc/opt/vesk/veskkrb5.conf.default";

bool exists(const char* path) {
  struct stat st;
  return qv_os::env()->stat(path, &st) == 0;
}

// Takes a library line: the path up to the first white space; the file name
// after the last "/" says which library it is. Answers false for a line
// without "/" (a syntax error).
bool takeLibraryLine(const char* line) {
  std::string path(line, strcspn(line, " \t\r\n"));
  size_t slash = path.rfind('/');
  if (strchr(line, '/') == nullptr) return false;
  if (slash == std::string::npos || !exists(path.c_str())) return true;
  const char* file = path.c_str() + slash + 1;
  char* into = nullptr;
  if (strncmp(file, "libkrb5", 7) == 0) into = krb5libname;
  if (strncmp(file, "libkadm5clnt", 12) == 0) into = krb5admlibname;
  if (into != nullptr && path.size() < sizeof krb5libname) memcpy(into, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

int find_linux_libkrb5(FILE* log) {
  krb5libname[0] = '\0';
  krb5admlibname[0] = '\0';
  std::string conf = vesk_krb5::rootPath(kConf);
  std::string confDefault = vesk_krb5::rootPath(kConfDefault);
  const std::string* chosen = exists(conf.c_str())          ? &conf
                              : exists(confDefault.c_str()) ? &confDefault
                                                            : nullptr;
  if (chosen == nullptr) {
    LogMsg(
        log, 53,
        "2657-032 The %1$s  and the %2$s configuration files do not exist. Cannot determine the path to the "
        "KRB5 api libraries. \n",
        conf.c_str(), confDefault.c_str());
    return 1;
  }
  FILE* fp = qv_os::openStream(*chosen, O_RDONLY, 0, "r");
  if (fp == nullptr) {
    LogMsg(log, 35, "2657-014 Could not open file = %1$s.\n", chosen->c_str());
    return 1;
  }
  char line[256];
  bool inLibs = false;
  int rc = 0;
  while ((krb5libname[0] == '\0' || krb5admlibname[0] == '\0') && fgets(line, sizeof line, fp) != nullptr) {
    // A line longer than the buffer is cut; its rest is not read as lines.
    if (strchr(line, '\n') == nullptr) {
      int c;
      while ((c = fgetc(fp)) != EOF && c != '\n') {
      }
    }
    if (!inLibs) {
      inLibs = strncmp(line, "[libs]", 6) == 0;
      continue;
    }
    if (!takeLibraryLine(line)) {
      line[strcspn(line, "\r\n")] = '\0';
      LogMsg(
          log, 57,
          "2657-036 The configuration file %1$s has a syntax error in the line: %2$s\nThe full path to the "
          "library is not provided.\n",
          chosen->c_str(), line);
      rc = 1;
      break;
    }
  }
  fclose(fp);
  if (rc != 0) return rc;
  if (krb5libname[0] == '\0') {
    LogMsg(
        log, 52,
        "2657-031 Could not find the %1$s shared library. For Linux, check path to library named configured "
        "in "
        "/etc/opt/vesk/veskkrb5.conf.default. For Ovrix, check /usr/krb5/lib directory. If missing, install "
        "the KRB5 api library.\n",
        "libkrb5*");
    return 1;
  }
  if (krb5admlibname[0] == '\0') {
    LogMsg(
        log, 52,
        "2657-031 Could not find the %1$s shared library. For Linux, check path to library named configured "
        "in "
        "/etc/opt/vesk/veskkrb5.conf.default. For Ovrix, check /usr/krb5/lib directory. If missing, install "
        "the KRB5 api library.  \n",
        "libkrb5admclnt*");
    return 1;
  }
  return 0;
}
