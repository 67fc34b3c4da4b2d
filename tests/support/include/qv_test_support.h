// Shared fixtures for integration tests: a temporary QV_ROOT, free loopback
// ports, child processes that are always stopped, a tolvd started with a
// profile, and `tolv --json` runs with their output parsed.
// Thread-safety: one test thread uses a fixture; nothing is shared between
// fixtures, so tests may run in parallel (ctest -j).
#ifndef QV_TEST_SUPPORT_H
#define QV_TEST_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv_wait.h"

namespace qvtest {

using Env = std::map<std::string, std::string>;

// A fresh directory (mkdtemp under $TMPDIR or /tmp) used as QV_ROOT; removed
// with everything in it by the destructor.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with an absolute system path ("/var/qv/cfg/x").
  std::string file(const std::string& abs_path) const { return path_ + abs_path; }
  // Writes content to file(abs_path), creating the folders.
  void writeFile(const std::string& abs_path, const std::string& content) const;

 private:
  std::string path_;
};

// A TCP port on addr that was free a moment ago (bound with port 0, then
// released). Throws std::runtime_error when addr cannot be bound.
uint16_t freePort(const std::string& addr = "127.0.0.1");

// $QV_BIN_DIR/name (QV_BIN_DIR is set by qv_test for every test).
std::string binPath(const std::string& name);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

struct RunResult {
  int exit_code = -1;  // -1: killed at the deadline or not started
  std::string out;
  std::string err;
};

// Runs argv with the current environment plus env, waits at most
// timeout_s seconds (the child is killed at the deadline).
RunResult run(const std::vector<std::string>& argv, const Env& env, int timeout_s = 60);

// A child process that is stopped (SIGTERM, then SIGKILL after 5 s) when the
// object goes, on every path.
class Process {
 public:
  Process() = default;
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Starts argv with the current environment plus env; standard output and
  // error go to log_path. Throws std::runtime_error when it cannot start.
  void start(const std::vector<std::string>& argv, const Env& env, const std::string& log_path);
  // True while the child has not exited.
  bool running();
  // Stops the child and returns its exit status (idempotent; -1 when none).
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A tolvd with its own QV_ROOT, listening on the local socket and on
// address:port (a free port on a loopback address).
class Tolvd {
 public:
  struct Options {
    std::string profile_json;           // empty: no profile
    std::string address = "127.0.0.1";  // loopback address of its TCP listener
    Env env;                            // more environment for the daemon
  };
  // Who may do what on the daemon, set up before it starts.
  struct Access {
    std::string acl_file;  // text of var/qv/cfg/qvtolv.acls (empty: no file)
    // (name, QV_ROOT of a client host): the daemon trusts that host's node
    // key under name, as if the host had been defined to it.
    std::vector<std::pair<std::string, std::string>> trust;
  };
  // Starts the daemon and waits (at most 20 s) until its local socket
  // answers. Throws std::runtime_error (with the daemon's log) on failure.
  explicit Tolvd(Options opts) : Tolvd(std::move(opts), Access{}) {}
  // wrap: a command the daemon runs under ("ip netns exec NS": it then
  // listens inside that namespace; its local socket reaches every one).
  Tolvd(Options opts, const Access& access, std::vector<std::string> wrap = {});
  ~Tolvd() { stop(); }
  Tolvd(const Tolvd&) = delete;
  Tolvd& operator=(const Tolvd&) = delete;

  const std::string& root() const { return root_.path(); }
  const TempRoot& tempRoot() const { return root_; }
  uint16_t port() const { return port_; }
  // "address:port" for tolv --host.
  std::string hostPort() const;
  // QV_ROOT and QV_PORT of this host.
  Env env() const;
  std::string logPath() const { return root_.file("/tolvd.log"); }
  std::string log() const;

  struct TolvResult {
    int exit_code = -1;
    nlohmann::json json;  // parsed standard output (null when it is not JSON)
    std::string out, err;
  };
  // Runs `tolv --json ARGS` against this daemon's local socket, or over TCP
  // with --host when remote is true.
  TolvResult tolv(const std::vector<std::string>& args, bool remote = false) const;

  // Stops the daemon (idempotent); returns its exit status.
  int stop() { return proc_.stop(); }
  // Stops the daemon and starts it again on the same root and profile, and
  // on the same port unless another process took it meanwhile; waits as the
  // constructor does (throws the same way).
  void restart();
  bool running() { return proc_.running(); }
  // Process id of the running daemon (-1 when stopped).
  pid_t pid() const { return proc_.pid(); }

 private:
  TempRoot root_;
  uint16_t port_ = 0;
  std::string address_;
  bool profile_ = false;
  Env extra_env_;
  std::vector<std::string> wrap_;
  std::vector<std::string> argv_;
  Env env_;
  Process proc_;
  void startOnPort(uint16_t port);
  void startAndWait();
};

// Puts the node key of the host under client_root into the trusted-host
// list under server_root, under name. Throws std::runtime_error on failure.
void trustHost(const std::string& server_root, const std::string& name, const std::string& client_root);

// Sets an environment variable of this process for the guard's life (for
// tests that call the lv_* library in-process), then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace qvtest

#endif  // QV_TEST_SUPPORT_H
