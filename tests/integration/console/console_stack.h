// A node on a simulated partition (tolvd with a peer domain in its profile
// and ZARN.VESKAgentRMd, both under one temporary QV_ROOT) with a console
// (mgmt-sim) announced in firmware slot H0, polled every five seconds once the test asks.
//
// Polling defines only consoles on a non-loopback address. With netns set,
// the stack makes two network namespaces joined by a veth pair: the daemon
// runs in the node's (198.18.0.1), mgmt-sim in the console's on its own
// address there (198.18.0.2), so that polling finds and defines the
// console as on a real partition; nothing can leave the namespaces, and
// they go with the stack. Without netns everything is on loopback (the
// console is then found but not defined). The node's tolvd stays in the
// test's namespace either way (its local socket reaches every namespace).
// Thread-safety: one test thread.
#ifndef VESK_TESTS_CONSOLE_STACK_H
#define VESK_TESTS_CONSOLE_STACK_H

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_test_support.h"

namespace consoletest {

constexpr const char* kSimAddress = "127.0.0.2";
constexpr const char* kConsoleInNs = "198.18.0.2";
constexpr const char* kNodeName = "node1.qvtest";        // 198.18.0.1 inside the namespaces
constexpr const char* kConsoleName = "console1.qvtest";  // 198.18.0.2 inside the namespaces
constexpr const char* kSfid = "sfid-1";
constexpr const char* kH0 = "/proc/device-tree/rtas/console-slots/H0";

struct StackOptions {
  bool netns = false;
  nlohmann::json sim;      // the console's configuration (address, port, root filled in)
  std::string key;         // the slot's TOLVKey (hex)
  std::string trace_spec;  // QV_TRACE_SPEC / QV_TOLVD_TRACE of every process ("" none)
  // The peer domain the node's tolvd serves at start: the domain's OpState
  // and its nodes (Name, OpState).
  uint32_t domain_state = 2;
  std::vector<std::pair<std::string, uint32_t>> peer_nodes = {{"node1", 1}};
  // The node's tolvd trusts the console's key at 127.0.0.2 and lets it
  // write (root@127.0.0.2 in "DEFAULT"), as a define of the console leaves
  // it, from the start.
  bool node_trusts_console = false;
};

std::string readAll(const std::string& path);
// Polls done every 100 ms until it holds or seconds pass; the last answer.
bool waitFor(const std::function<bool()>& done, int seconds = 90);
// Empty when network namespaces can be made here, else why not.
std::string netnsUnavailable();

// Two namespaces joined by a veth pair: <p>n with 198.18.0.1, <p>c with
// 198.18.0.2, both with lo up, and a hosts file for each that names the two
// addresses. Removed by the destructor.
class NetnsPair {
 public:
  NetnsPair();  // throws std::runtime_error naming the failed step
  ~NetnsPair();
  const std::string& node() const { return node_; }
  const std::string& console() const { return console_; }

 private:
  std::string node_, console_;
};

class ConsoleStack {
 public:
  // Starts everything and waits until the daemon serves its class. Throws
  // std::runtime_error when a process does not start.
  explicit ConsoleStack(const StackOptions& o);
  ~ConsoleStack();

  // The console's address as the slot gives it.
  std::string consoleAddress() const { return netns_ ? kConsoleInNs : kSimAddress; }
  std::string slotText(const std::string& key, const std::string& name) const;

  // tolv --json args on the node; each output is kept (outputs()).
  qvtest::Tolvd::TolvResult tolv(const std::vector<std::string>& args);
  nlohmann::json consoles();  // the console resources on the node
  // Polling every `seconds` (0: off; the daemon takes 5 and more).
  bool setPolling(unsigned seconds);
  std::string daemonTrace() const;
  nlohmann::json consoleDoc() const;  // the console's console.json
  void stopAll();                     // the daemon, the node's tolvd, the console: traces flushed

  qvtest::Tolvd& node() { return *node_; }
  const std::string& simRoot() const { return simDir_->path(); }  // holds server/ (its QV_ROOT)
  std::string simConfigPath() const { return simDir_->file("/sim.json"); }
  std::string simLog() const;
  uint16_t simPort() const { return port_; }
  std::vector<std::pair<std::string, std::string>>& outputs() { return outputs_; }

 private:
  void startSim(const StackOptions& o);
  bool netns_ = false;
  uint16_t port_ = 0;  // the console's port (every host of the stack uses it)
  std::unique_ptr<NetnsPair> ns_;
  std::unique_ptr<qvtest::TempRoot> simDir_;
  qvtest::Process sim_;
  std::unique_ptr<qvtest::Tolvd> node_;
  qvtest::Process daemon_;
  std::vector<std::pair<std::string, std::string>> outputs_;
};

}  // namespace consoletest

#endif  // VESK_TESTS_CONSOLE_STACK_H
