// The peer domain: the status codes from the states a node's tolvd serves
// for "ZARN.PeerDomain" (local scope) and "ZARN.PeerNode" (peer-domain
// scope), and the setup asked of mgmt-sim consoles in Hostname order until
// one succeeds.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "ms_poll.h"
#include "qv_reg_fixture.h"
#include "qv_sim_server.h"

namespace {

const char* const kSfid = "sfid-1";
const char* const kSharedKey = "00112233445566778899aabbccddeeff";

using J = nlohmann::ordered_json;

struct PdCase {
  const char* what;
  J domain;          // the ZARN.PeerDomain class (null: not served)
  J nodes;           // the ZARN.PeerNode class (null: not served)
  const char* sfid;  // the machine's storage facility ID (null: none)
  int status;
};

J domainClass(J resources, J scopes = {1}) {
  return {{"persistent", {{"Name", "QV_CHAR_PTR"}}},
          {"dynamic", {{"OpState", "QV_UINT32"}}},
          {"scopes", scopes},
          {"resources", resources}};
}
J nodeClass(const std::vector<int>& states, J scopes = {2}) {
  J r = J::array();
  int n = 0;
  for (int s : states) r.push_back({{"Name", "pn" + std::to_string(n++)}, {"OpState", s}});
  return {{"persistent", {{"Name", "QV_CHAR_PTR"}}},
          {"dynamic", {{"OpState", "QV_UINT32"}}},
          {"scopes", scopes},
          {"resources", r}};
}
J online(const char* name = kSfid, int state = 1) { return J::array({{{"Name", name}, {"OpState", state}}}); }

class PeerDomain : public RegTest {};

TEST_F(PeerDomain, StatusFromTheServedStates) {
  const PdCase cases[] = {
      {"no domain resource: 0", domainClass(J::array()), nodeClass({}), kSfid, 0},
      {"domain offline: 1", domainClass(online(kSfid, 2)), nodeClass({1, 1}), kSfid, 1},
      {"online, the one node online: 2", domainClass(online()), nodeClass({1}), kSfid, 2},
      {"online, two nodes, one online: 3", domainClass(online()), nodeClass({1, 2}), kSfid, 3},
      {"online, both nodes online: 4", domainClass(online()), nodeClass({1, 1}), kSfid, 4},
      {"three nodes: the first two decide (both online)", domainClass(online()), nodeClass({1, 1, 2}), kSfid,
       4},
      {"three nodes: the first two decide (one online)", domainClass(online()), nodeClass({2, 1, 1}), kSfid,
       3},
      // bad: the domain is not the one of this machine's storage facility
      {"domain Name differs from the SFID: 127", domainClass(online("other")), nodeClass({1, 1}), kSfid, 127},
      // bad: the machine has no storage facility ID to match
      {"no SFID on the machine: 127", domainClass(online()), nodeClass({1, 1}), nullptr, 127},
      // bad: an online domain without nodes
      {"no peer node: 127", domainClass(online()), nodeClass({}), kSfid, 127},
      // bad: the only node is not online
      {"one node offline: 127", domainClass(online()), nodeClass({2}), kSfid, 127},
      // bad: both nodes offline
      {"two nodes offline: 127", domainClass(online()), nodeClass({2, 0}), kSfid, 127},
      // bad: the domain class is not served at all
      {"no domain class: 127", J(), nodeClass({1, 1}), kSfid, 127},
      // bad: the domain is seen only in the peer-domain scope
      {"domain outside the local scope: 127", domainClass(online(), {2}), nodeClass({1, 1}), kSfid, 127},
      // bad: the nodes are seen only in the local scope
      {"nodes outside the peer-domain scope: 127", domainClass(online()), nodeClass({1, 1}, {1}), kSfid, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    J classes = J::object();
    if (!c.domain.is_null()) classes["ZARN.PeerDomain"] = c.domain;
    if (!c.nodes.is_null()) classes["ZARN.PeerNode"] = c.nodes;
    qvtest::Tolvd::Options o;
    o.profile_json = J{{"node_id", "0x00000000000000a1"}, {"classes", classes}}.dump();
    qvtest::Tolvd node(o);
    if (c.sfid) node.tempRoot().writeFile("/proc/device-tree/zarn,storage-facility-id", c.sfid);
    qvtest::ScopedEnv root("QV_ROOT", node.root());
    EXPECT_EQ(ms_poll::checkPeerDomainStatus(rccp_), c.status);
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t peerDomainRequests(const qvtest::SimServer& sim) {
  auto doc = nlohmann::json::parse(readAll(sim.root() + "/server/var/mgmt-sim/console.json"), nullptr, false);
  return doc.is_discarded() || !doc.contains("peer_domain_requests") ? 0 : doc["peer_domain_requests"].size();
}

// Three consoles on 127.0.0.2..4 with one port; their resources are made in
// reverse order so that only the Hostname order can make the calls ascend.
TEST_F(PeerDomain, SetupAsksTheConsolesInHostnameOrderUntilOneSucceeds) {
  struct SCase {
    const char* what;
    bool mmPartition;
    std::vector<int> results;    // what each console answers
    std::vector<bool> wrongKey;  // the node holds another key for it
    int rc;
    std::vector<size_t> asked;  // accepted requests per console
  };
  const SCase cases[] = {
      {.what = "the first succeeds: one call",
       .mmPartition = true,
       .results = {0, 0, 0},
       .wrongKey = {false, false, false},
       .rc = 0,
       .asked = {1, 0, 0}},
      {.what = "the second succeeds: the third is not asked",
       .mmPartition = true,
       .results = {-1, 0, 0},
       .wrongKey = {false, false, false},
       .rc = 0,
       .asked = {1, 1, 0}},
      // bad: no console sets the domain up
      {.what = "none succeeds: 1 after three calls",
       .mmPartition = true,
       .results = {-1, -1, -1},
       .wrongKey = {false, false, false},
       .rc = 1,
       .asked = {1, 1, 1}},
      // bad: the first console refuses the node's digest; the next is asked
      {.what = "the first refuses the digest: the second succeeds",
       .mmPartition = true,
       .results = {0, 0, 0},
       .wrongKey = {true, false, false},
       .rc = 0,
       .asked = {0, 1, 0}},
      {.what = "not a peer-domain partition: nothing asked",
       .mmPartition = false,
       .results = {0, 0, 0},
       .wrongKey = {false, false, false},
       .rc = 0,
       .asked = {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.mmPartition) local_->tempRoot().writeFile("/proc/device-tree/zarn,mm-partition", "1");
    std::vector<std::unique_ptr<qvtest::SimServer>> sims;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && sims.size() < 3; ++attempt) {
      sims.clear();
      port = qvtest::freePort("127.0.0.2");
      try {
        for (int i = 0; i < 3; ++i)
          sims.push_back(std::make_unique<qvtest::SimServer>(
              nlohmann::json{{"address", "127.0.0." + std::to_string(2 + i)},
                             {"port", port},
                             {"manager_type", "PELK"},
                             {"protocol_mask", 8},
                             {"shared_key", kSharedKey},
                             {"peer_domain_result", c.results[i]}}));
      } catch (const std::runtime_error&) {
        sims.clear();  // the port was taken on one of the addresses: another
      }
    }
    ASSERT_EQ(sims.size(), 3u);
    portEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(port));
    for (int i = 2; i >= 0; --i) {
      const std::string host = "127.0.0." + std::to_string(2 + i);
      ManagementServerRcp* rcp = addResource(host, "PELK", "node1", 0, {"127.0.0.1"});
      const std::string key = c.wrongKey[i] ? "ffeeddccbbaa99887766554433221100" : kSharedKey;
      rcp->setRTASInfo(("OxelIPAddr=" + host + ";OxelHostName=" + host + ";TOLVKey=" + key +
                        ";TOLVKeyLength=16;PelkStat=0;OxelName=console")
                           .c_str());
    }
    EXPECT_EQ(ms_poll::setupPeerDomain(rccp_), c.rc);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peerDomainRequests(*sims[i]), c.asked[i]) << "console " << i;
  }
}

}  // namespace
