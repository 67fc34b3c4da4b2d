// Starting and ending the command runner's child processes: posix_spawn
// when the user stays, fork and exec when it changes. Between fork and exec
// the child makes only async-signal-safe calls, so a fork from one of many
// threads cannot deadlock on a lock another thread held.
#include "child_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "rmf/CCommand.h"

extern char** environ;

namespace tessel_base {
namespace cmd_internal {

namespace {

// Marks every descriptor from 3 on close-on-exec (the reporting pipe already
// is). close_range when the kernel has it, else one fcntl per descriptor.
void childCloexecAll(int maxFd) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  for (int fd = 3; fd < maxFd; ++fd) {
    int fl = ::fcntl(fd, F_GETFD);
    if (fl >= 0) ::fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
  }
}

[[noreturn]] void childFail(int reportFd, int err) {
  ssize_t n;
  do {
    n = ::write(reportFd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

int dupTo(int from, int to) {
  int r;
  do {
    r = ::dup2(from, to);
  } while (r < 0 && errno == EINTR);
  return r;
}

void sleepMs(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

}  // namespace

int statusOf(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

void planUser(const char* user, ChildPlan& plan) {
  if (user == nullptr || *user == '\0') throw CCommandError("runUserCommandWait: no user given");
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(user, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || found == nullptr)
    throw CCommandError(std::string("runUserCommandWait: unknown user ") + user);
  plan.uid = pw.pw_uid;
  plan.gid = pw.pw_gid;
  plan.switchUser = pw.pw_uid != ::geteuid();
  if (!plan.switchUser) return;
  if (::geteuid() != 0)
    throw CCommandError(std::string("runUserCommandWait: cannot run as ") + user + " without root");
  int n = 64;
  plan.groups.resize(n);
  while (::getgrouplist(user, pw.pw_gid, plan.groups.data(), &n) < 0 && n < 65536) plan.groups.resize(n *= 2);
  plan.groups.resize(n > 0 ? n : 0);
}

namespace {

// Without a change of user the child is started with posix_spawn (no copy
// of the caller's page tables, as popen does); the same set-up as below.
pid_t spawnChild(const ChildPlan& plan, char* const argv[]) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) throw CCommandError("posix_spawn_file_actions_init failed");
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    throw CCommandError("posix_spawnattr_init failed");
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = 0;
  rc = rc ? rc
          : posix_spawnattr_setflags(&attr,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  rc = rc ? rc : posix_spawnattr_setpgroup(&attr, 0);
  rc = rc ? rc : posix_spawnattr_setsigmask(&attr, &none);
  rc = rc ? rc : posix_spawnattr_setsigdefault(&attr, &all);
  rc = rc ? rc : posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  rc = rc ? rc
          : (plan.stdoutFd >= 0 ? posix_spawn_file_actions_adddup2(&fa, plan.stdoutFd, 1)
                                : posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0));
  rc = rc ? rc
          : (plan.stderrFd >= 0 ? posix_spawn_file_actions_adddup2(&fa, plan.stderrFd, 2)
                                : posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0));
  rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, plan.path.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw CCommandError("cannot execute " + plan.path + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

pid_t startChild(const ChildPlan& plan) {
  // Everything the child touches is made here.
  std::vector<char*> argv;
  for (const auto& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (!plan.switchUser) return spawnChild(plan, argv.data());
  const char* path = plan.path.c_str();
  struct rlimit rl {};
  int maxFd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
                  ? static_cast<int>(rl.rlim_cur)
                  : 65536;

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw CCommandError(std::string("cannot open /dev/null: ") + std::strerror(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) {
    int e = errno;
    ::close(devNull);
    throw CCommandError(std::string("cannot create a pipe: ") + std::strerror(e));
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(devNull);
    ::close(report[0]);
    ::close(report[1]);
    throw CCommandError(std::string("cannot fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // fails harmlessly for KILL/STOP
    if (dupTo(devNull, 0) < 0) childFail(report[1], errno);
    if (dupTo(plan.stdoutFd >= 0 ? plan.stdoutFd : devNull, 1) < 0) childFail(report[1], errno);
    if (dupTo(plan.stderrFd >= 0 ? plan.stderrFd : devNull, 2) < 0) childFail(report[1], errno);
    childCloexecAll(maxFd);
    if (plan.switchUser) {
      if (::setgroups(plan.groups.size(), plan.groups.data()) < 0) childFail(report[1], errno);
      if (::setgid(plan.gid) < 0) childFail(report[1], errno);
      if (::setuid(plan.uid) < 0) childFail(report[1], errno);
    }
    ::execve(path, argv.data(), environ);
    childFail(report[1], errno);
  }

  // Parent: learn whether exec succeeded (EOF on the report pipe).
  ::setpgid(pid, pid);  // also done by the child; whichever runs first wins
  ::close(devNull);
  ::close(report[1]);
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    throw CCommandError("cannot execute " + plan.path + ": " + std::strerror(childErr));
  }
  return pid;
}

int killAndReap(pid_t pid, int graceMs) {
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  int ws = 0;
  for (int waited = 0; waited < graceMs; waited += 10) {
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      ::kill(-pid, SIGKILL);  // whatever else the command left in its group
      return statusOf(ws);
    }
    if (r < 0 && errno != EINTR) return -1;
    sleepMs(10);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  pid_t r;
  do {
    r = ::waitpid(pid, &ws, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? statusOf(ws) : -1;
}

}  // namespace cmd_internal
}  // namespace tessel_base
