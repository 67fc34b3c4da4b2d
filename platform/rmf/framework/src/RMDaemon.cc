// The daemon object: trace set-up and the controller loop on the signals
// of the system resource controller. The loop sleeps in poll() on a
// signalfd and an eventfd with no time-out, so an idle daemon costs nothing
// here; a stop request from another thread writes the eventfd.
#include "rmf/RMDaemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal.h"
#include "qv_os.h"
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
  _signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  auto& tm = tessel_base::TraceManager::instance();
  std::string dir = qv_os::rootPath("/var/qv/log/" + _name);
  qv_os::makeDirs(dir, 0755);  // a failure shows as the trace file not opening
  if (tm.openFile(dir + "/trace", traceFileSize, maxDiskSpace) != 0) {
    std::fprintf(stderr, "%s: trace file %s/trace cannot be opened\n", _name.c_str(), dir.c_str());
  }
  if (!_traceSpec.empty() && tm.applySpec(_traceSpec.c_str()) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon: default trace setting [%s] does not parse", _traceSpec.c_str());
  const char* extra = std::getenv("QV_TRACE_SPEC");
  if (extra != nullptr && *extra != '\0' && tm.applySpec(extra) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon: QV_TRACE_SPEC [%s] does not parse", extra);
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon %s created", _name.c_str());
}

RMDaemon::~RMDaemon() {
  if (_signalFd >= 0) ::close(_signalFd);
  if (_wakeFd >= 0) ::close(_wakeFd);
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon %s destroyed", _name.c_str());
  tessel_base::TraceManager::instance().flush();
}

void RMDaemon::requestStop(int status) {
  _status.store(status);
  _stop.store(true);
  if (_wakeFd >= 0) {
    uint64_t one = 1;
    // write(2) is async-signal-safe; a full counter is already a wake-up
    ssize_t n = ::write(_wakeFd, &one, sizeof one);
    (void)n;
  }
}

int RMDaemon::nextSignal(const sigset_t& set) {
  if (_signalFd < 0 || _wakeFd < 0) {
    // Without the descriptors the loop falls back to a short timed wait,
    // which is also the longest delay of requestStop() then.
    struct timespec tick = {0, 200 * 1000 * 1000};
    return sigtimedwait(&set, nullptr, &tick);
  }
  struct pollfd fds[2] = {{_signalFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return -1;  // EINTR: the caller re-checks the stop
  if (fds[1].revents != 0) {
    uint64_t count;
    ssize_t n = ::read(_wakeFd, &count, sizeof count);
    (void)n;
  }
  if (fds[0].revents != 0) {
    struct signalfd_siginfo info;
    if (::read(_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      return static_cast<int>(info.ssi_signo);
  }
  return -1;
}

int RMDaemon::handleSRC(int /*flags*/) {
  sigset_t set;
  blockedSet(&set);
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMDaemon::handleSRC entered");
  if ((_signalFd < 0 || _wakeFd < 0) && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon::handleSRC: no signalfd/eventfd, waiting in 200 ms steps");
  while (!_stop.load()) {
    int sig = nextSignal(set);
    if (sig < 0) continue;  // a stop request, time-out or EINTR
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

void RMDaemon::traceDetail(char* traceSetting) {
  if (traceSetting == nullptr) return;
  if (tessel_base::TraceManager::instance().applySpec(traceSetting) != 0 && RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMDaemon::traceDetail: [%s] does not parse", traceSetting);
}

}  // namespace tessel_rmf2v
