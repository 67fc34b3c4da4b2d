// Firmware polling with real processes: consoles written into the simulated
// firmware's slots are found at the first address that answers, defined with
// that address as Hostname, re-verified when their slot data changes, and
// counted when they leave the slots; a console on a loopback address is
// never defined. The node and the consoles live in network namespaces the
// fixture makes, on 192.0.2.0/24, so no loopback exemption is in force.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "qv_node_stack.h"

namespace {

constexpr const char* kNodeAddress = "192.0.2.1";

// The node and its consoles in two namespaces on 192.0.2.0/24 (an address
// no console listens on refuses every session at once); the daemon starts
// once the test has set up the slots.
qvtest::NodeOptions pollingNode() {
  qvtest::NodeOptions o;
  o.net = qvtest::NodeOptions::Net::Netns;
  o.netns.node_address = kNodeAddress;
  o.netns.peer_addresses = {"192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.9"};
  o.firmware_slots = true;
  o.start_daemon = false;
  o.loopback_node = false;
  return o;
}

nlohmann::json showOf(const qvtest::NodeStack& s, size_t i) {
  return nlohmann::json::parse(s.simShow(i), nullptr, false);
}

const char* const kKeyA = "00112233445566778899aabbccddeeff";
const char* const kKeyB = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char* const kKeyC = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
const char* const kKeyL = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

// A console that speaks the newer node definition with dotted addresses.
nlohmann::json consoleConfig(const char* key, const char* nodeId) {
  return {{"manager_type", "PELK"}, {"protocol_mask", 24}, {"shared_key", key}, {"node_id", nodeId}};
}

std::string slotText(const std::string& primary, const std::string& more, const char* key,
                     const std::string& name) {
  std::string s = "OxelIPAddr=" + primary + ";OxelHostName=" + name + ".example";
  if (!more.empty()) s += ";OxelAddIPs=" + more;
  return s + ";TOLVKey=" + key + ";TOLVKeyLength=16;PelkStat=0;OxelName=" + name;
}

using Rows = std::map<std::string, nlohmann::json>;

Rows byHostname(const nlohmann::json& rows) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& r : rows) out[r.value("Hostname", "")] = r;
  return out;
}

// Waits until `more` polling steps have begun after `from` (so more - 1 whole
// steps ran), then for up to three further steps until done(rows) holds;
// answers the rows either way.
Rows pollUntil(const qvtest::NodeStack& s, int from, int more, const std::function<bool(const Rows&)>& done) {
  Rows rows;
  for (int k = more; k <= more + 3; ++k) {
    if (!s.waitForPolls(from, k)) {
      ADD_FAILURE() << "the polling steps stopped:\n" << s.trace();
      break;
    }
    rows = byHostname(s.rows());
    if (done(rows)) break;
  }
  return rows;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string counterLine(const std::string& host, int n) {
  return "_failed_PELK_Contact_Attempts_Counter for PELK " + host + " is now " + std::to_string(n);
}

TEST(PollingNetns, NewKnownAndGoneConsoles) {
  if (std::string why = qvtest::netnsUnavailable(); !why.empty()) GTEST_SKIP() << why << "; skipped";
  qvtest::NodeStack s(pollingNode());
  s.startSim("192.0.2.5", consoleConfig(kKeyA, "0x00000000000000c5"));
  s.startSim("192.0.2.6", consoleConfig(kKeyB, "0x00000000000000c6"));
  s.startSim("192.0.2.7", consoleConfig(kKeyC, "0x00000000000000c7"));
  // answers on the node's own loopback: reachable, yet never a console
  s.startSim("127.0.0.2", consoleConfig(kKeyL, "0x00000000000000c8"), {.node_ns = true});
  // console A's first address (nothing listens there) refuses; its second answers
  s.writeSlot("H0", slotText("192.0.2.9", "192.0.2.5", kKeyA, "hmc-a"));
  s.writeSlot("H1", slotText("192.0.2.6", "", kKeyB, "hmc-b"));
  s.writeSlot("H2", slotText("127.0.0.2", "", kKeyL, "hmc-loop"));
  s.writeSlot("H3", slotText("192.0.2.7", "", kKeyC, "hmc-c"));
  s.startDaemon();
  auto r = s.tolv({"action", "ZARN.ManagementServer", "SetRTASPollingInterval", "Seconds=5"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(r.json["results"][0][0]["value"], 5) << r.out;

  // the first step defines the consoles that answered, and only those (a
  // machine under load may take a step or two more to reach all of them)
  auto rows = pollUntil(s, 0, 2, [](const Rows& r) { return r.size() >= 3; });
  const std::string trace1 = s.trace();
  EXPECT_EQ(rows.size(), 3u) << s.rows().dump(1) << trace1;
  struct Want {
    const char* host;
    const char* pelkName;
    const char* pelkAddr;
    uint64_t nodeId;
  } wants[] = {
      {"192.0.2.5", "hmc-a", "192.0.2.9", 0xc5},  // Hostname is the address that answered
      {"192.0.2.6", "hmc-b", "192.0.2.6", 0xc6},
      {"192.0.2.7", "hmc-c", "192.0.2.7", 0xc7},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.host);
    ASSERT_TRUE(rows.count(w.host)) << s.rows().dump(1);
    const auto& row = rows[w.host];
    EXPECT_EQ(row["ManagerType"], "PELK");
    EXPECT_EQ(row["PELKName"], w.pelkName);
    EXPECT_EQ(row["PELKIPAddr"], w.pelkAddr);
    EXPECT_EQ(row["MgmtSvrNodeID"], w.nodeId);
    // the node's own address towards the console, not a loopback one
    EXPECT_EQ(row["LocalHostname"], kNodeAddress);
    EXPECT_EQ(row["ConnectivityNames"], nlohmann::json::array({kNodeAddress}));
  }
  EXPECT_FALSE(rows.count("192.0.2.9"));
  EXPECT_FALSE(rows.count("127.0.0.2"));
  EXPECT_TRUE(has(trace1, "Unable to establish session to 192.0.2.9, trying next"));
  EXPECT_TRUE(
      has(trace1, "but, [127.0.0.2] is not a valid IP (local machine or default route), so skipping it!"));
  // console A recorded the node with the address it reaches the node by
  auto shown = showOf(s, 0);
  ASSERT_TRUE(shown.is_object() && shown["nodes"].size() == 1) << shown.dump();
  EXPECT_EQ(shown["nodes"][0]["node_id"], "0x00000000000000a1");
  EXPECT_EQ(shown["nodes"][0]["connectivity_names"], nlohmann::json::array({kNodeAddress}));
  auto loop = showOf(s, 3);
  EXPECT_TRUE(loop.is_object() && loop["nodes"].empty()) << loop.dump();

  // B's slot changes and C leaves the slots; two whole steps run after that
  const int before = s.pollsBegun();
  s.writeSlot("H1", slotText("192.0.2.6", "", kKeyB, "hmc-b2"));
  s.removeSlot("H3");
  rows = pollUntil(s, before, 3, [](const Rows& r) {
    return r.count("192.0.2.6") && r.at("192.0.2.6").value("PELKName", "") == "hmc-b2";
  });
  const std::string trace2 = s.trace();
  ASSERT_TRUE(rows.count("192.0.2.6"));
  EXPECT_EQ(rows["192.0.2.6"]["PELKName"], "hmc-b2") << trace2;  // re-verified, the new data stored
  EXPECT_TRUE(has(trace2, "RTAS information has changed for management server [192.0.2.6]"));
  // C is counted once per step and stays (removal comes after 288 steps)
  EXPECT_TRUE(rows.count("192.0.2.7"));
  EXPECT_TRUE(has(trace2, counterLine("192.0.2.7", 1))) << trace2;
  EXPECT_TRUE(has(trace2, counterLine("192.0.2.7", 2))) << trace2;
  // consoles that answer are never counted; an unchanged one is left alone
  EXPECT_FALSE(has(trace2, counterLine("192.0.2.5", 1)));
  EXPECT_FALSE(has(trace2, counterLine("192.0.2.6", 1)));
  EXPECT_TRUE(has(trace2, "No change in RTAS, SFID or ConnectivityNames for management server [192.0.2.5]"));
  EXPECT_EQ(rows.size(), 3u);
  // the slot keys are masked in every trace of a slot
  for (const char* key : {kKeyA, kKeyB, kKeyC, kKeyL}) EXPECT_FALSE(has(trace2, key)) << key;
}

}  // namespace
