// The command runner: runs a command, relays its output in chunks while it
// runs, and waits for its end within the deadline.
#include "rmf/CCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "child_exec.h"
#include "qv_os.h"

namespace tessel_base {

using namespace cmd_internal;

int CRunnable::handleException(const std::exception&) { return 0; }
void CRunnable::handleSyncSignals(int) {}

CCommand::CCommand(unsigned int chunkSize) : _chunkSize(chunkSize > 0 ? chunkSize : 1) {}
CCommand::~CCommand() = default;

void CCommand::outputCapture(char*, int, char*, int) {}
void CCommand::commandComplete(int) {}
void CCommand::commandError(const std::exception&) {}

namespace {

constexpr int kGraceMs = 2000;  // between SIGTERM and SIGKILL

// A pidfd of the command (-1: none), closed at scope end.
struct PidFd {
  explicit PidFd(int f) : fd(f) {}
  ~PidFd() {
    if (fd >= 0) ::close(fd);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  int fd;
};

int64_t nowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the command's exit, at most until endMs and at most a second
// (on exitFd), or one pause that doubles up to 6.4 ms (without a pidfd).
void pauseForExit(const PidFd& exitFd, int64_t endMs, long& pauseNs) {
  if (exitFd.fd >= 0) {
    const int64_t left = endMs - nowMs();
    struct pollfd p = {exitFd.fd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left < 1 ? 1 : left > 1000 ? 1000 : left));
    return;
  }
  qv_os::env()->sleepMicros(pauseNs / 1000);
  if (pauseNs < 5000000L) pauseNs *= 2;
}

// Owns the parent's pipe ends and the running child: whatever way the run
// ends, descriptors are closed and a child still running is killed and
// reaped, so nothing is left behind.
struct RunGuard {
  int outFd = -1;
  int errFd = -1;
  pid_t pid = -1;
  ~RunGuard() {
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    if (pid > 0) killAndReap(pid, 0);
  }
};

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) < 0)
    throw CCommandError(std::string("cannot create a pipe: ") + std::strerror(errno));
}

}  // namespace

void CCommand::runUserCommandWait(const char* cmdLine, char* const argv[], const char* user, int* status,
                                  unsigned int flags) {
  if (status == nullptr) throw CCommandError("runUserCommandWait: no place for the status");
  ChildPlan plan;
  if (argv != nullptr) {
    if (argv[0] == nullptr || argv[0][0] == '\0')
      throw CCommandError("runUserCommandWait: empty argument vector");
    plan.path = argv[0];
    for (size_t i = 0; argv[i] != nullptr; ++i) plan.args.emplace_back(argv[i]);
  } else {
    if (cmdLine == nullptr) throw CCommandError("runUserCommandWait: no command given");
    plan.path = "/bin/sh";
    plan.args = {"sh", "-c", cmdLine};
  }
  planUser(user, plan);

  const bool capture = (flags & CCMD_CAPTURE_OUTPUT) != 0;
  RunGuard g;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (capture) {
    makePipe(outPipe);
    g.outFd = outPipe[0];
    try {
      makePipe(errPipe);
    } catch (...) {
      ::close(outPipe[1]);
      throw;
    }
    g.errFd = errPipe[0];
    plan.stdoutFd = outPipe[1];
    plan.stderrFd = errPipe[1];
  }
  pid_t pid;
  try {
    pid = startChild(plan);
  } catch (...) {
    if (capture) {
      ::close(outPipe[1]);
      ::close(errPipe[1]);
    }
    throw;
  }
  g.pid = pid;
  if (capture) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
  }

  const bool bounded = _deadline.count() > 0;
  const int64_t end = nowMs() + (bounded ? _deadline.count() : 0);
  auto timedOut = [&]() -> bool { return bounded && nowMs() >= end; };
  auto onTimeout = [&]() {
    int st = killAndReap(pid, kGraceMs);
    g.pid = -1;
    // A run that outlived its deadline is never a success, even when the
    // shell itself had ended and only a background child held the output.
    *status = st > 0 ? st : 128 + SIGKILL;
    throw CCommandTimeout("command did not end within " + std::to_string(_deadline.count()) + " ms");
  };

  // Relay output until both streams end.
  std::vector<char> chunk(_chunkSize);
  while (g.outFd >= 0 || g.errFd >= 0) {
    struct pollfd pfd[2];
    int n = 0;
    int which[2];
    if (g.outFd >= 0) pfd[n] = {g.outFd, POLLIN, 0}, which[n++] = 1;
    if (g.errFd >= 0) pfd[n] = {g.errFd, POLLIN, 0}, which[n++] = 2;
    int timeout = -1;
    if (bounded) {
      int64_t left = end - nowMs();
      if (left <= 0) onTimeout();
      timeout = static_cast<int>(left > 1000000 ? 1000000 : left);
    }
    int r = ::poll(pfd, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw CCommandError(std::string("poll failed: ") + std::strerror(errno));
    }
    if (r == 0) continue;  // the deadline is checked above
    for (int i = 0; i < n; ++i) {
      if (pfd[i].revents == 0) continue;
      int& fd = which[i] == 1 ? g.outFd : g.errFd;
      ssize_t got = qv_os::retryEintr([&] { return ::read(fd, chunk.data(), chunk.size()); });
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      if (which[i] == 1)
        outputCapture(chunk.data(), static_cast<int>(got), nullptr, 0);
      else
        outputCapture(nullptr, 0, chunk.data(), static_cast<int>(got));
    }
  }

  // Both streams are closed (or were never opened): wait for the exit.
  // A bounded wait sleeps on a pidfd, which wakes at the exit itself (a
  // short command is reaped as it ends, not at the next look); without one
  // (an older kernel) it polls with a growing pause (50 us up to 5 ms).
  int ws = 0;
  long pauseNs = 50000;
  PidFd exitFd(bounded ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  for (;;) {
    pid_t r = ::waitpid(pid, &ws, bounded ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      g.pid = -1;
      throw CCommandError(std::string("lost the command's exit status: ") + std::strerror(errno));
    }
    if (timedOut()) onTimeout();
    if (r == 0) pauseForExit(exitFd, end, pauseNs);
  }
  g.pid = -1;
  *status = statusOf(ws);
}

void CCommand::setCommand(const char* cmdLine, char* const argv[], const char* user, unsigned int flags) {
  _hasCmdLine = cmdLine != nullptr;
  _cmdLine = cmdLine ? cmdLine : "";
  _hasArgv = argv != nullptr;
  _argv.clear();
  for (size_t i = 0; argv && argv[i]; ++i) _argv.emplace_back(argv[i]);
  _user = user ? user : "";
  _flags = flags;
}

void CCommand::run() {
  try {
    std::vector<char*> argv;
    for (auto& a : _argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    int st = 0;
    runUserCommandWait(_hasCmdLine ? _cmdLine.c_str() : nullptr, _hasArgv ? argv.data() : nullptr,
                       _user.c_str(), &st, _flags);
    commandComplete(st);
  } catch (const std::exception& e) {
    commandError(e);
  }
}

}  // namespace tessel_base
