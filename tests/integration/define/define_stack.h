// A node (tolvd and ZARN.VESKAgentRMd under one temporary QV_ROOT) and
// simulated management servers (mgmt-sim on 127.0.0.x, all on the one port
// the node's daemon contacts), with readers of what a define leaves on the
// node: rows, ACL file, Tolv ACLs, trusted-host keys, listener runs, the
// published table.
// Thread-safety: one test thread; tolv runs may come from several threads.
#ifndef VESK_TESTS_DEFINE_STACK_H
#define VESK_TESTS_DEFINE_STACK_H

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv_test_support.h"

class DefineStack {
 public:
  // extraEnv goes to the daemon; without lpCommands the node's tolvd serves
  // no "ZARN.LPCommands" (no Tolv ACL can be granted).
  explicit DefineStack(const qvtest::Env& extraEnv = {}, bool lpCommands = true);
  ~DefineStack();

  // Starts mgmt-sim on addr with cfg (address, port and root filled in).
  // keyFrom: the index of a running server whose node key this one gets
  // (servers sharing one key), or -1 for a key of its own.
  void startSim(const std::string& addr, nlohmann::json cfg, int keyFrom = -1);
  void stopSims();
  // tolv --json args against the node.
  qvtest::Tolvd::TolvResult tolv(const std::vector<std::string>& args) const;
  // tolv define for host with more ATTR=VALUE arguments.
  qvtest::Tolvd::TolvResult define(const std::string& host, const std::vector<std::string>& more = {}) const;
  qvtest::Tolvd::TolvResult undefine(const std::string& host) const;
  nlohmann::json rows() const;
  std::string aclFile() const;
  std::string tolvAcls() const;
  std::vector<std::string> keys() const;  // names in the trusted-host list
  std::string listenerRuns() const;
  nlohmann::json table() const;  // the published table (null when none)
  const std::string& root() const { return node_->root(); }
  // The port every mgmt-sim of this stack listens on (the daemon's QV_PORT).
  uint16_t simPort() const { return simPort_; }
  std::string simShow(size_t i) const;
  // The i-th server's configuration file and QV_ROOT (its node key).
  std::string simConfigPath(size_t i) const { return simRoots_.at(i)->file("/sim.json"); }
  std::string simRoot(size_t i) const { return simRoots_.at(i)->path() + "/server"; }
  // The node's tolvd (its root, its TCP listener).
  const qvtest::Tolvd& node() const { return *node_; }
  void killDaemon();
  void startDaemon();

 private:
  std::unique_ptr<qvtest::Tolvd> node_;
  qvtest::Env daemonEnv_;
  qvtest::Process daemon_;
  uint16_t simPort_ = 0;
  std::vector<std::unique_ptr<qvtest::TempRoot>> simRoots_;
  std::vector<std::unique_ptr<qvtest::Process>> sims_;
};

#endif  // VESK_TESTS_DEFINE_STACK_H
