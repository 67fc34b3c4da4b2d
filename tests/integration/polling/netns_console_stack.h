// A node and hardware consoles in two network namespaces the fixture makes
// itself, joined by a veth pair: the node's namespace holds tolvd and
// ZARN.VESKAgentRMd on a simulated ppc64 partition with firmware console
// slots under its QV_ROOT, and 192.0.2.1 on its end of the pair; the
// consoles' namespace holds mgmt-sim consoles on addresses of 192.0.2.0/24.
// Nothing can leave the two namespaces; the destructor stops every process
// and removes both namespaces (and with them the pair).
// Thread-safety: one test thread.
#ifndef VESK_TESTS_NETNS_CONSOLE_STACK_H
#define VESK_TESTS_NETNS_CONSOLE_STACK_H

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv_test_support.h"

class NetnsConsoleStack {
 public:
  // The node's address on the pair, and the addresses the consoles'
  // namespace holds (each console listens on one of them; an address no
  // console listens on refuses every session at once).
  static constexpr const char* kNodeAddress = "192.0.2.1";
  static const std::vector<std::string>& consoleAddresses();

  // Makes the namespaces, the pair and the node's QV_ROOT (with the
  // simulated machine and an empty slot folder) and starts the node's
  // tolvd. Throws std::runtime_error on failure. ready() is false (with
  // why()) when namespaces cannot be made here: not root, or no `ip netns`.
  NetnsConsoleStack();
  ~NetnsConsoleStack();
  NetnsConsoleStack(const NetnsConsoleStack&) = delete;
  NetnsConsoleStack& operator=(const NetnsConsoleStack&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  // Starts a mgmt-sim console on address (in the consoles' namespace, or in
  // the node's when inNodeNamespace) with cfg; address, port and root are
  // filled in. Waits until it serves; throws std::runtime_error otherwise.
  void startConsole(const std::string& address, nlohmann::json cfg, bool inNodeNamespace = false);
  // Starts the daemon in the node's namespace and waits until it serves its
  // class. extraEnv goes to the daemon.
  void startDaemon(const qvtest::Env& extraEnv = {});

  // Writes (atomically) or removes the firmware slot name ("H0".."HF").
  void writeSlot(const std::string& name, const std::string& text) const;
  void removeSlot(const std::string& name) const;

  // tolv --json args against the node (through its local socket).
  qvtest::Tolvd::TolvResult tolv(const std::vector<std::string>& args) const;
  // Every ZARN.ManagementServer resource of the node.
  nlohmann::json rows() const;
  // The daemon's trace, rotated files first.
  std::string trace() const;
  // How many polling steps have begun (their "_RTASCallBack called" lines).
  int pollsBegun() const;
  // Waits until `more` further polling steps have begun after the count
  // `from` (so at least more - 1 whole steps ran after it); false when the
  // steps stop coming for 60 s.
  bool waitForPolls(int from, int more) const;
  // mgmt-sim --show --json of the console started i-th.
  nlohmann::json consoleShow(size_t i) const;
  const std::string& root() const { return root_.path(); }
  // The port of the node's tolvd (on 127.0.0.1 in the node's namespace) and
  // of every console; the namespaces by their `ip netns` names.
  uint16_t port() const { return port_; }
  const std::string& nodeNamespace() const { return nodeNs_; }
  const std::string& consoleNamespace() const { return consoleNs_; }

 private:
  bool ready_ = false;
  std::string why_;
  std::string ip_;  // the ip program
  std::string nodeNs_, consoleNs_;
  bool nodeNsMade_ = false, consoleNsMade_ = false;
  qvtest::TempRoot root_;
  uint16_t port_ = 0;
  qvtest::Process tolvd_;
  qvtest::Process daemon_;
  std::vector<std::unique_ptr<qvtest::TempRoot>> consoleRoots_;
  std::vector<std::unique_ptr<qvtest::Process>> consoles_;

  int ip(const std::vector<std::string>& args) const;
  std::vector<std::string> inNs(const std::string& ns, std::vector<std::string> argv) const;
  void makeNamespaces();
};

#endif  // VESK_TESTS_NETNS_CONSOLE_STACK_H
