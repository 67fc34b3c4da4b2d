// A running mgmt-sim for integration tests: its configuration (with a free
// port on 127.0.0.2 and a temporary root filled in), its start with a wait
// for its readiness file, in-process lv_ calls against it, and its stop.
// Thread-safety: one test thread per object.
#ifndef QV_SIM_SERVER_H
#define QV_SIM_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"
#include "qv_values.h"

namespace qvtest {

constexpr const char* kSimAddress = "127.0.0.2";

// How a server is started besides its configuration.
struct SimStart {
  // Run inside this network namespace (see qv_netns.h); "" for this one.
  std::string netns;
  Env env;  // more environment for mgmt-sim
  // The QV_ROOT of a server whose node key this one gets (servers sharing
  // one key); "" for a key of its own.
  std::string key_from;
};

class SimServer {
 public:
  // Starts mgmt-sim with cfg plus address (127.0.0.2 unless cfg names one),
  // port and root; retries on another port when the first was taken
  // meanwhile, unless cfg names the port. Throws std::runtime_error (with
  // the log) when it does not get ready.
  explicit SimServer(nlohmann::json cfg, const SimStart& how = {});
  ~SimServer() { proc_.stop(); }
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // The folder of the configuration and the log; serverRoot() is below it.
  const std::string& root() const { return root_.path(); }
  // The server's own QV_ROOT (its node key, its tolvd, console.json).
  std::string serverRoot() const { return root_.path() + "/server"; }
  // `mgmt-sim --show --json` of this server (its standard output).
  std::string show() const;
  uint16_t port() const { return port_; }
  pid_t pid() const { return proc_.pid(); }
  bool running() { return proc_.running(); }
  // SIGTERM, then the exit status (as Process::stop).
  int stop() { return proc_.stop(); }
  std::string log() const;
  std::string configPath() const { return root_.file("/sim.json"); }

 private:
  qvtest::TempRoot root_;
  uint16_t port_ = 0;
  qvtest::Process proc_;
};

// A client session to the server (none when the start failed: rc says why).
struct Session {
  Session(const std::string& address, uint16_t port);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  lv_sess_hndl_t h = nullptr;
  int rc = -1;
};

// The answer of one class action, copied out of the response.
struct Answer {
  int rc = -1;  // the call's result
  uint32_t records = 0;
  int32_t errnum = 0;  // of the first record
  std::string message;
  std::vector<qv::SdPtr> data;  // of the first record
};
Answer invoke(Session& s, const char* action, const qv_structured_data_t* arg);

// lv_qdef_actions_bp for one class action: the record's error number and
// the number of actions listed (rc of the call in *rc).
struct ActionDef {
  int rc = -1;
  int32_t errnum = 0;
  uint32_t count = 0;
};
ActionDef queryActionDef(Session& s, const char* action);

// The getSupportedProtocols argument a node sends: (1, 31).
qv::SdPtr protocolQuery();

// Child process IDs of pid whose command name is comm.
std::vector<pid_t> childrenNamed(pid_t pid, const std::string& comm);
// Waits (at most timeout_s) until pid no longer exists; true when it is gone.
bool waitGone(pid_t pid, int timeout_s);

}  // namespace qvtest

#endif  // QV_SIM_SERVER_H
