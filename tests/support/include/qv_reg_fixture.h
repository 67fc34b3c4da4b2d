// Test fixture for registration: the node (a tolvd of its own serving
// "ZARN.LPCommands", whose QV_ROOT is this process's, and an in-process
// ManagementServerRccp on an offline control point), a management server (a
// tolvd on 127.0.0.2 with a profile the test writes; QV_PORT is its port),
// and TCP stand-ins for servers that never answer, answer late or refuse.
// Thread-safety: one test thread; a stand-in runs one thread of its own.
#ifndef QV_REG_FIXTURE_H
#define QV_REG_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManagementServer.h"
#include "qv_test_support.h"
#include "rmf/RMRmcp.h"

// Identifier and message number of an error (0, 0 for none).
struct RegErr {
  int32_t id = 0;
  int32_t msg = 0;
  bool operator==(const RegErr& o) const { return id == o.id && msg == o.msg; }
};
RegErr regErr(const cu_error_t* e);
std::ostream& operator<<(std::ostream& os, const RegErr& e);

// What the server's "ZARN.NodeAuthenticate" class answers.
struct ServerAnswers {
  bool getSupportedProtocols = true;  // the action is defined
  bool protocolsPerResource = false;  // ... as a resource action, not a class action
  uint64_t version = 1;
  uint64_t mask = 8;
  bool oneElement = false;  // the answer holds only the version
  bool requestNodeManagement = true;
  std::string digestHex;  // element 0
  uint64_t nodeId = 0xc3;
  std::string keyHex = "30819f300d06092a864886f70d010101";
  bool primaryPair = true;  // the pair (9, names)
  bool connPair = true;     // the pair (1000, names)
  std::vector<std::string> primary{"ms.primary.example"};
  std::vector<std::string> conn{"127.0.0.2"};
  // Pairs after those: (7, a node ID) and a second (9, names), which claim
  // what elements 1 and the first pair 9 say.
  bool nodeIdPair = false;
  uint64_t pairNodeId = 0xe7;
  bool secondPrimaryPair = false;
  std::vector<std::string> secondPrimary{"ms.forged.example"};
};
// The profile class of those answers.
std::string authClassJson(const ServerAnswers& a);

// A TCP listener on addr:port. Mode Silent accepts and never answers;
// Late accepts, waits delay_s seconds, then relays to relay_addr:port.
// HangsUp closes each of the first `broken` connections once the client's
// greeting came (a session start the network breaks); DropsRequest relays
// them until the client's second send (the request of an unauthenticated
// session) and closes them without passing it on; Garbles answers their
// greeting with a frame that does not decode. Later connections of those
// three are relayed at once.
class StandIn {
 public:
  enum Mode { Silent, Late, HangsUp, DropsRequest, Garbles };
  StandIn(const std::string& addr, uint16_t port, Mode mode, int delay_s = 0,
          const std::string& relay_addr = "", int broken = 0);
  ~StandIn();
  // True once a client that was relayed has closed its side.
  bool clientClosed() const { return closed_.load(); }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void serve();
  int listen_fd_ = -1;
  Mode mode_;
  int delay_s_;
  std::string relay_addr_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int> accepted_{0};
  int broken_;
  std::thread thread_;
};

class RegTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)starts the server tolvd on 127.0.0.2 with the given "classes" members
  // (JSON text without the braces) and points QV_PORT at it.
  // env: more settings of that tolvd.
  void startServer(const std::string& classesMembers, const qvtest::Env& env = {});
  // The ACL file of the node and the class ACL text of "ZARN.LPCommands".
  std::string aclFile() const;
  std::string tolvAcls() const;
  // The trusted-host key of host as hex, "" when there is none.
  std::string storedKey(const std::string& host) const;
  // Writes a resource row; returns its control point.
  ManagementServerRcp* addResource(const std::string& host, const char* type, const char* localHost,
                                   uint64_t msNodeId, const std::vector<std::string>& conn);

  std::unique_ptr<qvtest::Tolvd> local_;
  std::unique_ptr<qvtest::Tolvd> server_;
  std::unique_ptr<qvtest::ScopedEnv> rootEnv_, portEnv_;
  std::unique_ptr<tessel_rmf2v::RMRmcp> rmcp_;
  ManagementServerRccp* rccp_ = nullptr;
  uint32_t serial_ = 1;
};

#endif  // QV_REG_FIXTURE_H
