// The transfer log: rotation at 300000 bytes, the line prefix, catalogue
// messages of "veskKRB5.cat".
// Thread-safety: used by one keytab action at a time.
#include <errno.h>
#include <fcntl.h>
#include <nl_types.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "krb5_internal.h"
#include "krb5lib.h"
#include "qv_os.h"

namespace vesk_krb5 {

std::string rootPath(const char* path) { return qv_os::rootPath(path); }

int makeOwnerFolder(const std::string& dir) {
  qv_os::Env* os = qv_os::env();
  struct stat st;
  if (os->stat(dir, &st) == 0) return 0;
  // chmod after mkdir: the action's file mask (0177) would take the search bit
  const int e = os->mkdir(dir, 0700);
  if (e != 0 && e != EEXIST) return e;
  return os->chmod(dir, 0700);
}

}  // namespace vesk_krb5

namespace {

constexpr const char* kLogDir = "/var/log/vesk/";
// Rotation: a log above this size is moved to its backup before opening.
constexpr off_t kRotateAbove = 299999;

nl_catd catalogue() {
  static nl_catd catfd = catopen("veskKRB5.cat", NL_CAT_LOCALE);
  return catfd;
}

}  // namespace

const char* krb5_msg(int number, const char* defaultText) {
  nl_catd cat = catalogue();
  if (cat == (nl_catd)-1) return defaultText;
  return catgets(cat, 1, number, defaultText);
}

void LogDateTime(FILE* log) {
  char when[128];
  const time_t now = static_cast<time_t>(qv_os::env()->wallMicros() / 1000000);
  struct tm tmv;
  if (localtime_r(&now, &tmv) != nullptr && strftime(when, sizeof when, "%c", &tmv) > 0)
    fprintf(log, "%s ", when);
  fprintf(log, krb5_msg(2, "%1$d "), (int)getpid());
}

void LogMsg(FILE* log, int number, const char* defaultText, ...) {
  if (log == nullptr) return;
  LogDateTime(log);
  va_list ap;
  va_start(ap, defaultText);
  vfprintf(log, krb5_msg(number, defaultText), ap);
  va_end(ap);
  fflush(log);
}

void LogErrorMsg(FILE* log, int code, const char* function) {
  LogMsg(log, 28, "2657-007 Call to %1$s had error return: %2$i.\n", function, code);
}

void LogInfoMsg(FILE* log, int code, const char* function) {
  LogMsg(log, 47, "2657-026 Call to %1$s returned: %2$i.\n", function, code);
}

int SetupLog(FILE** log, const char* name) {
  *log = nullptr;
  umask(0133);
  std::string dir = vesk_krb5::rootPath(kLogDir);
  // The log's folder is made when the node has none yet (a fresh root).
  qv_os::Env* os = qv_os::env();
  struct stat st;
  if (os->stat(dir, &st) != 0 && os->mkdir(dir, 0755) == 0) os->chmod(dir, 0755);
  std::string path = dir + name + ".log";
  std::string backup = dir + name + ".bak";
  if (path.size() >= 256 || backup.size() >= 256) return 2;

  // as fopen "a" makes it: 0666 less the file mask
  auto openLog = [&] { return qv_os::openStream(path, O_WRONLY | O_CREAT | O_APPEND, 0666, "a"); };
  if (os->stat(path, &st) == 0 && st.st_size > kRotateAbove && os->rename(path, backup) != 0) {
    *log = openLog();
    if (*log == nullptr) return 2;
    LogMsg(*log, 25, "2657-004 Could not create backup log: %1$s \n", backup.c_str());
    return 1;
  }
  *log = openLog();
  return *log == nullptr ? 2 : 0;
}
