// A define towards a relay: the node's daemon contacts a candidate server
// that is a relay of the test's own (relay_proxy.h), which hands the node's
// own challenge to the daemon's sessions and relays their proofs back. The
// relay never gets a session of the node's tolvd.
#include <gtest/gtest.h>

#include <string>

#include "qv_node_stack.h"
#include "relay_proxy.h"

namespace {

using relaytest::Mode;
using relaytest::RelayProxy;

constexpr const char* kRelayAddress = "127.0.0.9";

TEST(RelayDefine, ADefineTowardsARelayGivesItNoSession) {
  qvtest::NodeStack st;
  struct Case {
    const char* why;
    Mode mode;
  } cases[] = {
      {.why = "the node's challenge as sent", .mode = Mode::Verbatim},
      {.why = "the node's challenge with the relay's endpoint", .mode = Mode::Rewritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RelayProxy relay(kRelayAddress, st.simPort(), "127.0.0.1", st.node().port(), c.mode);
    auto r = st.define(kRelayAddress);
    EXPECT_NE(r.exit_code, 0) << "nothing answers as a server there: " << r.out;
    auto seen = relay.outcomes();
    EXPECT_FALSE(seen.empty()) << "the daemon contacted the relay";
    for (const auto& o : seen) {
      EXPECT_TRUE(o.challenged);
      EXPECT_FALSE(o.target_session) << "the relay got a session of the node's tolvd";
      if (c.mode == Mode::Verbatim || o.visitor_mech == "none") {
        EXPECT_FALSE(o.proof_came);
      }
    }
  }
  EXPECT_EQ(st.tolv({"list", "ZARN.ManagementServer"}).exit_code, 0) << "the node is still served";
}

}  // namespace
