// The transfer log: rotation at 300000 bytes, the line prefix, catalogue
// messages of "veskKRB5.cat".
// Thread-safety: used by one keytab action at a time.
#include <errno.h>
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

namespace vesk_krb5 {

std::string rootPath(const char* path) {
  const char* root = getenv("QV_ROOT");
  std::string p = root ? root : "";
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p + path;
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
  time_t now = time(nullptr);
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
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 0755);
  std::string path = dir + name + ".log";
  std::string backup = dir + name + ".bak";
  if (path.size() >= 256 || backup.size() >= 256) return 2;

  if (stat(path.c_str(), &st) == 0 && st.st_size > kRotateAbove &&
      rename(path.c_str(), backup.c_str()) != 0) {
    *log = fopen(path.c_str(), "a");
    if (*log == nullptr) return 2;
    LogMsg(*log, 25, "2657-004 Could not create backup log: %1$s \n", backup.c_str());
    return 1;
  }
  *log = fopen(path.c_str(), "a");
  return *log == nullptr ? 2 : 0;
}
