// Runs a shell command line as root through the framework's command runner
// and hands back its exit status and everything it wrote to standard output
// and standard error.
// Thread-safety: one CmdExec belongs to one thread at a time; several
// threads may run their own objects at once.
#ifndef VESK_COMMON_CMDEXEC_H
#define VESK_COMMON_CMDEXEC_H

#include "rmf/CCommand.h"

class CmdExec : public tessel_base::CCommand {
 public:
  // The status of a command that could not be run (the shell's own code).
  static constexpr int kCommandNotRun = 127;

  // A runner (chunk size 2048) with empty capture buffers.
  CmdExec();
  ~CmdExec() override;

  // Runs cmdLine through the shell (argv null) or argv directly, as "root",
  // and answers the exit status (128 + signal for a killed command).
  // On return *outText / *errText receive new C-heap copies (the caller frees
  // them) of what the command wrote to that stream, up to its first NUL byte,
  // each only when the stream produced at least one byte and the place is not
  // null; otherwise the caller's pointer is left as it was.
  // A command that outlives the runner's deadline is killed with its process
  // group; the status is then non-zero, timedOut() answers true until the
  // next run, and the output read before the deadline is handed back as
  // above.
  // Never throws: when the command cannot be run (or runs out of memory) both
  // buffers are dropped, no output is handed back, and the status as the
  // runner left it is answered (kCommandNotRun when it stored none).
  int Execute(char* cmdLine, char* const argv[], unsigned int flags, char** outText, char** errText);

  // Appends each chunk with a positive length to its buffer, which is kept
  // NUL-terminated. Throws tessel_base::CNoMemory when a buffer cannot grow;
  // the buffers then stay as they were.
  void outputCapture(char* out, int outLen, char* err, int errLen) override;

  // Whether the last Execute killed its command at the runner's deadline.
  bool timedOut() const { return _timedOut; }

  // Free a buffer and set its buffer, capacity and length to zero.
  void freeStdout();
  void freeStderr();

  // The captured text so far (null before any output) and its length.
  const char* stdoutText() const { return _out; }
  unsigned stdoutLength() const { return _outLen; }
  unsigned stdoutCapacity() const { return _outCap; }
  const char* stderrText() const { return _err; }
  unsigned stderrLength() const { return _errLen; }
  unsigned stderrCapacity() const { return _errCap; }

 private:
  char* _out;
  unsigned _outCap;
  unsigned _outLen;
  char* _err;
  unsigned _errCap;
  unsigned _errLen;
  bool _timedOut = false;
};

#endif  // VESK_COMMON_CMDEXEC_H
