// mgmt-sim as a node meets it: started under a temporary root on 127.0.0.2,
// asked over TCP with the lv_ client (and tolv / mgmt-sim --show), with
// requests built here. Covers protocol discovery by each kind of server,
// node management requests at cluster and console levels, every fault,
// --show and a stop that leaves no tolvd behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cu.h"
#include "json_values.h"
#include "qv_node_request.h"
#include "qv_sim_server.h"
#include "sec.h"

using nlohmann::json;
using qvtest::Answer;
using qvtest::kSimAddress;
using qvtest::Session;
using qvtest::SimServer;

namespace {

// The key shared with the console in the tests below, in two forms that must change together: the
// server's configuration takes kKeyHex, while requests are signed and answers verified with kKey
// itself.
const std::string kKey = "console-shared-key";
const char* kKeyHex = "636f6e736f6c652d7368617265642d6b6579";

// A null binary reads as an empty string, so an absent value fails a comparison with a real key
// instead of crashing the test.
std::string bytes(const qv_binary_t* b) {
  return b ? std::string(reinterpret_cast<const char*>(b->data), b->length) : "";
}

// The server's own public key, read from the security stand-in under its root.
std::string serverKey(const SimServer& s) {
  // The sec_ calls run in this process, so QV_ROOT has to point at the server's root for them to
  // find the server's key rather than one of the test's own.
  qvtest::ScopedEnv root("QV_ROOT", s.root() + "/server");
  sec_buffer_s tok{0, nullptr};
  // An empty string reports the failure, so a caller has to check for it before comparing keys.
  if (sec_get_localhost_token(SEC_TOKEN_PUBLIC, &tok) != 0) return "";
  // Copied before the buffer is released. The whole token is kept, header included, because that
  // is the form in which the server sends its key in element 2 of an answer.
  std::string k(static_cast<const char*>(tok.value), static_cast<size_t>(tok.length));
  sec_release_buffer(&tok);
  return k;
}

// Index of the value of pair id in an answer, or -1.
int pairAt(const qv_structured_data_t* sd, uint32_t id) {
  // Three fixed elements come first, then pairs of id and value. In an answer of 7 elements i
  // takes 3 and 5, so the values are at 4 and 6. The test on i + 1 keeps an id without a value
  // from matching. A found index is at least 4, so callers can tell it from -1 with a plain check
  // for greater than 0.
  for (uint32_t i = 3; i + 1 < sd->element_count; i += 2)
    if (sd->elements[i].data_type == QV_UINT32 && sd->elements[i].value.val_uint32 == id)
      return static_cast<int>(i + 1);
  return -1;
}

// An element of another type, or a null array, gives an empty list, so a comparison with expected
// names fails without the value being read as an array it is not.
std::vector<std::string> names(const qv_sd_element_t& e) {
  std::vector<std::string> out;
  if (e.data_type != QV_CHAR_PTR_ARRAY || e.value.ptr_array == nullptr) return out;
  for (uint32_t i = 0; i < e.value.ptr_array->element_count; ++i)
    out.push_back(e.value.ptr_array->elements[i].ptr_char);
  return out;
}

// Runs mgmt-sim --show as a process of its own, so it reads what the server has stored and not the
// state of this test. Callers name the store either by --root or by --config.
qvtest::RunResult show(std::vector<std::string> args) {
  std::vector<std::string> argv = {qvtest::binPath("mgmt-sim"), "--show"};
  argv.insert(argv.end(), args.begin(), args.end());
  return qvtest::run(argv, {});
}

// Asks each server first for the definitions of both actions and then, where it is defined,
// invokes getSupportedProtocols. This is the order in which a node can tell the server kinds
// apart.
TEST(MgmtSim, ProtocolDiscoveryFollowsTheServerKind) {
  struct Case {
    const char* name;
    json cfg;
    int32_t gsp_def;  // errnum of the definition query for getSupportedProtocols
    int32_t rnm_def;  // and for RequestNodeManagement
    uint64_t mask;    // answered by getSupportedProtocols when defined
  } cases[] = {
      {"current server", {{"protocol_mask", 31}}, 0, 0, 31},
      {"console", {{"manager_type", "PELK"}, {"protocol_mask", 24}, {"shared_key", kKeyHex}}, 0, 0, 24},
      // older servers: the node infers 5 from RequestNodeManagement alone ...
      {"older server with the request",
       {{"get_supported_protocols", false}, {"protocol_mask", 12}},
       TOLV_EACTNOTDEF,
       0,
       0},
      // ... and 1 when the class knows neither action
      {"older server without it",
       {{"get_supported_protocols", false}, {"protocol_mask", 1}},
       TOLV_EACTNOTDEF,
       TOLV_EACTNOTDEF,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, because the kind of server is set by its start configuration.
    SimServer s(c.cfg);
    Session sess(kSimAddress, s.port());
    ASSERT_EQ(sess.rc, 0) << s.log();
    auto gd = qvtest::queryActionDef(sess, "getSupportedProtocols");
    auto rd = qvtest::queryActionDef(sess, "RequestNodeManagement");
    // rc covers the exchange and errnum the server's verdict: for an action that is not defined
    // the query still succeeds, with errnum TOLV_EACTNOTDEF and a count of 0.
    ASSERT_EQ(gd.rc, 0);
    EXPECT_EQ(gd.errnum, c.gsp_def);
    EXPECT_EQ(gd.count, c.gsp_def == 0 ? 1u : 0u);
    EXPECT_EQ(rd.errnum, c.rnm_def);
    // Where the action is not defined there is no mask to ask for, so the mask of 0 in those cases
    // is not compared with anything.
    if (c.gsp_def != 0) continue;
    auto q = qvtest::protocolQuery();
    Answer a = qvtest::invoke(sess, "getSupportedProtocols", q.get());
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(a.errnum, 0) << a.message;
    ASSERT_EQ(a.data.size(), 1u);
    // The answer is a version, 1 here, followed by the mask. The mask's type is checked as well as
    // its value, since a 32-bit mask is one of the faults the server can inject.
    ASSERT_EQ(a.data[0]->element_count, 2u);
    EXPECT_EQ(a.data[0]->elements[0].value.val_uint64, 1u);
    EXPECT_EQ(a.data[0]->elements[1].data_type, QV_UINT64);
    EXPECT_EQ(a.data[0]->elements[1].value.val_uint64, c.mask);
  }
}

// The node ID is configured as a hexadecimal string but comes back through tolv as a JSON number,
// so 0xc7 is compared as 199. The filter given with -s also makes the server's class answer a
// query with a condition.
TEST(MgmtSim, HostPublicAnswersTheNodeId) {
  SimServer s(json{{"node_id", "0x00000000000000c7"}});
  auto r = qvtest::run({qvtest::binPath("tolv"), "--unauth", "--host", kSimAddress, "--json", "list",
                        "ZARN.HostPublic", "NodeIDs", "-s", "NodeIDs[0] != 0"},
                       {{"QV_PORT", std::to_string(s.port())}});
  // Asserted before the parse, because json::parse throws on output that is not JSON and the test
  // would lose the message printed here.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json j = json::parse(r.out);
  ASSERT_EQ(j.size(), 1u) << r.out;
  EXPECT_EQ(j[0]["NodeIDs"], json::array({0xc7}));
}

// One server takes all the requests in turn, so the nodes it accepts add up and the --show checks
// at the end see the result of the whole table. Each request therefore needs a node ID of its own.
TEST(MgmtSim, ClusterServerChecksAndAcceptsRequests) {
  SimServer s(json{{"protocol_mask", 31},
                   {"node_id", "0x00000000000000b1"},
                   {"primary_names", {"ms1.example"}},
                   {"connectivity_names", {"127.0.0.2", "ms1"}}});
  const std::string key = serverKey(s);
  ASSERT_FALSE(key.empty());
  struct Case {
    const char* name;
    // The two hooks run at different times: fields sets values before the request is built, damage
    // alters the finished request to give it a form the server must refuse. A null damage sends
    // the request as built.
    std::function<void(qvtest::RequestFields&)> fields;
    std::function<void(qv_structured_data_t*)> damage;
    int32_t errnum;
    const char* text;
  } cases[] = {
      {"second level", [](qvtest::RequestFields& r) { r.version = 1; }, nullptr, 0, ""},
      {"first level, with the partition",
       [](qvtest::RequestFields& r) {
         // The node ID differs from the default 0xa1 used by the case before, so this request
         // makes a second node instead of replacing the first.
         r.version = 0;
         r.node_id = 0xa2;
         r.partition = true;
       },
       nullptr, 0, ""},
      // one element short of the form
      {"17 elements", [](qvtest::RequestFields& r) { r.node_id = 0xbad1; },
       [](qv_structured_data_t* sd) { sd->element_count = 17; }, TOLV_EBADARG, "17 elements"},
      // the node ID sent as a 32-bit number
      {"node ID type", [](qvtest::RequestFields& r) { r.node_id = 0xbad2; },
       [](qv_structured_data_t* sd) { sd->elements[3].data_type = QV_UINT32; }, TOLV_EBADARG, "element 3"},
      // a console level at a cluster server
      {"console version",
       [](qvtest::RequestFields& r) {
         r.version = 512;
         r.node_id = 0xbad3;
       },
       nullptr, TOLV_EACCESS, "not served by a VESK server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::RequestFields fields;
    c.fields(fields);
    qv::SdPtr req = qvtest::buildRequest(fields);
    // The 17-element case lowers the counter but leaves the last element in memory. The true count
    // is put back once the request is sent, before the answer is checked, so that req is released
    // as it was built even if one of those checks ends the test.
    uint32_t count = req->element_count;
    if (c.damage) c.damage(req.get());
    Session sess(kSimAddress, s.port());
    ASSERT_EQ(sess.rc, 0);
    Answer a = qvtest::invoke(sess, "RequestNodeManagement", req.get());
    req->element_count = count;
    ASSERT_EQ(a.rc, 0);
    // A refusal is also one record, with its reason in errnum and message, and the call itself
    // succeeds.
    ASSERT_EQ(a.records, 1u);
    EXPECT_EQ(a.errnum, c.errnum) << a.message;
    EXPECT_NE(a.message.find(c.text), std::string::npos) << a.message;
    if (c.errnum != 0) continue;
    ASSERT_EQ(a.data.size(), 1u);
    const qv_structured_data_t* d = a.data[0].get();
    // Digest, node ID and public key, then two pairs for the names: 3 + 2 * 2 = 7.
    ASSERT_EQ(d->element_count, 7u);
    EXPECT_EQ(bytes(d->elements[0].value.ptr_binary), "") << "no digest at cluster levels";
    EXPECT_EQ(d->elements[1].value.val_uint64, 0xb1u);
    EXPECT_EQ(bytes(d->elements[2].value.ptr_binary), key);
    // Asserted first, because pairAt answers -1 for a missing id and that must not be used as an
    // index.
    ASSERT_GT(pairAt(d, 9), 0);
    EXPECT_EQ(names(d->elements[pairAt(d, 9)]), std::vector<std::string>{"ms1.example"});
    ASSERT_GT(pairAt(d, 1000), 0);
    EXPECT_EQ(names(d->elements[pairAt(d, 1000)]), (std::vector<std::string>{"127.0.0.2", "ms1"}));
  }

  // the accepted nodes, and only those, are shown
  auto text = show({"--root", s.root() + "/server"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("node 0x00000000000000a1\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("node 0x00000000000000a2\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("0xbad"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("hostname:           \"node1.example\""), std::string::npos) << text.out;
  // The same store, found this time through the server's configuration file, and printed as JSON.
  auto js = show({"--json", "--config", s.configPath()});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json j = json::parse(js.out);
  // Five requests were sent and two accepted; the exact count shows that the three refused ones
  // left no record.
  ASSERT_EQ(j["nodes"].size(), 2u) << js.out;
  // The checks by index rely on 0xa1 coming before 0xa2. The first was sent at version 1 without a
  // partition, the second at version 0 with one, so the field must be absent from the first and
  // present in the second.
  EXPECT_EQ(j["nodes"][0]["node_id"], "0x00000000000000a1");
  EXPECT_EQ(j["nodes"][0]["version"], 1);
  EXPECT_FALSE(j["nodes"][0].contains("partition"));
  EXPECT_EQ(j["nodes"][1]["partition"], "005");
  EXPECT_EQ(j["nodes"][1]["connectivity_names"], json::array({"10.1.1.5", "node1.example"}));
  // No case changes the public key, so a default RequestFields holds the same key as the requests
  // that were sent.
  qvtest::RequestFields fields;
  EXPECT_EQ(j["nodes"][0]["public_key"],
            tolv::json::toHex(fields.public_key.data(), fields.public_key.size()));
}

// The request's digest is checked by the server and the answer's digest by the test. The last case
// carries no valid digest either, yet expects TOLV_EACCESS: the refusal has to name the level, not
// the signature.
TEST(MgmtSim, ConsoleChecksTheDigest) {
  SimServer s(json{{"manager_type", "PELK"}, {"protocol_mask", 24}, {"shared_key", kKeyHex}});
  struct Case {
    const char* name;
    uint32_t version;
    std::string key;  // signs the request
    int32_t errnum;
  } cases[] = {
      {"signed at 514", 514, kKey, 0},
      {"signed at 512", 512, kKey, 0},
      // signed with another key
      {"bad digest", 514, "another-key", TOLV_EAUTHFAIL1},
      // not signed at all
      {"empty digest", 513, "", TOLV_EAUTHFAIL1},
      // a console takes only console levels
      {"cluster level", 1, "", TOLV_EACCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::RequestFields fields;
    fields.version = c.version;
    fields.shared_key = c.key;
    fields.partition = true;
    qv::SdPtr req = qvtest::buildRequest(fields);
    Session sess(kSimAddress, s.port());
    ASSERT_EQ(sess.rc, 0);
    Answer a = qvtest::invoke(sess, "RequestNodeManagement", req.get());
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.errnum, c.errnum) << a.message;
    if (c.errnum != 0) continue;
    ASSERT_EQ(a.data.size(), 1u);
    // Checked with both keys: the second check shows that answerVerifies really depends on the key
    // and would not pass just any answer.
    EXPECT_TRUE(qvtest::answerVerifies(a.data[0].get(), kKey));
    EXPECT_FALSE(qvtest::answerVerifies(a.data[0].get(), "another-key"));
  }
}

// What a client saw of one exchange under a fault.
struct Seen {
  // One entry for each attempt in order, refused ones included, so an index here is the number of
  // the session start that the session faults count.
  std::vector<int> session_rc;  // of each session start
  Answer answer;                // of the action on the last session that opened
};

// Opens `sessions` sessions one after the other (keeping each open), then
// runs the action on the last one that opened.
Seen exchange(const SimServer& s, int sessions, const char* action, bool signedRequest) {
  Seen seen;
  // The sessions stay open until the function returns, so later ones are started while earlier
  // ones are still held.
  std::vector<std::unique_ptr<Session>> open;
  for (int i = 0; i < sessions; ++i) {
    open.push_back(std::make_unique<Session>(kSimAddress, s.port()));
    seen.session_rc.push_back(open.back()->rc);
  }
  Session* last = nullptr;
  for (auto& o : open)
    if (o->rc == 0) last = o.get();
  // With no session open the answer keeps its initial state; cases that expect this look at
  // session_rc alone.
  if (last == nullptr) return seen;
  // Discovery takes its own small query; for another action name the argument is a node management
  // request.
  if (std::string(action) == "getSupportedProtocols") {
    auto q = qvtest::protocolQuery();
    seen.answer = qvtest::invoke(*last, action, q.get());
  } else {
    qvtest::RequestFields fields;
    // An unsigned request keeps the default version, for a cluster server. A signed one is raised
    // to the console level 514, since a console refuses cluster levels whatever the digest.
    if (signedRequest) {
      fields.version = 514;
      fields.shared_key = kKey;
    }
    auto req = qvtest::buildRequest(fields);
    seen.answer = qvtest::invoke(*last, action, req.get());
  }
  return seen;
}

// Each case starts a server with one fault configured, plays a client against it and checks what
// the client saw. The faults are keyed by action name, or by "session" for those that strike
// before an action is sent.
TEST(MgmtSim, FaultsAreInjected) {
  const json console = {{"manager_type", "PELK"}, {"protocol_mask", 24}, {"shared_key", kKeyHex}};
  // The base is taken by value, so adding faults leaves the console configuration unchanged for
  // the next case. An empty base is a JSON null, which turns into an object when it is first
  // indexed.
  auto with = [](json base, json faults) {
    base["faults"] = std::move(faults);
    return base;
  };
  const char* gsp = "getSupportedProtocols";
  const char* rnm = "RequestNodeManagement";
  struct Case {
    const char* name;
    json cfg;
    int sessions;
    const char* action;
    bool signedRequest;
    const char* lv_timeout;  // QV_LV_TIMEOUT of the client, or null
    std::function<void(const Seen&)> check;
  } cases[] = {
      {"error number in the discovery answer",
       with({}, {{gsp, {{"error", TOLV_EACCESS}, {"message", "go away"}}}}), 1, gsp, false, nullptr,
       [](const Seen& v) {
         EXPECT_EQ(v.answer.errnum, TOLV_EACCESS);
         EXPECT_EQ(v.answer.message, "go away");
       }},
      {"discovery answer without data", with({}, {{gsp, {{"answer", "no_data"}}}}), 1, gsp, false, nullptr,
       [](const Seen& v) {
         // The action succeeds and yet brings no value, so a client cannot take errnum 0 as proof
         // that there is data.
         EXPECT_EQ(v.answer.errnum, 0);
         EXPECT_EQ(v.answer.data.size(), 0u);
       }},
      {"discovery answer of version 2", with({}, {{gsp, {{"version", 2}}}}), 1, gsp, false, nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_EQ(v.answer.data[0]->elements[0].value.val_uint64, 2u);
       }},
      {"discovery mask of the wrong type", with({}, {{gsp, {{"answer", "wrong_type"}}}}), 1, gsp, false,
       nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_EQ(v.answer.data[0]->elements[1].data_type, QV_UINT32);
       }},
      {"discovery answer of one element", with({}, {{gsp, {{"answer", "short"}}}}), 1, gsp, false, nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_EQ(v.answer.data[0]->element_count, 1u);
       }},
      {"error number in the request's answer", with({}, {{rnm, {{"error", TOLV_ERMNOTAVAIL}}}}), 1, rnm,
       false, nullptr, [](const Seen& v) { EXPECT_EQ(v.answer.errnum, TOLV_ERMNOTAVAIL); }},
      // The request carries the client's deadline: the server's tolvd
      // answers "did not answer in time" before the client gives up.
      {"late answer: the client's deadline passes", with({}, {{rnm, {{"delay_ms", 4000}}}}), 1, rnm, false,
       "1", [](const Seen& v) { EXPECT_EQ(v.answer.errnum, TOLV_ERMTIMEOUT) << v.answer.rc; }},
      {"wrong digest", with(console, {{rnm, {{"bad_digest", true}}}}), 1, rnm, true, nullptr,
       [](const Seen& v) {
         // The request itself was signed correctly and is accepted; only verifying the answer
         // reveals the fault.
         ASSERT_EQ(v.answer.errnum, 0) << v.answer.message;
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_FALSE(qvtest::answerVerifies(v.answer.data[0].get(), kKey));
       }},
      {"console without a shared key",
       with({{"manager_type", "PELK"}, {"protocol_mask", 24}}, json::object()), 1, rnm, true, nullptr,
       [](const Seen& v) {
         EXPECT_EQ(v.answer.errnum, TOLV_EAUTHFAIL1);
         EXPECT_NE(v.answer.message.find("no shared key"), std::string::npos) << v.answer.message;
       }},
      {"primary names missing", with({}, {{rnm, {{"missing_names", "primary"}}}}), 1, rnm, false, nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         // Each pair can be left out alone. The other is looked up by its id, so the check does
         // not depend on where it has moved.
         EXPECT_EQ(pairAt(v.answer.data[0].get(), 9), -1);
         EXPECT_GT(pairAt(v.answer.data[0].get(), 1000), 0);
       }},
      {"connectivity names missing", with({}, {{rnm, {{"missing_names", "connectivity"}}}}), 1, rnm, false,
       nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_GT(pairAt(v.answer.data[0].get(), 9), 0);
         EXPECT_EQ(pairAt(v.answer.data[0].get(), 1000), -1);
       }},
      {"names of the wrong type", with({}, {{rnm, {{"answer", "names_wrong_type"}}}}), 1, rnm, false, nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         // The pair is still there under its id, but its value is a single string where an array
         // of strings is expected.
         int at = pairAt(v.answer.data[0].get(), 9);
         ASSERT_GT(at, 0);
         EXPECT_EQ(v.answer.data[0]->elements[at].data_type, QV_CHAR_PTR);
       }},
      {"answer of two data values", with({}, {{rnm, {{"answer", "two_data"}}}}), 1, rnm, false, nullptr,
       [](const Seen& v) { EXPECT_EQ(v.answer.data.size(), 2u); }},
      {"scalars of the wrong type", with({}, {{rnm, {{"answer", "wrong_type"}}}}), 1, rnm, false, nullptr,
       [](const Seen& v) {
         ASSERT_EQ(v.answer.data.size(), 1u);
         EXPECT_EQ(v.answer.data[0]->elements[1].data_type, QV_CHAR_PTR);
       }},
      {"every session refused", with({}, {{"session", {{"mode", "close"}}}}), 3, gsp, false, nullptr,
       [](const Seen& v) {
         for (int rc : v.session_rc) EXPECT_NE(rc, 0);
       }},
      {"only the second session refused",
       with({}, {{"session", {{"mode", "close"}, {"skip", 1}, {"count", 1}}}}), 3, gsp, false, nullptr,
       [](const Seen& v) {
         // The fault lets one session pass (skip 1) and then refuses one (count 1), so three
         // starts give success, refusal, success. The middle code is compared with itself here,
         // which leaves this line to check the outer two; the next line requires the middle one to
         // be a failure.
         EXPECT_EQ(v.session_rc, (std::vector<int>{0, v.session_rc[1], 0}));
         EXPECT_NE(v.session_rc[1], 0);
         EXPECT_EQ(v.answer.errnum, 0) << "the sessions that pass are served";
         EXPECT_EQ(v.answer.data.size(), 1u);
       }},
      {"two refusals, then a session", with({}, {{"session", {{"mode", "close"}, {"count", 2}}}}), 3, gsp,
       false, nullptr,
       [](const Seen& v) {
         // Without skip the count of 2 covers the first two starts, and the third gets through on
         // the same server.
         EXPECT_NE(v.session_rc[0], 0);
         EXPECT_NE(v.session_rc[1], 0);
         EXPECT_EQ(v.session_rc[2], 0);
       }},
      {"session accepted, never answered", with({}, {{"session", {{"mode", "hang"}}}}), 1, gsp, false, "1",
       [](const Seen& v) { EXPECT_EQ(v.session_rc[0], LV_ETIMEOUT); }},
      {"session answered too late", with({}, {{"session", {{"mode", "delay"}, {"delay_ms", 4000}}}}), 1, gsp,
       false, "1", [](const Seen& v) { EXPECT_EQ(v.session_rc[0], LV_ETIMEOUT); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServer s(c.cfg);
    // Set after the server has started, so the short limit applies to this process as the client
    // and is not in the environment the server inherited. It is lifted again before the next case
    // starts its server.
    std::unique_ptr<qvtest::ScopedEnv> timeout;
    if (c.lv_timeout) timeout = std::make_unique<qvtest::ScopedEnv>("QV_LV_TIMEOUT", c.lv_timeout);
    Seen seen = exchange(s, c.sessions, c.action, c.signedRequest);
    // A failed ASSERT inside a check returns from that lambda alone, so the server is still tested
    // for being alive afterwards.
    c.check(seen);
    timeout.reset();
    // a fault never takes the server down
    EXPECT_TRUE(s.running()) << s.log();
  }
}

TEST(MgmtSim, HostPublicFaults) {
  struct Case {
    const char* name;
    json fault;
    int exit_zero;
    // Compared only when tolv succeeds, which is why the absent class can leave it null.
    json ids;
  } cases[] = {
      {"two node IDs", {{"node_ids", {1, "0x2"}}}, 1, json::array({1, 2})},
      {"class absent", {{"absent", true}}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case mixes a number and a hexadecimal string in node_ids; both forms are accepted
    // and come back as the numbers 1 and 2.
    SimServer s(json{{"faults", {{"HostPublic", c.fault}}}});
    auto r = qvtest::run({qvtest::binPath("tolv"), "--unauth", "--host", kSimAddress, "--json", "list",
                          "ZARN.HostPublic", "NodeIDs"},
                         {{"QV_PORT", std::to_string(s.port())}});
    EXPECT_EQ(r.exit_code == 0, c.exit_zero == 1) << r.out << r.err;
    // With exceptions turned off, output that is not JSON gives a discarded value instead of a
    // throw. A failed tolv run is parsed too, since it reports its error as JSON on standard
    // output.
    json j = json::parse(r.out, nullptr, false);
    if (c.exit_zero) {
      ASSERT_EQ(j.size(), 1u) << r.out;
      EXPECT_EQ(j[0]["NodeIDs"], c.ids);
    } else {
      EXPECT_EQ(j["errors"][0]["errnum"], TOLV_ECLASSNOTDEF) << r.out;
    }
  }
}

TEST(MgmtSim, ShowEscapesNamesSentByNodes) {
  SimServer s(json::object());
  qvtest::RequestFields fields;
  // Printed as it is, the part after the line break would look like the heading of another
  // accepted node, in the very format --show uses.
  fields.hostname = "evil\nnode 0x00000000000000ff";
  fields.hostname[4] = '\n';
  auto req = qvtest::buildRequest(fields);
  Session sess(kSimAddress, s.port());
  ASSERT_EQ(sess.rc, 0);
  ASSERT_EQ(qvtest::invoke(sess, "RequestNodeManagement", req.get()).errnum, 0);
  auto text = show({"--root", s.root() + "/server"});
  ASSERT_EQ(text.exit_code, 0);
  // The two checks belong together: the forged heading must not start a line, and the name must
  // still be there with its line break written as \x0a, not silently dropped.
  EXPECT_EQ(text.out.find("\nnode 0x00000000000000ff"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\\x0anode"), std::string::npos) << text.out;
  // A root without a store is an ordinary empty result, not an error.
  auto none = show({"--root", s.root() + "/nothing-here"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "no nodes accepted\n");
}

TEST(MgmtSim, StopLeavesNoTolvd) {
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    // a held session and a delayed answer must not hold up the stop
    SimServer s(json{{"faults", {{"RequestNodeManagement", {{"delay_ms", 600000}}}}}});
    // Looked up while mgmt-sim still runs: once the parent is gone the child gets another parent
    // and could no longer be found through s.pid().
    auto tolvd = qvtest::childrenNamed(s.pid(), "tolvd");
    ASSERT_EQ(tolvd.size(), 1u) << s.log();
    const std::string ready = s.root() + "/server/var/mgmt-sim/ready";
    // The file has to exist before the signal, or its absence afterwards would prove nothing about
    // the stop.
    ASSERT_EQ(access(ready.c_str(), F_OK), 0);
    Session sess(kSimAddress, s.port());
    ASSERT_EQ(sess.rc, 0);
    auto req = qvtest::buildRequest(qvtest::RequestFields{});
    lv_class_action_rsp_2_t* r = nullptr;
    uint32_t n = 0;
    // The call blocks for the configured delay of 600000 ms, ten minutes, so it needs a thread of
    // its own. The lambda uses sess, r, n and req by reference, so these must outlive the thread.
    std::thread waiting([&] {
      lv_invoke_class_action_bp(sess.h, &r, &n, "ZARN.NodeAuthenticate", "RequestNodeManagement", nullptr, 0,
                                req.get());
      cu_clear_error();  // the failed call left the thread a pending error
    });
    // let the request reach its delay (a pause that only makes the case
    // likelier; the checks below hold either way)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(s.pid(), sig), 0);
    EXPECT_TRUE(qvtest::waitGone(s.pid(), 30)) << "mgmt-sim did not stop";
    int status = s.stop();
    // SIGKILL cannot be caught, so mgmt-sim gets no chance to exit with 0 or remove its ready
    // file. What must hold for all three signals is that tolvd goes away.
    if (sig != SIGKILL) {
      EXPECT_EQ(status, 0) << s.log();
      EXPECT_NE(access(ready.c_str(), F_OK), 0) << "the ready file outlived the server";
    }
    bool gone = qvtest::waitGone(tolvd[0], 30);
    EXPECT_TRUE(gone) << "tolvd outlived mgmt-sim";
    if (!gone) kill(tolvd[0], SIGKILL);  // never leave it behind
    // Joined once tolvd is gone or has been killed, as the call may wait for its answer until
    // then. It must come before lv_free_response, because the thread writes r.
    waiting.join();
    lv_free_response(r);
  }
}

TEST(MgmtSim, BadStartsAreRefused) {
  qvtest::TempRoot t;
  // The misspelt dealy_ms is deliberate: an unknown key must be refused and named with its full
  // path, or a mistyped fault would quietly inject nothing.
  t.writeFile("/bad.json", R"({"root": "/tmp/x", "faults": {"RequestNodeManagement": {"dealy_ms": 1}}})");
  auto r = qvtest::run({qvtest::binPath("mgmt-sim"), "--config", t.file("/bad.json")}, {});
  // Exit code 2 marks a bad configuration; the two starts below have a valid one but clash with a
  // running server and end with 1.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("faults.RequestNodeManagement.dealy_ms"), std::string::npos) << r.err;

  // a second server on the same address and port
  SimServer s(json::object());
  // Only the address and port clash here, as the root is a different one. The next start does the
  // reverse, with the first server's root but another address and a free port, so each refusal has
  // a single cause.
  json cfg = {{"address", kSimAddress}, {"port", s.port()}, {"root", t.path() + "/second"}};
  t.writeFile("/second.json", cfg.dump());
  r = qvtest::run({qvtest::binPath("mgmt-sim"), "--config", t.file("/second.json")}, {}, 60);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("mgmt-sim: "), std::string::npos) << r.err;
  EXPECT_TRUE(s.running());

  // a second server on the same root, elsewhere: the first keeps its files
  cfg = {{"address", "127.0.0.3"}, {"port", qvtest::freePort("127.0.0.3")}, {"root", s.root() + "/server"}};
  t.writeFile("/same-root.json", cfg.dump());
  r = qvtest::run({qvtest::binPath("mgmt-sim"), "--config", t.file("/same-root.json")}, {}, 60);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("another mgmt-sim serves the root"), std::string::npos) << r.err;
  EXPECT_EQ(access((s.root() + "/server/var/mgmt-sim/ready").c_str(), F_OK), 0) << "its ready file was taken";
  EXPECT_TRUE(s.running());
}

}  // namespace
