// The daemon object: trace set-up and the controller loop that serves the
// system resource controller's requests (stop, trace, refresh) until the
// daemon is stopped. SIGTERM and SIGINT stop, SIGHUP refreshes, SIGUSR1
// switches to the long trace setting and SIGUSR2 back. The loop
// blocks until a signal or a stop request arrives; it never wakes otherwise.
// Thread-safety: construct on the main thread before any other thread; the
// signals are blocked in every thread created afterwards.
#ifndef RMF_RMDAEMON_H
#define RMF_RMDAEMON_H

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace tessel_rmf2v {

class RMDaemon {
 public:
  // Opens the trace file $QV_ROOT/var/qv/log/<name>/trace (traceFileSize
  // bytes a file, maxDiskSpace bytes in all) and applies the default trace
  // setting, then the one in $QV_TRACE_SPEC if set. Blocks SIGTERM,
  // SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread and ignores
  // SIGPIPE in the process, and opens the descriptors the controller loop
  // waits on (released by the destructor). flags: 0.
  RMDaemon(const char* name, size_t traceFileSize, size_t maxDiskSpace, const char* traceSpec,
           const char* longTraceSpec, int flags);
  virtual ~RMDaemon();
  RMDaemon(const RMDaemon&) = delete;
  RMDaemon& operator=(const RMDaemon&) = delete;

  // slot 0: runs the controller loop until a stop; returns the exit status
  // (0 for a normal stop).
  virtual int handleSRC(int flags);
  // slot 1: normal stop (status 0). slot 2: forced stop (status 1).
  virtual void stopNormal();
  virtual void stopForce();
  // slot 3: a stop request was withdrawn.
  virtual void stopCancel(int how);
  // slot 4: long trace setting; slot 5: back to the default one.
  virtual void traceOn(int level);
  virtual void traceOff();
  // slot 6: refresh request. Default: trace only.
  virtual void refresh();
  // slot 7: status text for the controller.
  virtual const char* getStatus();
  // slot 8: any other controller request. Default: trace only.
  virtual void otherRequest(short a, short b, short c, const void* data, int length);
  // slot 9: applies a trace setting; invalid ones are traced.
  virtual void traceDetail(char* traceSetting);

  // Asks handleSRC to return, at once when it is running, else as soon as
  // it is called (thread-safe, async-signal-safe).
  void requestStop(int status);
  const char* getName() const { return _name.c_str(); }

 private:
  // Waits for the next blocked signal; returns its number, or -1 when woken
  // by requestStop() or interrupted.
  int nextSignal(const sigset_t& set);

  std::string _name;
  std::string _traceSpec;
  std::string _longTraceSpec;
  std::atomic<bool> _stop{false};
  std::atomic<int> _status{0};
  int _signalFd = -1;  // signalfd of the blocked set; -1: sigtimedwait is used
  int _wakeFd = -1;    // eventfd written by requestStop
};

}  // namespace tessel_rmf2v

#endif  // RMF_RMDAEMON_H
