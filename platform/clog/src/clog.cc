// Audit log: syslog plus one append-only file per component under
// $QV_ROOT/var/log, written with one write() a record so that concurrent
// writers never interleave within a line.
#include "clog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "cu.h"
#include "qv_os.h"

// Turns each audit call into a single line of text and delivers it twice, to syslog and to the
// component's file. clog_init checks the names, creates the log directory and fixes the path;
// clog_rec borrows the error objects of cu.h to expand the inserts, flattens the text and sends it
// out. After clog_init the environment is only read, so concurrent clog_rec calls need no lock
// around it.
struct clog_env {
  std::string component;
  std::string ident;
  std::string catalog;
  int msg_set;
  std::string path;  // audit file; empty when it cannot be used
};

namespace {

// Component names become file names: only [A-Za-z0-9._-], never "..".
bool safeName(const char* s) {
  if (s == nullptr || *s == '\0' || std::strlen(s) > 64 || std::strcmp(s, ".") == 0 ||
      std::strcmp(s, "..") == 0)
    return false;
  for (const char* p = s; *p; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  }
  return true;
}

// Control characters of the message become blanks: one record, one line.
void flatten(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // and turn into blanks.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
}

}  // namespace

extern "C" int clog_init(clog_env_t** env, const char* component, const char* ident, const char* catalog,
                         int msg_set) {
  if (env == nullptr) return 1;
  *env = nullptr;
  if (!safeName(component) || ident == nullptr || catalog == nullptr) return 1;
  auto* e = new (std::nothrow) clog_env;
  if (e == nullptr) return 2;
  e->component = component;
  e->ident = ident;
  e->catalog = catalog;
  e->msg_set = msg_set;
  std::string dir = qv_os::rootPath("/var/log");
  qv_os::makeDirs(dir, 0755);  // a failure shows as the file not opening
  e->path = dir + "/" + e->component + ".audit";
  *env = e;
  return 0;
}

extern "C" int clog_rec(clog_env_t* env, const char* source_file, int line, const char* source_version,
                        int msg_type, int msg_num, const char* default_text, ...) {
  if (env == nullptr) return 0;
  va_list ap;
  va_start(ap, default_text);
  cu_error_t* err = nullptr;
  int rc = cu_vpkg_error(&err, 0, nullptr, env->catalog.c_str(), env->msg_set, msg_num, default_text, ap);
  va_end(ap);
  if (rc != 0 || err == nullptr) return 1;
  char* msg = nullptr;
  cu_get_errmsg(err, &msg);
  cu_rel_error(err);
  std::string text = msg ? msg : "";
  cu_rel_errmsg(msg);
  flatten(text);

  syslog(LOG_USER | (msg_type == 4 ? LOG_ERR : LOG_INFO), "%s: %s", env->ident.c_str(), text.c_str());

  char head[256];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  std::snprintf(head, sizeof head, "%s %s type=%d cat=%s set=%d msg=%d src=%s:%d ver=%s: ", stamp,
                env->component.c_str(), msg_type, env->catalog.c_str(), env->msg_set, msg_num,
                source_file ? source_file : "?", line, source_version ? source_version : "");
  std::string record = std::string(head) + text + "\n";
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  if (os->open(env->path, O_WRONLY | O_CREAT | O_APPEND, 0640, &fd) == 0) {
    size_t put = 0;
    os->write(fd, record.data(), record.size(), &put);  // one call: records never interleave
    os->close(fd);
  }
  return 0;
}

extern "C" void clog_fini(clog_env_t* env) { delete env; }
