// A node for integration tests: tolvd and ZARN.VESKAgentRMd under one
// temporary QV_ROOT, with simulated management servers and consoles
// (mgmt-sim), and readers of what the daemon leaves on the node (rows, ACL
// file, Tolv ACLs, trusted-host keys, listener runs, the published table,
// its trace). Options choose where it runs:
//  - local (the default): everything on loopback (the node's tolvd on
//    127.0.0.1, servers on 127.0.0.x, all on simPort()).
//  - network namespace: the daemon runs in the node's namespace of a
//    NetnsPair, servers in the peer's (or, with SimPlace::node_ns, in the
//    node's) on the layout's addresses, so no loopback exemption applies
//    and the servers reach the node at the layout's node address. The
//    node's tolvd listens on 127.0.0.1 in the node's namespace; its local
//    socket (tolv(), the test's own sessions) reaches every namespace.
//  - console: the node is a simulated ppc64 partition with firmware console
//    slots, and with Console set, a managed partition in a peer domain with
//    one console (server 0) announced in slot H0.
// Everything started is stopped by the destructor, also when a test fails.
// Thread-safety: one test thread; tolv() may be called from several.
#ifndef QV_NODE_STACK_H
#define QV_NODE_STACK_H

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_mutex.h"
#include "qv_netns.h"
#include "qv_sim_server.h"
#include "qv_test_support.h"

namespace qvtest {

// The console of a console stack: a mgmt-sim that slot H0 announces, on a
// node that is a managed partition of the peer domain the node's tolvd
// serves.
struct Console {
  nlohmann::json sim;  // the console's configuration (address, port, root filled in)
  std::string key;     // the slot's TOLVKey (hex)
  // The peer domain at start: its OpState and its nodes (Name, OpState).
  uint32_t domain_state = 2;
  std::vector<std::pair<std::string, uint32_t>> peer_nodes = {{"node1", 1}};
  // The node's tolvd trusts the console's key at 127.0.0.2 and lets it
  // write (root@127.0.0.2 in "DEFAULT"), as a define of the console leaves
  // it, from the start (local stacks only).
  bool node_trusts_console = false;
  // With a network namespace the console listens on the layout's first peer
  // address itself: a host proof binds the endpoint the node reached, so no
  // relay may stand in between.
};

struct NodeOptions {
  enum class Net { Local, Netns };
  Net net = Net::Local;
  NetnsLayout netns;  // with Net::Netns
  // A ppc64 partition whose firmware has console slots (an empty folder
  // unless console is set).
  bool firmware_slots = false;
  std::optional<Console> console;  // implies firmware_slots
  // The node's ACL file (var/qv/cfg/qvtolv.acls) at start; "" for none.
  // With Console::node_trusts_console, the console's line is added.
  std::string acl_file = "ZARN.ManagementServer\nDEFAULT\n";
  // The daemon starts with the stack; else at startDaemon().
  bool start_daemon = true;
  // QV_LOOPBACK_NODE=1: the daemon takes a node reached over loopback as a
  // remote one.
  bool loopback_node = true;
  // QV_MCP_TABLE_DELAY=1: the published table follows a define within a
  // second rather than the daemon's own delay.
  bool short_table_delay = true;
  // The listener script (setacls) records its arguments in $QV_ROOT/ran
  // (listenerRuns()); else it only exits 0.
  bool record_listener = false;
  // The node's tolvd serves "ZARN.LPCommands"; else no Tolv ACL can be
  // granted on the node.
  bool lp_commands = true;
  std::string trace_spec;  // QV_TRACE_SPEC / QV_TOLVD_TRACE of every process ("" none)
  Env daemon_env;          // more environment for the daemon
  // How often startDaemon() asks whether the daemon serves (a start-up
  // benchmark asks often; tests that restart it often, less).
  std::chrono::milliseconds ready_poll{50};
};

// Where a server runs, besides its address.
struct SimPlace {
  int key_from = -1;     // index of a running server whose node key it gets; -1 its own
  bool node_ns = false;  // with a network namespace: in the node's, not the peer's
};

class NodeStack {
 public:
  // Starts the node (and with Console, the console; with start_daemon, the
  // daemon, waiting until it serves its class). Throws std::runtime_error
  // when a process does not start; with Net::Netns, first check
  // netnsUnavailable().
  explicit NodeStack(const NodeOptions& o = {});
  ~NodeStack();
  NodeStack(const NodeStack&) = delete;
  NodeStack& operator=(const NodeStack&) = delete;

  // Starts mgmt-sim on address with cfg (address, port and root filled in)
  // and waits until it serves; answers its index. Throws on failure.
  size_t startSim(const std::string& address, nlohmann::json cfg, const SimPlace& where = {});
  // Stops the i-th server and starts it again on address with cfg, with its
  // node key (keepKey) or a new one (a server that changed its answers or
  // was re-keyed). Throws on failure.
  void replaceSim(size_t i, const std::string& address, nlohmann::json cfg, bool keepKey);
  // Stops every server and drops their roots: the next one is index 0.
  void stopSims();
  SimServer& sim(size_t i) { return *sims_.at(i); }
  // The port every server of this stack listens on (the daemon's QV_PORT).
  uint16_t simPort() const { return simPort_; }
  // The i-th server's configuration file and QV_ROOT (its node key).
  std::string simConfigPath(size_t i = 0) const { return sims_.at(i)->configPath(); }
  std::string simRoot(size_t i = 0) const { return sims_.at(i)->serverRoot(); }
  std::string simShow(size_t i) const { return sims_.at(i)->show(); }
  std::string simLog(size_t i = 0) const { return sims_.at(i)->log(); }
  // The console's console.json ({} when none).
  nlohmann::json consoleDoc(size_t i = 0) const;

  // Starts the daemon (again) and waits until it serves its class; more
  // goes to its environment on top of the options'.
  void startDaemon(const Env& more = {});
  void killDaemon();                                 // SIGKILL, then reaped
  pid_t daemonPid() const { return daemon_.pid(); }  // -1 when not running
  // Stops the daemon, the node's tolvd and every server, so that every
  // trace is in its file; the roots stay.
  void stopAll();

  // tolv --json args against the node; each output is kept (outputs()).
  Tolvd::TolvResult tolv(const std::vector<std::string>& args) const;
  // tolv define for host with more ATTR=VALUE arguments; undefine of host.
  Tolvd::TolvResult define(const std::string& host, const std::vector<std::string>& more = {}) const;
  Tolvd::TolvResult undefine(const std::string& host) const;
  nlohmann::json rows() const;      // every ZARN.ManagementServer resource
  nlohmann::json consoles() const;  // the console resources (ManagerType PELK)
  // Polling every `seconds` (0: off; the daemon takes 5 and more).
  bool setPolling(unsigned seconds) const;

  std::string aclFile() const;
  std::string tolvAcls() const;           // the class ACL text of ZARN.LPCommands
  std::vector<std::string> keys() const;  // names in the trusted-host list
  std::string listenerRuns() const;
  nlohmann::json table() const;  // the published table (null when none)
  // The daemon's trace, rotated files first.
  std::string trace() const;
  // How many polling steps have begun (their "_RTASCallBack called" lines).
  int pollsBegun() const;
  // Waits until `more` further polling steps have begun after the count
  // `from` (so at least more - 1 whole steps ran after it); false when the
  // steps stop coming for 60 s.
  bool waitForPolls(int from, int more) const;

  // Firmware slots ("H0".."HF"): written atomically, or removed.
  void writeSlot(const std::string& name, const std::string& text) const;
  void removeSlot(const std::string& name) const;
  // The slot text that announces the console at consoleAddress().
  std::string slotText(const std::string& key, const std::string& name) const;
  // The console's address as slot H0 gives it.
  std::string consoleAddress() const;
  // With a network namespace: the pair (its namespaces' `ip netns` names);
  // null for a local stack.
  const NetnsPair* netns() const { return ns_.get(); }

  const std::string& root() const { return node_->root(); }
  // The node's tolvd (its root, its TCP listener).
  Tolvd& node() { return *node_; }
  const Tolvd& node() const { return *node_; }
  // (command line, text) of each tolv output so far.
  std::vector<std::pair<std::string, std::string>> outputs() const;
  void addOutput(const std::string& what, const std::string& text) const;

 private:
  NodeOptions o_;
  std::unique_ptr<NetnsPair> ns_;
  std::unique_ptr<Tolvd> node_;
  Env daemonEnv_;
  Process daemon_;
  uint16_t simPort_ = 0;
  std::vector<std::unique_ptr<SimServer>> sims_;
  mutable qv::Mutex mutex_;
  mutable std::vector<std::pair<std::string, std::string>> outputs_ GUARDED_BY(mutex_);

  void prepareRoot();
  void startConsole();
};

}  // namespace qvtest

#endif  // QV_NODE_STACK_H
