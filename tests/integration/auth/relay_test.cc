// Relayed host proofs: a host of the test's own (relay_proxy.h) that a
// node's root contacts hands it the challenge of the node's own tolvd, or of
// a server that trusts the node, and relays the proof back; it never gets a
// session above what its own trust gives (none). Raw frames check each half
// of the rule on its own: tolvd takes its own key only from its own address
// and only for the endpoint the client reached; the client answers only a
// challenge made for its own authenticated session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "host_proof.h"
#include "io.h"
#include "lv.h"
#include "qv_test_support.h"
#include "relay_proxy.h"
#include "sec.h"
#include "wire.h"

namespace {

using qvtest::ScopedEnv;
using qvtest::Tolvd;
using relaytest::Mode;
using relaytest::RelayProxy;
using tolv::wire::Kind;
using tolv::wire::Message;

constexpr const char* kNodeAddress = "127.0.0.2";
constexpr const char* kServerAddress = "127.0.0.3";
constexpr const char* kRelayAddress = "127.0.0.9";
constexpr const char* kNodeIdText = "0x00000000000000a1";

const char* kProfile = R"({
  "node_id": "0x00000000000000a1",
  "classes": {"T.Class": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "a"}]}}
})";

// tolv --host target from the node itself: its node key, its address, its
// node ID claimed (as a server that trusts the node knows it).
qvtest::RunResult tolvFromNode(const Tolvd& node, const std::string& target, const std::string& mech) {
  qvtest::Env env = {{"QV_ROOT", node.root()},
                     {"QV_SOURCE_ADDR", kNodeAddress},
                     {"QV_SEC_HOSTNAME", kNodeIdText},
                     {"QV_SEC_MECH", mech}};
  return qvtest::run({qvtest::binPath("tolv"), "--json", "--host", target, "list", "T.Class"}, env, 30);
}

TEST(Relay, TolvHostTowardsARelayGivesItNoSession) {
  Tolvd node({kProfile, kNodeAddress, {}});
  Tolvd server({kProfile, kServerAddress, {}},
               {"DEFAULT\n\troot@" + std::string(kNodeIdText) + "\t* rw\n", {{kNodeIdText, node.root()}}});
  // The node reaches both daemons itself: the relay is the only difference.
  ASSERT_EQ(tolvFromNode(node, node.hostPort(), "").exit_code, 0);
  ASSERT_EQ(tolvFromNode(node, server.hostPort(), "").exit_code, 0);
  struct Case {
    const char* why;
    const Tolvd* target;
    const char* target_address;
    Mode mode;
    const char* mech;
  } cases[] = {
      {.why = "the node's own challenge, as sent",
       .target = &node,
       .target_address = kNodeAddress,
       .mode = Mode::Verbatim,
       .mech = ""},
      {.why = "the node's own challenge, endpoint rewritten",
       .target = &node,
       .target_address = kNodeAddress,
       .mode = Mode::Rewritten,
       .mech = ""},
      {.why = "a trusting server's challenge, as sent",
       .target = &server,
       .target_address = kServerAddress,
       .mode = Mode::Verbatim,
       .mech = ""},
      {.why = "a trusting server's challenge, endpoint rewritten",
       .target = &server,
       .target_address = kServerAddress,
       .mode = Mode::Rewritten,
       .mech = ""},
      {.why = "an unauthenticated visitor",
       .target = &node,
       .target_address = kNodeAddress,
       .mode = Mode::Rewritten,
       .mech = "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RelayProxy relay(kRelayAddress, 0, c.target_address, c.target->port(), c.mode);
    auto r = tolvFromNode(node, relay.hostPort(), c.mech);
    EXPECT_NE(r.exit_code, 0) << r.out;
    auto seen = relay.outcomes();
    ASSERT_EQ(seen.size(), 1u) << r.err;
    EXPECT_TRUE(seen[0].challenged) << "the relay had a challenge to hand on";
    // A challenge made for another endpoint, or any challenge in an
    // unauthenticated session, is not answered at all.
    if (c.mode == Mode::Verbatim || std::string(c.mech) == "none") {
      EXPECT_FALSE(seen[0].proof_came) << r.err;
    }
    EXPECT_FALSE(seen[0].target_session) << "the relay got a session: " << r.err;
  }
  EXPECT_TRUE(node.running());
  EXPECT_TRUE(server.running());
}

// A raw session from `from` to the daemon: Hello, the challenge, then the
// proof that sign() makes of it; the daemon's answer.
template <class Sign>
Message rawSession(const Tolvd& d, const char* d_address, const char* from, Sign sign) {
  std::string why;
  ScopedEnv source("QV_SOURCE_ADDR", from);
  int fd = tolv::io::connectTcp(d_address, d.port(), tolv::io::deadlineIn(5000), &why);
  EXPECT_GE(fd, 0) << why;
  tolv::io::Channel ch(fd);
  Message hello;
  hello.kind = Kind::Hello;
  hello.flags = LV_SESSION_OPTS_LOCAL_SCOPE;
  hello.op = tolv::wire::kProtocolVersion;
  Message challenge, answer;
  EXPECT_TRUE(ch.send(hello, tolv::io::deadlineIn(5000)));
  EXPECT_EQ(ch.read(&challenge, tolv::io::deadlineIn(5000), &why), tolv::io::ReadStatus::Ok) << why;
  EXPECT_EQ(challenge.kind, Kind::Challenge);
  EXPECT_EQ(challenge.name, tolv::io::peerEndpoint(fd)) << "the challenge names the endpoint reached";
  Message proof = sign(challenge);
  EXPECT_TRUE(ch.send(proof, tolv::io::deadlineIn(5000)));
  EXPECT_EQ(ch.read(&answer, tolv::io::deadlineIn(5000), &why), tolv::io::ReadStatus::Ok) << why;
  return answer;
}

// A proof of root signed with the key of the host under root.
Message signedProof(const std::string& root, const std::string& data) {
  ScopedEnv r("QV_ROOT", root);
  Message proof;
  proof.kind = Kind::Proof;
  proof.names = {"root"};
  sec_buffer_desc in{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
  sec_buffer_desc sig{0, nullptr};
  EXPECT_EQ(sec_sign_with_node_key(&in, &sig), SEC_S_OK);
  proof.acl.assign(static_cast<const char*>(sig.value), static_cast<size_t>(sig.length));
  sec_release_buffer(&sig);
  return proof;
}

// Each check of tolvd on its own, with proofs the test signs with the
// node's key: the key proves LOCALHOST only from the node's own addresses,
// and only for the endpoint the connection arrived at.
TEST(Relay, OwnKeyCountsOnlyFromOwnAddressForTheEndpointReached) {
  Tolvd node({kProfile, kNodeAddress, {}});
  struct Case {
    const char* why;
    const char* from;
    bool other_endpoint;  // sign an endpoint other than the one reached
    bool want_session;
    const char* want_text;
  } cases[] = {
      {.why = "the node's own client",
       .from = kNodeAddress,
       .other_endpoint = false,
       .want_session = true,
       .want_text = ""},
      {.why = "the node's key from another address",
       .from = kRelayAddress,
       .other_endpoint = false,
       .want_session = false,
       .want_text = "not from this node"},
      {.why = "the node's key for another endpoint",
       .from = kNodeAddress,
       .other_endpoint = true,
       .want_session = false,
       .want_text = "does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Message answer = rawSession(node, kNodeAddress, c.from, [&](const Message& ch) {
      const std::string endpoint = c.other_endpoint ? std::string(kRelayAddress) + ":657" : ch.name;
      return signedProof(node.root(), tolv::wire::hostProofData(ch.acl, ch.node_id, endpoint, "root", {}));
    });
    EXPECT_EQ(answer.kind == Kind::HelloOk, c.want_session) << answer.error.msg;
    EXPECT_NE(answer.error.msg.find(c.want_text), std::string::npos) << answer.error.msg;
  }
  EXPECT_TRUE(node.running());
}

// A daemon of the test's own on the relay's address that challenges each
// session as a case says, and tells whether a proof came back.
class FakeDaemon {
 public:
  struct Script {
    bool right_endpoint = true;   // name the endpoint the client reached
    uint64_t node_id = 0xa1;      // in the challenge
    uint64_t hello_ok_id = 0xa1;  // in the HelloOk after the proof
  };
  explicit FakeDaemon(Script s) : script_(s) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kRelayAddress, &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the fake daemon cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() {
    thread_.join();
    close(fd_);
  }
  std::string hostPort() const { return std::string(kRelayAddress) + ":" + std::to_string(port_); }
  bool proofCame() const { return proof_came_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    tolv::io::Channel ch(c);
    std::string why;
    Message hello, proof;
    if (ch.read(&hello, tolv::io::deadlineIn(5000), &why) != tolv::io::ReadStatus::Ok) return;
    Message challenge;
    challenge.kind = Kind::Challenge;
    challenge.node_id = script_.node_id;
    challenge.acl.assign(tolv::wire::kNonceLen, 'n');
    challenge.name = script_.right_endpoint ? tolv::io::localEndpoint(c) : "127.0.0.2:657";
    if (!ch.send(challenge, tolv::io::deadlineIn(5000))) return;
    proof_came_ = ch.read(&proof, tolv::io::deadlineIn(5000), &why) == tolv::io::ReadStatus::Ok &&
                  proof.kind == Kind::Proof;
    if (!proof_came_) return;
    Message ok;
    ok.kind = Kind::HelloOk;
    ok.node_id = script_.hello_ok_id;
    ch.send(ok, tolv::io::deadlineIn(5000));
  }
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> proof_came_{false};
};

// The client signs only a challenge made for its own authenticated session
// with the endpoint it reached, and keeps the session only with the daemon
// that challenged it.
TEST(Relay, ClientAnswersOnlyItsOwnSessionsChallenge) {
  Tolvd node({kProfile, kNodeAddress, {}});  // the client host: its node key
  struct Case {
    const char* why;
    FakeDaemon::Script script;
    const char* mech;
    bool want_proof;
    const char* want_text;
  } cases[] = {
      {.why = "its own session's challenge", .script = {}, .mech = "", .want_proof = true, .want_text = ""},
      {.why = "a challenge in an unauthenticated session",
       .script = {},
       .mech = "none",
       .want_proof = false,
       .want_text = "unauthenticated session"},
      {.why = "a challenge made for another endpoint",
       .script = {.right_endpoint = false},
       .mech = "",
       .want_proof = false,
       .want_text = "made for a session with 127.0.0.2:657"},
      {.why = "a challenge without a node ID",
       .script = {.node_id = 0},
       .mech = "",
       .want_proof = false,
       .want_text = "bad challenge"},
      {.why = "a session start from another daemon than the challenge",
       .script = {.hello_ok_id = 0xb2},
       .mech = "",
       .want_proof = true,
       .want_text = "node ID changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDaemon fake(c.script);
    qvtest::Env env = {{"QV_ROOT", node.root()}, {"QV_SOURCE_ADDR", kNodeAddress}, {"QV_SEC_MECH", c.mech}};
    auto r = qvtest::run({qvtest::binPath("tolv"), "--json", "--host", fake.hostPort(), "list", "T.Class"},
                         env, 30);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(fake.proofCame(), c.want_proof) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.want_text), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
