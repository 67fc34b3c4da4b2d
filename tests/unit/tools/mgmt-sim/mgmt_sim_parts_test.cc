// The parts of mgmt-sim that read outside input or shape what it answers:
// the configuration parser, the request decoders and the digest check, the
// answers with their faults and the --show forms (the node store has a test
// of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "answers.h"
#include "config.h"
#include "node_store.h"
#include "qv_node_request.h"
#include "request.h"
#include "show.h"

using namespace mgmtsim;

namespace {

// Checks the simulator's input and output code without a running server. Configuration text
// becomes a SimConfig, whose mask, keys, names and faults then steer nodeAnswer and
// protocolAnswer, while built requests go through the decoders and the digest check. Most tests
// are tables: a row changes one thing, a loop makes fresh objects for it, and for refusals the
// reason text is compared too, so that a row cannot pass through some unrelated error. The last
// test renders node records as text and as JSON.
const char* kRoot = "/tmp/sim-root";

// This and the next three helpers set just the named fields and leave the others at their
// defaults, so a table row provokes one kind of fault at a time.
ActionFault shape(AnswerShape a) {
  ActionFault f;
  f.answer = a;
  return f;
}
ActionFault missing(bool primary, bool connectivity) {
  ActionFault f;
  f.missing_primary = primary;
  f.missing_connectivity = connectivity;
  return f;
}
ActionFault version(uint64_t v) {
  ActionFault f;
  f.version = v;
  return f;
}
ActionFault badDigest() {
  ActionFault f;
  f.bad_digest = true;
  return f;
}

// Supplies a root, so that a document under test need not have one, and port 0, which leaves the
// choice to the document or the default.
bool parse(const std::string& text, SimConfig* c, std::string* why) {
  return parseConfig(text, kRoot, 0, c, why);
}

TEST(MgmtSimConfig, DefaultsFillWhatIsNotGiven) {
  SimConfig c;
  std::string why;
  // The port argument fills in for a missing "port" key: 6570 is taken as it stands, while 0 in
  // the second parse below means not given and yields 657.
  ASSERT_TRUE(parseConfig("{}", "/tmp/r", 6570, &c, &why)) << why;
  EXPECT_EQ(c.root, "/tmp/r");
  EXPECT_EQ(c.port, 6570);
  EXPECT_EQ(c.address, "127.0.0.2");
  EXPECT_EQ(c.protocol_mask, 31u);
  EXPECT_TRUE(c.get_supported_protocols);
  EXPECT_EQ(c.manager_type, ManagerType::VESK);
  EXPECT_EQ(c.primary_names, std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(c.connectivity_names, std::vector<std::string>{"127.0.0.2"});
  EXPECT_TRUE(c.shared_key.empty());
  EXPECT_EQ(c.request_threads, 16u);
  ASSERT_TRUE(parseConfig("{}", "/tmp/r", 0, &c, &why)) << why;
  EXPECT_EQ(c.port, 657);
}

TEST(MgmtSimConfig, EveryKeyIsRead) {
  SimConfig c;
  std::string why;
  // One document sets the keys together, mostly to values other than the defaults, so a key that
  // was accepted but not stored shows up as a default below.
  ASSERT_TRUE(parse(R"({"address": "127.0.0.3", "port": 7000, "root": "/tmp/x/", "manager_type": "PELK",
      "protocol_mask": 24, "get_supported_protocols": false, "node_id": "0x00000000000000c1",
      "primary_names": ["a", " b\n"], "connectivity_names": [], "shared_key": "0aFF", "request_threads": 40,
      "faults": {"session": {"mode": "delay", "skip": 1, "count": 2, "delay_ms": 5},
                 "getSupportedProtocols": {"version": 2, "answer": "short"},
                 "RequestNodeManagement": {"delay_ms": 3, "delay_count": 2, "error": 262160, "message": "no",
                    "bad_digest": true, "missing_names": "both", "answer": "names_wrong_type"},
                 "HostPublic": {"node_ids": [1, "0x2"]}}})",
                    &c, &why))
      << why;
  EXPECT_EQ(c.address, "127.0.0.3");
  EXPECT_EQ(c.port, 7000);
  // The document's root wins over the kRoot argument, and its trailing slash is dropped.
  EXPECT_EQ(c.root, "/tmp/x");
  EXPECT_EQ(c.manager_type, ManagerType::PELK);
  EXPECT_EQ(c.protocol_mask, 24u);
  EXPECT_FALSE(c.get_supported_protocols);
  EXPECT_EQ(c.node_id, 0xc1u);
  EXPECT_EQ(c.primary_names, (std::vector<std::string>{"a", " b\n"}));
  EXPECT_TRUE(c.connectivity_names.empty());
  // Hex digits of either case are decoded to raw bytes: the four characters 0aFF become the two
  // bytes 0a and ff.
  EXPECT_EQ(c.shared_key, std::string("\x0a\xff", 2));
  EXPECT_EQ(c.request_threads, 40u);
  EXPECT_EQ(c.session.mode, SessionMode::Delay);
  EXPECT_EQ(c.session.skip, 1u);
  EXPECT_EQ(c.session.count, 2u);
  EXPECT_EQ(c.session.delay_ms, 5u);
  // A session fault has a single mode, so "cut" with its frame count needs a second document; the
  // delay fault above has already used the first.
  SimConfig cut;
  ASSERT_TRUE(parse(R"({"faults": {"session": {"mode": "cut", "frames": 2}}})", &cut, &why)) << why;
  EXPECT_EQ(cut.session.mode, SessionMode::Cut);
  EXPECT_EQ(cut.session.frames, 2u);
  EXPECT_EQ(c.faultFor("getSupportedProtocols").version, 2u);
  EXPECT_EQ(c.faultFor("getSupportedProtocols").answer, AnswerShape::Short);
  const ActionFault& r = c.faultFor("RequestNodeManagement");
  EXPECT_EQ(r.delay_ms, 3u);
  EXPECT_EQ(r.delay_count, 2u);
  EXPECT_EQ(r.error, 262160);
  EXPECT_EQ(r.message, "no");
  EXPECT_TRUE(r.bad_digest);
  // The one word "both" has to set two separate flags, this one and the connectivity flag.
  EXPECT_TRUE(r.missing_primary);
  EXPECT_TRUE(r.missing_connectivity);
  EXPECT_EQ(r.answer, AnswerShape::NamesWrongType);
  EXPECT_TRUE(c.host_public.override_ids);
  // IDs may be given as numbers or as hex text, even mixed in one list: 1 and "0x2" arrive as 1
  // and 2. The override flag is set because the key is present.
  EXPECT_EQ(c.host_public.node_ids, (std::vector<uint64_t>{1, 2}));
}

TEST(MgmtSimConfig, BadDocumentsAreRefusedWithTheKey) {
  // Several rows sit one step past a limit: 65536 after the last port 65535, 4294967296 after the
  // largest 32-bit value, 2147483648 after the largest int32. Seventeen hex digits, with the first
  // not zero, need more than 64 bits. Rows for nested faults expect the inner key or its dotted
  // path in the message.
  struct Case {
    const char* text;
    const char* why;  // part of the message
  } cases[] = {
      {"[]", "not a JSON object"},                                          // not an object
      {"{", "not a JSON object"},                                           // not JSON
      {R"({"adress": "127.0.0.2"})", "adress"},                             // misspelt key
      {R"({"address": "10.0.0.1"})", "loopback"},                           // would listen outside
      {R"({"address": "localhost"})", "loopback"},                          // names are not addresses
      {R"({"port": 0})", "port"},                                           // no port
      {R"({"port": 65536})", "port"},                                       // past the range
      {R"({"port": -1})", "port"},                                          // negative
      {R"({"port": "657"})", "port"},                                       // text
      {R"({"root": "rel/dir"})", "root"},                                   // relative
      {R"({"root": "/"})", "root"},                                         // the real system
      {R"({"manager_type": "HMC"})", "manager_type"},                       // unknown type
      {R"({"node_id": 0})", "node_id"},                                     // no ID
      {R"({"node_id": "0x"})", "node_id"},                                  // no digits
      {R"({"node_id": "0x1g"})", "node_id"},                                // not hex
      {R"({"node_id": "0x11112222333344445"})", "node_id"},                 // 17 digits
      {R"({"shared_key": "abc"})", "shared_key"},                           // odd length
      {R"({"shared_key": "zz"})", "shared_key"},                            // not hex
      {R"({"shared_key": ""})", "shared_key"},                              // empty
      {R"({"primary_names": "a"})", "primary_names"},                       // not an array
      {R"({"connectivity_names": [1]})", "connectivity_names"},             // not strings
      {R"({"get_supported_protocols": 1})", "get_supported_protocols"},     // not a bool
      {R"({"faults": []})", "faults"},                                      // not an object
      {R"({"faults": {"getPublicKey": {}}})", "faults.getPublicKey"},       // not served
      {R"({"peer_domain_result": "0"})", "peer_domain_result"},             // not a number
      {R"({"request_threads": 0})", "request_threads"},                     // nobody serves
      {R"({"request_threads": 257})", "request_threads"},                   // past the bound
      {R"({"peer_domain_result": 4294967296})", "peer_domain_result"},      // beyond 32 bits
      {R"({"faults": {"ManagedNode": {"gone": true}}})", "ManagedNode"},    // unknown key
      {R"({"faults": {"clearACL": {"bad_digest": true}}})", "bad_digest"},  // unsigned answer
      {R"({"faults": {"setACL": {"version": 2}}})", "version"},             // protocol query only
      {R"({"faults": {"session": {"mode": "drop"}}})", "mode"},             // unknown mode
      {R"({"faults": {"session": {"mode": "delay"}}})", "delay_ms"},        // delay of nothing
      {R"({"faults": {"session": {"mode": "cut"}}})", "frames"},            // cut nowhere
      {R"({"faults": {"session": {"skip": -1}}})", "skip"},                 // negative
      {R"({"faults": {"session": {"port": 1}}})", "faults.session.port"},   // unknown
      {R"({"faults": {"RequestNodeManagement": {"delay_ms": 600001}}})", "delay_ms"},    // too long
      {R"({"faults": {"RequestNodeManagement": {"delay_count": -1}}})", "delay_count"},  // negative
      {R"({"faults": {"RequestNodeManagement": {"error": 2147483648}}})", "error"},      // not int32
      {R"({"faults": {"RequestNodeManagement": {"answer": "odd"}}})", "answer"},         // unknown shape
      {R"({"faults": {"RequestNodeManagement": {"missing_names": "all"}}})",
       "missing_names"},  // unknown list
      {R"({"faults": {"RequestNodeManagement": {"version": 2}}})",
       "RequestNodeManagement.version"},                                                 // not its key
      {R"({"faults": {"getSupportedProtocols": {"bad_digest": true}}})", "bad_digest"},  // not its key
      {R"({"faults": {"getSupportedProtocols": {"answer": "names_wrong_type"}}})",
       "answer"},                                                          // no names there
      {R"({"faults": {"HostPublic": {"node_ids": ["x"]}}})", "node_ids"},  // not an ID
      {R"({"faults": {"HostPublic": {"absent": "yes"}}})", "absent"},      // not a bool
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimConfig cfg;
    std::string why;
    EXPECT_FALSE(parse(c.text, &cfg, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  SimConfig cfg;
  std::string why;
  // An empty root argument is an error only because the document names no root either; there is no
  // fallback directory.
  EXPECT_FALSE(parseConfig("{}", "", 0, &cfg, &why)) << "no root at all";
}

TEST(MgmtSimConfig, DefinedActionsFollowTheMask) {
  // In these rows getSupportedProtocols follows its own switch whatever the mask is.
  // RequestNodeManagement depends on the mask: 4, 8 and 31 bring it, while 1 and 3 do not, even
  // with the switch on.
  struct Case {
    uint64_t mask;
    bool gsp;
    bool defines_gsp, defines_rnm;
  } cases[] = {
      {31, true, true, true},  {4, false, false, true},
      {8, false, false, true}, {1, false, false, false},  // an old server without either
      {3, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    SimConfig cfg;
    cfg.protocol_mask = c.mask;
    cfg.get_supported_protocols = c.gsp;
    EXPECT_EQ(cfg.definesAction("getSupportedProtocols"), c.defines_gsp);
    EXPECT_EQ(cfg.definesAction("RequestNodeManagement"), c.defines_rnm);
  }
}

TEST(MgmtSimRequest, WellFormedRequestsDecode) {
  // The request has two layouts, with and without a partition pair, and the decoder must fill the
  // same fields from both, since the pair changes how many elements there are.
  for (bool partition : {false, true}) {
    SCOPED_TRACE(partition);
    qvtest::RequestFields s;
    s.partition = partition;
    s.sfid = "sfid-1";
    qv::SdPtr sd = qvtest::buildRequest(s);
    NodeRequest r;
    std::string why;
    ASSERT_TRUE(decodeNodeRequest(sd.get(), &r, &why)) << why;
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.hostname, "node1.example");
    EXPECT_EQ(r.node_id, 0xa1u);
    EXPECT_EQ(r.mtms, s.mtms);
    EXPECT_EQ(r.public_key, s.public_key);
    EXPECT_EQ(r.has_partition, partition);
    // Without the pair the text stays empty, so has_partition is what tells an absent partition
    // from one that was sent.
    EXPECT_EQ(r.partition, partition ? "005" : "");
    // The node ID travels twice, once in fixed element 3 and once as a pair's value, and each copy
    // is decoded into a field of its own.
    EXPECT_EQ(r.sysinfo_node_id, 0xa1u);
    EXPECT_EQ(r.client_level, "1.4.0.0");
    EXPECT_EQ(r.primary_names, s.primary_names);
    EXPECT_EQ(r.connectivity_names, s.connectivity_names);
    // The builder gets one list of connectivity names, and both decoded fields have to equal it.
    EXPECT_EQ(r.connectivity_names_44, s.connectivity_names);
    EXPECT_EQ(r.sfid, "sfid-1");
  }
}

TEST(MgmtSimRequest, BadShapesAreRefused) {
  // Lives outside the table because the digest row's lambda captures it by reference and runs
  // later, in the loop.
  qv_value_t str{};
  // Elements 0 to 5 are fixed, and from element 6 on an attribute ID alternates with its value.
  // Element 16 holds ID 45 in the short form, and rewriting it gives three different errors: 46 is
  // unknown, 34 is already used by another pair, and 7 passes as an ID but leaves 45 missing.
  struct Case {
    const char* name;
    bool partition;
    // Rows change data_type alone where the old and new types are both plain numbers. Where a
    // pointer is put in or replaced they go through retype.
    std::function<void(qv_structured_data_t*)> damage;
    const char* why;
  } cases[] = {
      {"17 elements", false, [](qv_structured_data_t* sd) { sd->element_count = 17; }, "17 elements"},
      {"19 elements", true, [](qv_structured_data_t* sd) { sd->element_count = 19; }, "19 elements"},
      {"version as UINT64", false, [](qv_structured_data_t* sd) { sd->elements[0].data_type = QV_UINT64; },
       "element 0"},
      {"digest as string", false,
       [&](qv_structured_data_t* sd) {
         // The comma expression fills the pointer member first and then passes the whole union on
         // as the new value.
         qvtest::retype(sd, 1, QV_CHAR_PTR, (str.ptr_char = qv_string_dup("d"), str));
       },
       "element 1"},
      {"host name as UINT32", false,
       [](qv_structured_data_t* sd) { qvtest::retype(sd, 2, QV_UINT32, qv_value_t{}); }, "element 2"},
      {"node ID as UINT32", false, [](qv_structured_data_t* sd) { sd->elements[3].data_type = QV_UINT32; },
       "element 3"},
      {"MTMS as binary", false,
       [](qv_structured_data_t* sd) {
         qvtest::retype(sd, 4, QV_BINARY_PTR, qv_value_t{.ptr_binary = qv_binary_new("x", 1)});
       },
       "element 4"},
      {"key as string", false,
       [](qv_structured_data_t* sd) {
         qvtest::retype(sd, 5, QV_CHAR_PTR, qv_value_t{.ptr_char = qv_string_dup("k")});
       },
       "element 5"},
      {"unknown version", false, [](qv_structured_data_t* sd) { sd->elements[0].value.val_uint32 = 2; },
       "version 2"},
      {"version 515", false, [](qv_structured_data_t* sd) { sd->elements[0].value.val_uint32 = 515; },
       "version 515"},
      {"empty key", false,
       [](qv_structured_data_t* sd) {
         // The type is right and only the length is zero, so the row expects the complaint about
         // the key and not the one about element 5.
         qvtest::retype(sd, 5, QV_BINARY_PTR, qv_value_t{.ptr_binary = qv_binary_new("", 0)});
       },
       "no public key"},
      {"pair ID as UINT64", false, [](qv_structured_data_t* sd) { sd->elements[6].data_type = QV_UINT64; },
       "element 6"},
      {"unknown pair ID", false, [](qv_structured_data_t* sd) { sd->elements[16].value.val_uint32 = 46; },
       "attribute 46"},
      {"pair ID twice", false, [](qv_structured_data_t* sd) { sd->elements[16].value.val_uint32 = 34; },
       "twice"},
      {"required pair missing", false,
       [](qv_structured_data_t* sd) { sd->elements[16].value.val_uint32 = 7; }, "attribute 45 is missing"},
      {"partition in the short form", false,
       [](qv_structured_data_t* sd) {
         // the storage facility pair becomes a partition pair: 45 goes missing first
         sd->elements[16].value.val_uint32 = 7;
       },
       "missing"},
      {"long form without partition", true,
       [](qv_structured_data_t* sd) { sd->elements[6].value.val_uint32 = 46; }, "attribute 46"},
      {"node ID pair value as string", false,
       [](qv_structured_data_t* sd) {
         qvtest::retype(sd, 7, QV_CHAR_PTR, qv_value_t{.ptr_char = qv_string_dup("1")});
       },
       "element 7"},
      {"names as one string", false,
       [](qv_structured_data_t* sd) {
         qvtest::retype(sd, 11, QV_CHAR_PTR, qv_value_t{.ptr_char = qv_string_dup("n")});
       },
       "element 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::RequestFields s;
    s.partition = c.partition;
    qv::SdPtr sd = qvtest::buildRequest(s);
    // Taken before the damage, since two rows overwrite the count with 17 or 19.
    uint32_t count = sd->element_count;
    c.damage(sd.get());
    NodeRequest r;
    std::string why;
    EXPECT_FALSE(decodeNodeRequest(sd.get(), &r, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    sd->element_count = count;  // so that everything built is freed
  }
  NodeRequest r;
  std::string why;
  // A call without structured data must come back as a refusal, not a crash.
  EXPECT_FALSE(decodeNodeRequest(nullptr, &r, &why));
}

TEST(MgmtSimRequest, DigestCoversElementsTwoToFive) {
  const std::string key("\x01\x02\x03\x04", 4);
  qvtest::RequestFields s;
  // Version 514 together with a shared key makes the builder sign the request, which gives the
  // check below a digest to compare.
  s.version = 514;
  s.shared_key = key;
  qv::SdPtr sd = qvtest::buildRequest(s);
  EXPECT_TRUE(verifyNodeRequest(sd.get(), key));
  EXPECT_FALSE(verifyNodeRequest(sd.get(), "other")) << "another key";
  // An empty key must fail as well; it does not mean that the check is switched off.
  EXPECT_FALSE(verifyNodeRequest(sd.get(), "")) << "no key";
  sd->elements[5].value.ptr_binary->data[0] ^= 1;  // the public key changed on the way
  EXPECT_FALSE(verifyNodeRequest(sd.get(), key));
  // Flipping the same bit again restores the public key, so the next refusal comes from the node
  // ID alone. The ID is put back too before the last check, which must succeed.
  sd->elements[5].value.ptr_binary->data[0] ^= 1;
  sd->elements[3].value.val_uint64 += 1;  // the node ID
  EXPECT_FALSE(verifyNodeRequest(sd.get(), key));
  sd->elements[3].value.val_uint64 -= 1;
  sd->elements[17].value.ptr_char[0] = 'x';  // outside the signed part: still fine
  EXPECT_TRUE(verifyNodeRequest(sd.get(), key));
}

TEST(MgmtSimRequest, ProtocolQueryShape) {
  // The accepted query is exactly two UINT64 elements, version 1 and then the mask. Each refused
  // row departs from that in one respect: the count, the version or one of the types.
  struct Case {
    const char* name;
    uint32_t count;
    qv_data_type_t t0, t1;
    uint64_t v0;
    bool ok;
  } cases[] = {
      {"node's query", 2, QV_UINT64, QV_UINT64, 1, true},
      {"one element", 1, QV_UINT64, QV_UINT64, 1, false},
      {"three elements", 3, QV_UINT64, QV_UINT64, 1, false},
      {"version 2", 2, QV_UINT64, QV_UINT64, 2, false},
      {"version as UINT32", 2, QV_UINT32, QV_UINT64, 1, false},
      {"mask as UINT32", 2, QV_UINT64, QV_UINT32, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::SdPtr sd(qv_sd_new(c.count));
    sd->elements[0].data_type = c.t0;
    sd->elements[0].value.val_uint64 = c.v0;
    // The one-element row has no second element to write to.
    if (c.count > 1) {
      sd->elements[1].data_type = c.t1;
      sd->elements[1].value.val_uint64 = 31;
    }
    uint64_t mask = 0;
    std::string why;
    EXPECT_EQ(decodeProtocolQuery(sd.get(), &mask, &why), c.ok) << why;
    // The mask is compared only after success; for a refused query the test asks nothing of it.
    if (c.ok) {
      EXPECT_EQ(mask, 31u);
    }
  }
  uint64_t mask = 0;
  std::string why;
  EXPECT_FALSE(decodeProtocolQuery(nullptr, &mask, &why));
}

// (id, type) of the pairs from element 3 of an answer.
std::vector<std::pair<uint32_t, uint32_t>> answerPairs(const qv_structured_data_t* sd) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Elements 0 to 2 are the digest, node ID and server key, so pairs start at 3. With seven
  // elements the loop visits 3 and 5 and reads the types at 4 and 6. An answer of three elements
  // gives an empty list.
  for (uint32_t i = 3; i + 1 < sd->element_count; i += 2)
    out.emplace_back(sd->elements[i].value.val_uint32, sd->elements[i + 1].data_type);
  return out;
}

TEST(MgmtSimAnswer, NodeAnswerFollowsMaskAndFaults) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  // ID 9 marks the primary names and 1000 the connectivity names. The comparison is between
  // vectors, so the order of the pairs counts as well.
  const Pairs both = {{9, QV_CHAR_PTR_ARRAY}, {1000, QV_CHAR_PTR_ARRAY}};
  // Masks 8 and 31 bring the name lists and mask 4 does not, which is why the fault rows about
  // names use mask 8: under 4 there would be nothing to leave out or mistype.
  struct Case {
    const char* name;
    uint64_t mask;
    ActionFault fault;
    size_t data;
    Pairs pairs;
  } cases[] = {
      {"second level", 31, {}, 1, both},
      {"first level: no names", 4, {}, 1, {}},
      {"primary names missing", 8, missing(true, false), 1, {{1000, QV_CHAR_PTR_ARRAY}}},
      {"connectivity names missing", 8, missing(false, true), 1, {{9, QV_CHAR_PTR_ARRAY}}},
      {"both missing", 8, missing(true, true), 1, {}},
      {"names as strings", 8, shape(AnswerShape::NamesWrongType), 1, {{9, QV_CHAR_PTR}, {1000, QV_CHAR_PTR}}},
      {"no data", 8, shape(AnswerShape::NoData), 0, {}},
      {"two data", 8, shape(AnswerShape::TwoData), 2, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig cfg;
    cfg.protocol_mask = c.mask;
    cfg.primary_names = {"ms1.example"};
    cfg.connectivity_names = {"127.0.0.2", "ms1"};
    std::vector<qv::SdPtr> out;
    std::string why;
    // Faults shape the answer and not the return value: even the row that sends no data has to
    // succeed here, with an empty list.
    ASSERT_TRUE(nodeAnswer(cfg, c.fault, 1, "server-key", &out, &why)) << why;
    ASSERT_EQ(out.size(), c.data);
    for (const auto& sd : out) {
      ASSERT_GE(sd->element_count, 3u);
      EXPECT_EQ(sd->elements[0].data_type, QV_BINARY_PTR);
      EXPECT_EQ(sd->elements[0].value.ptr_binary->length, 0u) << "no digest below console levels";
      EXPECT_EQ(sd->elements[1].data_type, QV_UINT64);
      EXPECT_EQ(sd->elements[1].value.val_uint64, cfg.node_id);
      ASSERT_EQ(sd->elements[2].data_type, QV_BINARY_PTR);
      // The key is a counted binary, so the string is built from its pointer and length and does
      // not rely on a terminator.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(sd->elements[2].value.ptr_binary->data),
                            sd->elements[2].value.ptr_binary->length),
                "server-key");
      EXPECT_EQ(answerPairs(sd.get()), c.pairs);
    }
    // Only rows with both lists in their proper type get here, so elements 4 and 6 are known to be
    // arrays and out has at least one entry.
    if (c.pairs == both) {
      const qv_array_t* names = out[0]->elements[4].value.ptr_array;
      ASSERT_EQ(names->element_count, 1u);
      EXPECT_STREQ(names->elements[0].ptr_char, "ms1.example");
      const qv_array_t* conn = out[0]->elements[6].value.ptr_array;
      ASSERT_EQ(conn->element_count, 2u);
      EXPECT_STREQ(conn->elements[1].ptr_char, "ms1");
    }
  }
}

TEST(MgmtSimAnswer, ShortAndWrongTypeAnswers) {
  SimConfig cfg;
  std::vector<qv::SdPtr> out;
  std::string why;
  ASSERT_TRUE(nodeAnswer(cfg, shape(AnswerShape::Short), 1, "k", &out, &why));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->element_count, 1u);
  // The same vector is used again, so nodeAnswer must replace its content. Were the new answer
  // appended, out[0] would still be the one-element answer and the reads of elements 1 and 2 would
  // run past its end.
  ASSERT_TRUE(nodeAnswer(cfg, shape(AnswerShape::WrongType), 1, "k", &out, &why));
  EXPECT_EQ(out[0]->elements[1].data_type, QV_CHAR_PTR);
  EXPECT_EQ(out[0]->elements[2].data_type, QV_CHAR_PTR);

  // The short row has no second element, so its t1 of 0 is a filler that the loop does not look
  // at.
  struct Case {
    const char* name;
    ActionFault fault;
    uint32_t count;
    uint32_t t1;
    uint64_t v0;
  } cases[] = {
      {"normal", {}, 2, QV_UINT64, 1},
      {"version 2", version(2), 2, QV_UINT64, 2},
      {"mask as UINT32", shape(AnswerShape::WrongType), 2, QV_UINT32, 1},
      {"short", shape(AnswerShape::Short), 1, 0, 1},
  };
  cfg.protocol_mask = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = protocolAnswer(cfg, c.fault);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0]->element_count, c.count);
    EXPECT_EQ(a[0]->elements[0].data_type, QV_UINT64);
    EXPECT_EQ(a[0]->elements[0].value.val_uint64, c.v0);
    if (c.count > 1) {
      EXPECT_EQ(a[0]->elements[1].data_type, c.t1);
      EXPECT_EQ(a[0]->elements[1].value.val_uint32, 12u);
    }
  }
  // The number of data follows the same faults as in nodeAnswer, none or two, but here the list is
  // the return value and there is no reason text.
  EXPECT_EQ(protocolAnswer(cfg, shape(AnswerShape::NoData)).size(), 0u);
  EXPECT_EQ(protocolAnswer(cfg, shape(AnswerShape::TwoData)).size(), 2u);
}

TEST(MgmtSimAnswer, ConsoleAnswersAreSigned) {
  SimConfig cfg;
  cfg.manager_type = ManagerType::PELK;
  cfg.protocol_mask = 24;
  cfg.shared_key = "shared-secret";
  // The digest is made over what is really sent, so an answer with wrong types still verifies, and
  // a node that refuses it does so for the types. Only the bad_digest fault breaks the signature.
  struct Case {
    const char* name;
    ActionFault fault;
    bool verifies;
  } cases[] = {
      {"normal", {}, true},
      {"bad digest", badDigest(), false},
      {"wrong types are still signed", shape(AnswerShape::WrongType), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qv::SdPtr> out;
    std::string why;
    ASSERT_TRUE(nodeAnswer(cfg, c.fault, 514, "server-key", &out, &why)) << why;
    ASSERT_EQ(out.size(), 1u);
    // The spoiled digest keeps the full 32 bytes, so a receiver cannot tell it by its length and
    // has to compute the digest to notice.
    EXPECT_EQ(out[0]->elements[0].value.ptr_binary->length, 32u);
    EXPECT_EQ(qvtest::answerVerifies(out[0].get(), cfg.shared_key), c.verifies);
    EXPECT_FALSE(qvtest::answerVerifies(out[0].get(), "another key"));
  }
}

NodeRecord record(uint64_t id, const std::string& host) {
  NodeRecord r;
  r.node_id = id;
  r.hostname = host;
  // The length is given because the key starts with a zero byte; built from the literal alone, the
  // string would end there and be empty.
  r.public_key = std::string("\x00\x01\xff", 3);
  r.version = 513;
  r.primary_names = {host};
  r.connectivity_names = {"10.0.0.1"};
  r.accepted_at = "2026-01-01T00:00:00Z";
  return r;
}

TEST(MgmtSimShow, TextEscapesNamesFromNodes) {
  EXPECT_EQ(renderNodesText({}), "no nodes accepted\n");
  // The host name carries a line break followed by text that looks like the heading of another
  // node, which is what a printed listing must not let through.
  NodeRecord r = record(0xa1, "evil\nnode 0x00000000000000ff");
  r.connectivity_names = {"a\\b", "c\x1b[2J"};
  r.has_partition = true;
  r.partition = "005";
  std::string text = renderNodesText({r});
  EXPECT_NE(text.find("node 0x00000000000000a1\n"), std::string::npos) << text;
  // The search begins with a line break, so it finds the forged heading only at the start of a
  // line; the same words inside the quoted name are fine.
  EXPECT_EQ(text.find("\nnode 0x00000000000000ff"), std::string::npos) << "a name made a line of its own";
  EXPECT_NE(text.find("\"evil\\x0anode 0x00000000000000ff\""), std::string::npos) << text;
  // Backslashes are doubled, so a name that really contains the characters \x1b cannot be mistaken
  // for an escaped control byte. The real escape byte, which could drive a terminal, is printed as
  // four plain characters.
  EXPECT_NE(text.find("\"a\\\\b\", \"c\\x1b[2J\""), std::string::npos) << text;
  EXPECT_NE(text.find("partition:          \"005\""), std::string::npos) << text;
  EXPECT_NE(text.find("public key:         3 bytes, sha256 "), std::string::npos) << text;

  // JSON has its own escaping, so after parsing the host name must be back unchanged, line break
  // included. The second record has no partition and shows that the key is then left out.
  nlohmann::json j = nlohmann::json::parse(renderNodesJson({r, record(0xb2, "b")}));
  ASSERT_EQ(j["nodes"].size(), 2u);
  EXPECT_EQ(j["nodes"][0]["hostname"], "evil\nnode 0x00000000000000ff");
  EXPECT_EQ(j["nodes"][0]["partition"], "005");
  EXPECT_FALSE(j["nodes"][1].contains("partition")) << "only when the node sent one";
  EXPECT_EQ(j["nodes"][1]["public_key"], "0001ff");
  EXPECT_EQ(j["nodes"][1]["node_id"], "0x00000000000000b2");
}

}  // namespace
