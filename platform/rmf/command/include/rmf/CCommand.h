// Command runner of the framework: runs one command (through the shell or
// directly from an argument vector) as a given user, waits for its end with
// a deadline, and hands its output in chunks to a virtual outputCapture.
// Thread-safety: one CCommand runs one command at a time; distinct objects
// may run commands on different threads at once.
#ifndef QV_RMF_CCOMMAND_H
#define QV_RMF_CCOMMAND_H

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "rmf/RMExceptions.h"  // tessel_base::CException, CNoMemory

namespace tessel_base {

// The command could not be started, its user not switched to, or its output
// not read. what() says which.
class CCommandError : public CException {
 public:
  explicit CCommandError(std::string text) : CException(std::move(text), 0) {}
};

// The command outlived its deadline and was killed (process group: SIGTERM,
// then SIGKILL). The status was set before this was thrown, never to 0: the
// signal that ended the command, or 128 + SIGKILL when the command itself had
// ended but something it started still held its output open.
class CCommandTimeout : public CCommandError {
 public:
  using CCommandError::CCommandError;
};

// Something that can be run on a thread.
class CRunnable {
 public:
  virtual ~CRunnable() = default;
  virtual void run() = 0;
  // Called with an exception that escaped run() when run by a thread of the
  // framework; the default answers 0 (the exception is dropped).
  virtual int handleException(const std::exception& e);
  // Called for a synchronous signal; the default does nothing.
  virtual void handleSyncSignals(int sig);
};

// Flags of runUserCommandWait.
enum : unsigned {
  // Deliver the command's standard output and standard error to
  // outputCapture. Without it both streams are discarded.
  CCMD_CAPTURE_OUTPUT = 1u,
};

class CCommand : public CRunnable {
 public:
  // chunkSize: the largest chunk handed to outputCapture (at least 1).
  explicit CCommand(unsigned int chunkSize);
  ~CCommand() override;
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;

  // Runs a command and waits for its end.
  //   argv null: cmdLine is run by "/bin/sh -c" (pipes, redirections and
  //     environment assignments work).
  //   argv not null: argv[0] (a path; no PATH search, no shell) is executed
  //     with the NULL-terminated vector argv; cmdLine is ignored.
  // user: the account to run as (looked up with getpwnam); when it differs
  //   from the current one the process must be root to switch.
  // *status receives the exit code, or 128 + the signal number for a command
  //   ended by a signal.
  // Standard input is /dev/null; no other descriptor of the caller leaks into
  // the command. With CCMD_CAPTURE_OUTPUT every byte the command writes to
  // its standard output or standard error is delivered through outputCapture
  // (one stream per call, the other length 0, at most chunkSize bytes) before
  // this returns.
  // Throws CCommandError when it cannot start the command (including an
  // argv[0] that cannot be executed), CCommandTimeout after the deadline, and
  // rethrows whatever outputCapture throws (the command is then killed and
  // reaped first). REQUIRES: status not null; cmdLine not null when argv is.
  void runUserCommandWait(const char* cmdLine, char* const argv[], const char* user, int* status,
                          unsigned int flags);

  // The deadline of later runs (default 600 s); zero or negative = none.
  void setDeadline(std::chrono::milliseconds d) { _deadline = d; }
  std::chrono::milliseconds deadline() const { return _deadline; }

  // Sets the command that run() runs: same meaning as the arguments of
  // runUserCommandWait (copies are kept).
  void setCommand(const char* cmdLine, char* const argv[], const char* user, unsigned int flags);
  // Runs the command set by setCommand; calls commandComplete(status), or
  // commandError(e) when runUserCommandWait throws.
  void run() override;

  // Receives the next chunk of output: outLen bytes of standard output and
  // errLen bytes of standard error (either may be 0). Chunks are not
  // NUL-terminated. The default discards them.
  virtual void outputCapture(char* out, int outLen, char* err, int errLen);
  // End of a command started by run(); the defaults do nothing.
  virtual void commandComplete(int status);
  virtual void commandError(const std::exception& e);

 private:
  unsigned int _chunkSize;
  std::chrono::milliseconds _deadline{600000};
  // The command of run().
  std::string _cmdLine;
  bool _hasCmdLine = false;
  std::vector<std::string> _argv;
  bool _hasArgv = false;
  std::string _user;
  unsigned int _flags = 0;
};

}  // namespace tessel_base

#endif  // QV_RMF_CCOMMAND_H
