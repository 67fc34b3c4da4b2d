// ms_access::_invokeMCP_Add_Remove_Listeners: tells the
// product's listener script about granted or removed management servers.
// The script runs without a shell, with one argument per value.
// Thread-safety: no shared state; the script runs on the calling thread.
#include <errno.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "ACLMaintInternal.h"
#include "VESKAgentRMErrors.h"
#include "ms_access.h"
#include "qv_os.h"
#include "rmf/CCommand.h"

using namespace vesk_aclmaint;

namespace {

constexpr const char* kListeners[] = {"/opt/vesk/veskbin/setacls"};

std::string rooted(const char* path) { return qv_os::rootPath(path); }

// Name of the account the daemon runs as; the script runs as the same one.
std::string currentUser() {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  return pw.pw_name;
}

void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void info(const char* fmt, ...) {
  if (!VESK_TRACE_INFO()) return;
  va_list ap;
  va_start(ap, fmt);
  pTrace->vrecordf(1, fmt, ap);
  va_end(ap);
}

}  // namespace

int ms_access::_invokeMCP_Add_Remove_Listeners(const std::set<std::string>& hosts, MCP_OP op,
                                               const qv_value_t* nodeID) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "_invokeMCP_Add_Remove_Listeners Entered");
  int rc = 0;
  std::vector<std::string> names;
  for (const std::string& h : hosts) {
    if (hostNameIsSafe(h.c_str()) && h.size() == strlen(h.c_str())) {
      names.push_back(h);
      continue;
    }
    // It would reach the script as an option or a broken argument.
    rc = 1;
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0,
                      "_invokeMCP_Add_Remove_Listeners: refusing host name [%s]: empty, "
                      "blank, control character or leading '-'",
                      traceableName(h.c_str()).c_str());
    }
  }
  for (const char* listener : kListeners) {
    std::string path = rooted(listener);
    struct stat st;
    if (const int err = qv_os::env()->stat(path, &st); err != 0) {
      info("\tstat('%s') set errno to [%s]. Not trying to call that script", path.c_str(), strerror(err));
      continue;
    }
    if ((st.st_mode & S_IXUSR) == 0) {
      info("\t'%s' is not executable. Not trying to call that script", path.c_str());
      continue;
    }
    if (names.empty()) continue;
    std::vector<std::string> args = {path, "--version=1",
                                     op == MCP_ADD ? "--operation=add" : "--operation=delete"};
    if (nodeID != nullptr) args.push_back("--nodeid=" + nodeIdText(nodeID));
    args.insert(args.end(), names.begin(), names.end());  // the set's ascending order
    std::string cmdLine;
    std::vector<char*> argv;
    for (std::string& a : args) {
      if (!cmdLine.empty()) cmdLine += ' ';
      cmdLine += a;
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    info("\tinvoking [%s]", cmdLine.c_str());
    try {
      tessel_base::CCommand cmd(4096);
      int status = 0;
      std::string user = currentUser();
      cmd.runUserCommandWait(cmdLine.c_str(), argv.data(), user.c_str(), &status, 0);
    } catch (const std::exception& e) {
      info("\tcould not run [%s]: %s", path.c_str(), e.what());
    }
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "_invokeMCP_Add_Remove_Listeners Leaving");
  return rc;
}

int ms_access::_invokeMCP_Add_Remove_Listeners(const qv_array_t* hosts, MCP_OP op, const qv_value_t* nodeID) {
  std::set<std::string> set;
  uint32_t count = hosts != nullptr ? hosts->element_count : 0;
  int refused = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* h = hosts->elements[i].ptr_char;
    if (h == nullptr) {
      refused = 1;  // a null name cannot be passed on
      continue;
    }
    set.insert(h);
  }
  return _invokeMCP_Add_Remove_Listeners(set, op, nodeID) | refused;
}

int ms_access::_invokeMCP_Add_Remove_Listeners(const char* host, MCP_OP op, const qv_value_t* nodeID) {
  std::set<std::string> set;
  if (host == nullptr) return 1;
  set.insert(host);
  return _invokeMCP_Add_Remove_Listeners(set, op, nodeID);
}
