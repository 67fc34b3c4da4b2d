// The tolvd of a simulated server: its profile (the node ID, "ZARN.HostPublic"
// with "NodeIDs", "ZARN.NodeAuthenticate" as a manager class), its start as a
// child process that dies with mgmt-sim (also when mgmt-sim is killed), the
// wait until its local socket answers, and its stop.
// Thread-safety: start() and stop() from one thread; exited() from any.
#ifndef MGMT_SIM_TOLVD_CHILD_H
#define MGMT_SIM_TOLVD_CHILD_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"

namespace mgmtsim {

// The profile text for cfg.
std::string tolvdProfile(const SimConfig& cfg);

class TolvdChild {
 public:
  TolvdChild() = default;
  ~TolvdChild() { stop(); }
  TolvdChild(const TolvdChild&) = delete;
  TolvdChild& operator=(const TolvdChild&) = delete;

  // Starts `binary --foreground --profile profile --listen listen` with
  // QV_ROOT of the environment, output to log, and waits (at most
  // timeout_ms) until socket accepts connections. onExit runs on a watcher
  // thread if the child ends before stop() (with its wait status).
  // Returns false with *why (the child is then stopped).
  bool start(const std::string& binary, const std::string& profile, const std::string& listen,
             const std::string& log, const std::string& socket, int timeout_ms,
             std::function<void(int)> onExit, std::string* why);
  // SIGTERM, then SIGKILL after 5 s; waits until the child is reaped.
  // Idempotent.
  void stop();
  pid_t pid() const { return _pid; }

 private:
  void watch();

  pid_t _pid = -1;
  std::thread _watcher;
  std::function<void(int)> _onExit;
  std::mutex _mutex;  // guards _exited, _status and _stopping
  std::condition_variable _cv;
  bool _exited = false;
  bool _stopping = false;
  int _status = 0;
};

}  // namespace mgmtsim

#endif  // MGMT_SIM_TOLVD_CHILD_H
