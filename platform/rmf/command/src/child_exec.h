// Internal to the command runner: starting a child process safely in a
// multi-threaded program, and ending it.
// Thread-safety: the functions touch only their arguments.
#ifndef QV_RMF_COMMAND_CHILD_EXEC_H
#define QV_RMF_COMMAND_CHILD_EXEC_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessel_base {
namespace cmd_internal {

// What the child needs, prepared before fork so that the child only makes
// async-signal-safe calls.
struct ChildPlan {
  std::string path;               // program to execute
  std::vector<std::string> args;  // its argument vector
  bool switchUser = false;        // change credentials before exec
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  int stdoutFd = -1;  // write ends, or -1 for /dev/null
  int stderrFd = -1;
};

// Starts plan in a new process group with standard input from /dev/null,
// default signal handling, an empty signal mask and every other descriptor
// closed (posix_spawn, or fork and exec when the user changes). Returns the
// child's pid.
// Throws CCommandError when the program cannot be started (fork failure,
// credentials, exec failure: the child's errno is reported back).
pid_t startChild(const ChildPlan& plan);

// Fills uid, gid and groups of plan for user; switchUser when it differs
// from the effective user. Throws CCommandError for an unknown user or when
// a switch is needed without root.
void planUser(const char* user, ChildPlan& plan);

// Converts a wait status to the runner's status (exit code, or 128 + signal).
int statusOf(int waitStatus);

// Kills the child's process group (SIGTERM, then SIGKILL after graceMs) and
// reaps it. Returns the runner's status of the child, or -1 when it could
// not be reaped.
int killAndReap(pid_t pid, int graceMs);

}  // namespace cmd_internal
}  // namespace tessel_base

#endif  // QV_RMF_COMMAND_CHILD_EXEC_H
