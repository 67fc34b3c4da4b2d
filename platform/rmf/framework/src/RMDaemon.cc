// The daemon object: trace set-up and the controller loop on the signals
// of the system resource controller.
#include "rmf/RMDaemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "internal.h"
#include "trace.h"

namespace tessel_rmf2v {

using tessel_rmf::rmfTrace;

namespace {

void blockedSet(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
  sigaddset(set, SIGUSR1);
  sigaddset(set, SIGUSR2);
}

void makeDirs(const std::string& dir) {
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string at = dir.substr(0, pos);
    if (!at.empty()) ::mkdir(at.c_str(), 0755);
  }
}

}  // namespace

RMDaemon::RMDaemon(const char* name, size_t traceFileSize, size_t maxDiskSpace, const char* traceSpec,
                   const char* longTraceSpec, int /*flags*/)
    : _name(name ? name : "rm"),
      _traceSpec(traceSpec ? traceSpec : ""),
      _longTraceSpec(longTraceSpec ? longTraceSpec : "") {
  sigset_t set;
  blockedSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // a peer that goes away while we write to it is an error of that write,
  // never the end of the daemon
  signal(SIGPIPE, SIG_IGN);

  auto& tm = tessel_base::TraceManager::instance();
  const char* root = std::getenv("QV_ROOT");
  std::string dir = std::string(root ? root : "") + "/var/qv/log/" + _name;
  makeDirs(dir);
  if (tm.openFile(dir + "/trace", traceFileSize, maxDiskSpace) != 0) {
    std::fprintf(stderr, "%s: trace file %s/trace cannot be opened\n", _name.c_str(), dir.c_str());
  }
  if (!_traceSpec.empty() && tm.applySpec(_traceSpec.c_str()) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon: default trace specification [%s] does not parse", _traceSpec.c_str());
  const char* extra = std::getenv("QV_TRACE_SPEC");
  if (extra != nullptr && *extra != '\0' && tm.applySpec(extra) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon: QV_TRACE_SPEC [%s] does not parse", extra);
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon %s created", _name.c_str());
}

RMDaemon::~RMDaemon() {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon %s destroyed", _name.c_str());
  tessel_base::TraceManager::instance().flush();
}

void RMDaemon::requestStop(int status) {
  _status.store(status);
  _stop.store(true);
}

int RMDaemon::handleSRC(int /*flags*/) {
  sigset_t set;
  blockedSet(&set);
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::handleSRC entered");
  while (!_stop.load()) {
    struct timespec tick = {0, 200 * 1000 * 1000};  // also the longest delay of requestStop()
    int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig < 0) continue;  // time-out or EINTR
    if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::handleSRC got signal %d", sig);
    switch (sig) {
      case SIGTERM:
      case SIGINT:
        stopNormal();
        break;
      case SIGHUP:
        refresh();
        break;
      case SIGUSR1:
        traceOn(1);
        break;
      case SIGUSR2:
        traceOff();
        break;
      default:
        break;
    }
  }
  int status = _status.load();
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::handleSRC returning %d", status);
  tessel_base::TraceManager::instance().flush();
  return status;
}

void RMDaemon::stopNormal() { requestStop(0); }
void RMDaemon::stopForce() { requestStop(1); }

void RMDaemon::stopCancel(int how) {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::stopCancel(%d)", how);
}

void RMDaemon::traceOn(int /*level*/) {
  if (!_longTraceSpec.empty()) tessel_base::TraceManager::instance().applySpec(_longTraceSpec.c_str());
}

void RMDaemon::traceOff() {
  auto& tm = tessel_base::TraceManager::instance();
  tm.resetToDefaults();
  if (!_traceSpec.empty()) tm.applySpec(_traceSpec.c_str());
}

void RMDaemon::refresh() {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::refresh called");
}

const char* RMDaemon::getStatus() { return _stop.load() ? "stopping" : "active"; }

void RMDaemon::otherRequest(short a, short b, short c, const void* /*data*/, int length) {
  if (RMF_TRACE_INFO(1))
    rmfTrace()->recordf(1, "RMDaemon::otherRequest(%d, %d, %d, %d bytes)", a, b, c, length);
}

void RMDaemon::traceDetail(char* spec) {
  if (spec == nullptr) return;
  if (tessel_base::TraceManager::instance().applySpec(spec) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon::traceDetail: [%s] does not parse", spec);
}

}  // namespace tessel_rmf2v
