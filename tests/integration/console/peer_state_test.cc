// mgmt-sim peer-state drives the peer domain a node's tolvd serves while the
// daemon runs: after each change the daemon's next polling steps report the
// status code the new states give.
#include "peer_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_node_stack.h"

namespace {

const char* const kKey = "00112233445566778899aabbccddeeff";

TEST(PeerStateArgs, StatesAndNodeChangesParse) {
  struct Case {
    const char* arg;
    bool ok;
    bool absent;
    uint32_t state;
  };
  const Case cases[] = {
      {"node1=1", true, false, 1},
      {"node1=absent", true, true, 0},
      {"n=4294967295", true, false, 4294967295u},
      {"a=b=2", true, false, 2},  // the last "=" splits: the name is "a=b"
      // bad: past the 32-bit range
      {"node1=4294967296", false, false, 0},
      // bad: no state
      {"node1=", false, false, 0},
      // bad: a negative or signed number
      {"node1=-1", false, false, 0},
      {"node1=+1", false, false, 0},
      // bad: no name, or a name that would change the select string
      {"=1", false, false, 0},
      {"no\"de=1", false, false, 0},
      {"no\\de=1", false, false, 0},
      {"no de=1", false, false, 0},
      {"-node=1", false, false, 0},
      // bad: not NAME=STATE
      {"node1", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    mgmtsim::NodeChange n;
    std::string why;
    ASSERT_EQ(mgmtsim::parseNodeChange(c.arg, &n, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(n.want.absent, c.absent);
    EXPECT_EQ(n.want.state, c.state);
  }
}

// The status codes the steps' polls must report, in order; each differs
// from the one before, so that a poll that read the states before the change
// cannot pass for one after it.
TEST(PeerState, StatusFollowsTheStatesMgmtSimSets) {
  qvtest::NodeOptions o;
  qvtest::Console c;
  c.sim = {{"manager_type", "PELK"}, {"protocol_mask", 8}, {"shared_key", kKey}};
  c.key = kKey;
  c.domain_state = 2;
  c.peer_nodes = {{"node1", 1}};
  // the node lets the console in as a define of it would (what the define
  // itself leaves is the business of the console tests)
  c.node_trusts_console = true;
  o.console = c;
  qvtest::NodeStack st(o);
  ASSERT_TRUE(st.setPolling(5));

  struct Step {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Step> steps = {
      {"the domain as the profile has it: offline", {}, 1},
      {"online with a second node offline", {"--domain", "1", "--node", "node2=2"}, 3},
      {"the second node online", {"--node", "node2=1"}, 4},
      {"both nodes offline", {"--node", "node1=0", "--node", "node2=3"}, 127},
      {"the second node gone, the first online", {"--node", "node2=absent", "--node", "node1=1"}, 2},
      {"the domain renamed away from the storage facility", {"--domain", "1", "--domain-name", "other"}, 127},
      {"the domain gone", {"--domain", "absent"}, 0},
      {"a domain defined again, offline", {"--domain", "2", "--domain-name", "sfid-1"}, 1},
  };
  const std::string seen = "_CheckPeerDomainStatus returned [";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t from = st.trace().size();
    if (!s.args.empty()) {
      std::vector<std::string> argv = {qvtest::binPath("mgmt-sim"), "peer-state", "--config",
                                       st.simConfigPath(0),         "--to",       "127.0.0.1"};
      argv.insert(argv.end(), s.args.begin(), s.args.end());
      qvtest::RunResult r = qvtest::run(argv, {{"QV_PORT", std::to_string(st.node().port())}}, 60);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    const std::string want = seen + std::to_string(s.status) + "]";
    EXPECT_TRUE(qvtest::waitUntil([&] { return st.trace().find(want, from) != std::string::npos; },
                                  std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << want << "\n"
        << st.trace().substr(from);
  }
}

}  // namespace
