// A console poll towards relays: the firmware slots of a simulated
// partition announce consoles that are relays of the test's own
// (relay_proxy.h), in the consoles' network namespace, which hand the
// challenge of the node's own tolvd to the daemon's sessions and relay their
// proofs back. No relay ever gets a session of the node's tolvd. Skipped
// where network namespaces cannot be made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_node_stack.h"
#include "relay_proxy.h"

namespace {

using relaytest::Mode;
using relaytest::RelayProxy;

std::string slotText(const std::string& address, const std::string& name) {
  return "OxelIPAddr=" + address + ";OxelHostName=" + name +
         ".example;TOLVKey=00112233445566778899aabbccddeeff;TOLVKeyLength=16;PelkStat=0;OxelName=" + name;
}

TEST(RelayPoll, AConsolePollTowardsARelayGivesItNoSession) {
  if (std::string why = qvtest::netnsUnavailable(); !why.empty()) GTEST_SKIP() << why << "; skipped";
  // the node and its consoles in two namespaces on 192.0.2.0/24
  qvtest::NodeOptions o;
  o.net = qvtest::NodeOptions::Net::Netns;
  o.netns.node_address = "192.0.2.1";
  o.netns.peer_addresses = {"192.0.2.5", "192.0.2.6"};
  o.firmware_slots = true;
  o.start_daemon = false;
  o.loopback_node = false;
  qvtest::NodeStack s(o);
  struct Case {
    const char* why;
    const char* address;
    Mode mode;
  } cases[] = {
      {.why = "the node's challenge as sent", .address = "192.0.2.5", .mode = Mode::Verbatim},
      {.why = "the node's challenge with the relay's endpoint",
       .address = "192.0.2.6",
       .mode = Mode::Rewritten},
  };
  std::vector<std::unique_ptr<RelayProxy>> relays;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // in the consoles' namespace, towards the node's tolvd in the node's
    relays.push_back(std::make_unique<RelayProxy>(cases[i].address, s.simPort(), "127.0.0.1", s.node().port(),
                                                  cases[i].mode, s.netns()->peer(), s.netns()->node()));
    s.writeSlot("H" + std::to_string(i), slotText(cases[i].address, "relay" + std::to_string(i)));
  }
  s.startDaemon();
  auto r = s.tolv({"action", "ZARN.ManagementServer", "SetRTASPollingInterval", "Seconds=5"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(s.waitForPolls(0, 2)) << s.trace();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].why);
    auto seen = relays[i]->outcomes();
    EXPECT_FALSE(seen.empty()) << "the poll contacted the relay:\n" << s.trace();
    for (const auto& o : seen) {
      EXPECT_TRUE(o.challenged);
      EXPECT_FALSE(o.target_session) << "the relay got a session of the node's tolvd";
      if (cases[i].mode == Mode::Verbatim || o.visitor_mech == "none") {
        EXPECT_FALSE(o.proof_came);
      }
    }
  }
  EXPECT_TRUE(s.rows().empty()) << "no relay is defined as a console: " << s.rows().dump();
}

}  // namespace
