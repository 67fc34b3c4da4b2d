// The node side of registration against a running mgmt-sim: the node's own
// tolvd and in-process class control point (the registration fixture), a
// listener script that records its arguments, and what a test reads back
// from both sides (grants, trusted-host list, the server's accepted nodes).
// Thread-safety: one test thread.
#ifndef VESK_TESTS_REGIT_FIXTURE_H
#define VESK_TESTS_REGIT_FIXTURE_H

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "qv_reg_fixture.h"
#include "qv_sim_server.h"

// Where a server name was granted on the node.
struct GrantSeen {
  bool aclFile = false;  // an identity line of the ACL file
  bool tolvAcl = false;  // an entry of the class ACL of "ZARN.LPCommands"
  bool script = false;   // an argument of the listener script
};

class RegSimTest : public RegTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)starts mgmt-sim with cfg on 127.0.0.2 and points QV_PORT at it.
  void startSim(const nlohmann::json& cfg);
  // Drops the node state and the server: a fresh node for the next case.
  void restartNode();

  GrantSeen granted(const std::string& name) const;
  // Every argument line the listener script was run with ("" when never).
  std::string scriptRuns() const;
  // The names of the node's trusted-host list.
  std::set<std::string> trustedHosts() const;
  // The server's own public key as hex (read from its root).
  std::string simKeyHex() const;
  // This node's public key as hex.
  std::string nodeKeyHex();
  // `mgmt-sim --show --json` of the running server, parsed.
  nlohmann::json simNodes() const;

  std::unique_ptr<qvtest::SimServer> sim_;
  std::unique_ptr<qvtest::ScopedEnv> simPort_;
};

// Names as DefineNode takes them (an array over the strings kept here).
struct Names {
  explicit Names(std::vector<std::string> n);
  ~Names();
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  std::vector<std::string> v;
  qv_array* a;
};

// bytes as lower-case hex
std::string hexOf(const void* bytes, size_t n);
// text as hex (for the shared key of the configuration)
std::string hexOf(const std::string& s);

#endif  // VESK_TESTS_REGIT_FIXTURE_H
