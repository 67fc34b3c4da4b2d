// Registration of the node with mgmt-sim, end to end in-process: protocol
// discovery, the choice of flow, node definition; for each server
// configuration the return codes, the error (identifier and text), what the
// node granted (ACL file, Tolv ACLs, listener script), its trusted-host list
// and what the server keeps of the node.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "ms_tolv.h"
#include "node_definition.h"
#include "regit_fixture.h"

namespace {

using MS = ManagementServerRccp;
using json = nlohmann::json;

// Address startSim puts mgmt-sim on. It is also the first entry of kConn and kConsoleConn, so a
// row can expect it in the trusted-host list as the target or as a connectivity name.
constexpr const char* kTarget = "127.0.0.2";
// Both sides take their key from here: console() gives it to the server as hex, and a row's
// nodeKey lends the same bytes to the node. The row with "another-secret" breaks that match on
// purpose.
constexpr const char* kSecret = "console-shared-secret";
// It also stands for a query that succeeds with mask 0, as in the console(0) row, because the loop
// asks for a flow only when the mask is nonzero.
constexpr int kNoFlow = -1;  // discovery failed: no flow is chosen

// The server's names; every test name below is one of these or a firmware
// address, so that "granted nowhere else" is checked over all of them.
const std::vector<std::string> kPrimary = {"ms1.example"};
const std::vector<std::string> kConn = {"127.0.0.2", "ms1-conn.example"};
const std::vector<std::string> kConsoleConn = {"127.0.0.2", "127.0.0.8"};  // repeats a firmware address
// The test body writes the same two addresses into the node's firmware record as ip0 and ip1;
// change both places together.
const std::vector<std::string> kFirmware = {"127.0.0.8", "127.0.0.7"};

// Configuration of a cluster server that works, with extra laid over it. The update replaces whole
// top-level entries and does not merge them: an extra "connectivity_names" list takes the place of
// kConn instead of adding to it.
json server(uint64_t mask, json extra = json::object()) {
  json c = {{"manager_type", "VESK"},
            {"protocol_mask", mask},
            {"node_id", "0x00000000000000b1"},
            {"primary_names", kPrimary},
            {"connectivity_names", kConn}};
  c.update(extra);
  return c;
}
// A console is the cluster server with another type, its own connectivity names and a shared key;
// the node ID and primary names stay those of server(). The row's extra is applied last, so it
// wins over the console values too.
json console(uint64_t mask, json extra = json::object()) {
  json c = server(mask, {{"manager_type", "PELK"},
                         {"connectivity_names", kConsoleConn},
                         {"shared_key", hexOf(std::string(kSecret))}});
  c.update(extra);
  return c;
}
// Wraps one action's fault as {"faults": {action: f}}, ready to be passed as extra. Since extra
// replaces top-level entries, a row that needs faults for two actions has to build one "faults"
// object holding both.
json fault(const char* action, json f) { return {{"faults", {{action, f}}}}; }

// The error as identifier, message number and text ("" for none).
struct Seen {
  RegErr err;
  std::string text;
};
// Takes over e: the identifier and text are copied out first, then the message and the error are
// released, so the caller must not touch e afterwards. Without an error the text stays empty.
Seen seen(cu_error_t* e) {
  Seen s{regErr(e), ""};
  char* msg = nullptr;
  // The text is assigned only from a message that was really obtained, since a std::string must
  // not be built from a null pointer.
  if (e != nullptr && cu_get_errmsg(e, &msg) == 0 && msg != nullptr) s.text = msg;
  cu_rel_errmsg(msg);
  cu_rel_error(e);
  return s;
}

class RegSimTable : public RegSimTest {};

// Each row runs on a fresh node and a fresh server. It asks for the protocols, lets the node
// choose a flow from the mask it got, runs the definition if that is the flow, and then compares
// the traces on both sides with the row. All rows share one test, so the session records they use
// are counted together at the end.
TEST_F(RegSimTable, ServerConfigurations) {
  // a start the server never answers ends after 10 s, not the default minute
  qvtest::ScopedEnv budget("QV_VESK_RETRY_BUDGET", "10");
  // The rows use designated initializers, which must follow the order of declaration here; a field
  // added in the middle has to be added at the same place in the rows.
  struct Case {
    const char* what;
    // Complete server configuration, handed to startSim as it is.
    json sim;
    // Usually agrees with the server's manager_type. The row "request of the wrong level" sets
    // them apart: a console configuration is asked by a node that defines a cluster server.
    int type;             // the manager type the node defines
    const char* nodeKey;  // a console's shared key on the node (null: no firmware record)
    // Expected return code of the protocol query: 0 for a usable answer, 512 in the rows whose
    // answer cannot be used, 128 in the row where no session comes up.
    int gspRc;
    // The mask the node must end up with, which need not be the one configured: the older server
    // is set to 4, but the node works out 5 from the actions it finds defined. A failed query must
    // give 0.
    uint64_t mask;
    int flow;
    // Rows that never reach the definition leave this 0, because rc keeps its starting value
    // there. In the other rows 4 goes with a refused request or an unusable answer, and 1 with a
    // session that failed.
    int defineRc;  // when the flow is node definition
    // The definition's error if the definition ran, otherwise that of the protocol query. An empty
    // value means no error was given.
    RegErr err;
    // An empty string is found in every text, so in those rows err alone carries the check.
    const char* text;  // part of the error's text
    // Two separate outcomes: granted is checked in the ACL file, the Tolv ACLs and the listener
    // runs, keys in the trusted-host list. They can differ either way: second level grants one
    // name and keys three, while a console at the address level grants four and keys only the two
    // firmware addresses.
    std::set<std::string> granted, keys;
    // Can be true although the definition fails: in the rows with a damaged answer the server has
    // already recorded the node when the node rejects what came back. It is false where the server
    // refuses the request or never gets it.
    bool accepted;  // the server keeps a record of the node
  };
  const json names2 = {{"missing_names", "primary"}};
  // The masks combine bits, and the rows show what they lead to: 4 alone grants the target, 12 (4
  // + 8) the primary names, 24 (8 + 16) also the connectivity names and firmware addresses. The
  // older server shows the same split, 1 without RequestNodeManagement and 5 (1 + 4) with it. The
  // row with the unanswered session stands last, so its server is the one still running when the
  // cleanup after the loop begins.
  const Case cases[] = {
      // ---- cluster management servers ----
      {.what = "second level: primary names granted, key under every name of the server",
       .sim = server(12),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"ms1.example"},
       .keys = {"ms1.example", "127.0.0.2", "ms1-conn.example"},
       .accepted = true},
      {.what = "first level: the target alone is granted and keyed",
       .sim = server(4),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 4,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"127.0.0.2"},
       .keys = {"127.0.0.2"},
       .accepted = true},
      {.what = "first level needs no name lists",
       .sim = server(4, fault("RequestNodeManagement", {{"missing_names", "both"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 4,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"127.0.0.2"},
       .keys = {"127.0.0.2"},
       .accepted = true},
      {.what = "older server with RequestNodeManagement: mask 5 from the defined actions",
       .sim = server(4, {{"get_supported_protocols", false}}),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 5,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"127.0.0.2"},
       .keys = {"127.0.0.2"},
       .accepted = true},
      // bad: a server with neither request level cannot register a cluster node
      {.what = "older server without RequestNodeManagement: mask 1, refused",
       .sim = server(1, {{"get_supported_protocols", false}}),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 1,
       .flow = ms_internal::FLOW_UNSUPPORTED,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "set ACL levels only: refused for a cluster server",
       .sim = server(3),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 3,
       .flow = ms_internal::FLOW_UNSUPPORTED,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      // bad answers of getSupportedProtocols: unusable, mask 0
      {.what = "exchange version 2",
       .sim = server(12, fault("getSupportedProtocols", {{"version", 2}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 512,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "mask of the wrong type",
       .sim = server(12, fault("getSupportedProtocols", {{"answer", "wrong_type"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 512,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "answer of one element",
       .sim = server(12, fault("getSupportedProtocols", {{"answer", "short"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 512,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "answer without data",
       .sim = server(12, fault("getSupportedProtocols", {{"answer", "no_data"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 512,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "error answer to the query",
       .sim = server(12, fault("getSupportedProtocols", {{"error", 262160}, {"message", "not today"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 512,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      // bad answers of RequestNodeManagement: nothing granted, nothing keyed
      {.what = "error answer to the request",
       .sim = server(12, fault("RequestNodeManagement", {{"error", 262146}, {"message", "store is full"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {8, 11},
       .text = "store is full",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "second level without primary names",
       .sim = server(12, fault("RequestNodeManagement", names2)),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "second level without connectivity names",
       .sim = server(12, fault("RequestNodeManagement", {{"missing_names", "connectivity"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "name lists of the wrong type",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "names_wrong_type"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "node ID and key of the wrong type",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "wrong_type"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "answer of two elements: a node ID, no key",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "two_elements"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "answer of one element",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "short"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      // the request itself leaves no error on these: the definition's own is given
      {.what = "answer without data",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "no_data"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "answer twice",
       .sim = server(12, fault("RequestNodeManagement", {{"answer", "two_data"}})),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      // a console's tolvd answering a cluster-server request: version 1 refused
      {.what = "request of the wrong level",
       .sim = console(12),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {8, 11},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
      // ---- consoles ----
      {.what = "console, address level: signed, firmware addresses keyed",
       .sim = console(24),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"127.0.0.2", "127.0.0.8", "127.0.0.7", "ms1.example"},
       .keys = {"127.0.0.8", "127.0.0.7"},
       .accepted = true},
      {.what = "console answer with a wrong digest",
       .sim = console(24, fault("RequestNodeManagement", {{"bad_digest", true}})),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {21, 21},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "console answer whose digest is a number, not binary",
       .sim = console(24, fault("RequestNodeManagement", {{"answer", "digest_number"}})),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {21, 21},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "console answer of two elements: the digest has nothing to cover",
       .sim = console(24, fault("RequestNodeManagement", {{"answer", "two_elements"}})),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {21, 21},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = true},
      {.what = "console with another shared key: the server refuses the digest",
       .sim = console(24),
       .type = PELK_TYPE,
       .nodeKey = "another-secret",
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {8, 11},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "console level without a firmware record",
       .sim = console(24),
       .type = PELK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 24,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 4,
       .err = {20, 26},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "console at the host-name level: keys under the server's names",
       .sim = console(8),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 8,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {"ms1.example"},
       .keys = {"ms1.example", "127.0.0.2", "127.0.0.8"},
       .accepted = true},
      {.what = "console of the set ACL levels: the console flow",
       .sim = console(3),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 3,
       .flow = ms_internal::FLOW_SET_ACL,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "console of no level: refused",
       .sim = console(0),
       .type = PELK_TYPE,
       .nodeKey = kSecret,
       .gspRc = 0,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {},
       .text = "",
       .granted = {},
       .keys = {},
       .accepted = false},
      // ---- sessions ----
      // a start closed mid-greeting is tried again until the budget is spent
      {.what = "every start closed: no session within the budget",
       .sim = server(12, {{"faults", {{"session", {{"mode", "close"}}}}}}),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 128,
       .mask = 0,
       .flow = kNoFlow,
       .defineRc = 0,
       .err = {3, 50},  // the connection broke
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "the request's sessions are all closed",
       .sim = server(12, {{"faults", {{"session", {{"mode", "close"}, {"skip", 1}}}}}}),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 1,
       .err = {3, 50},
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
      {.what = "the request's session is never answered",
       .sim = server(12, {{"faults", {{"session", {{"mode", "hang"}, {"skip", 1}}}}}}),
       .type = VESK_TYPE,
       .nodeKey = nullptr,
       .gspRc = 0,
       .mask = 12,
       .flow = ms_internal::FLOW_NODE_DEFINITION,
       .defineRc = 1,
       .err = {3, 47},  // did not answer in time
       .text = "127.0.0.2",
       .granted = {},
       .keys = {},
       .accepted = false},
  };
  // Comes to five names, as the set drops repeats. kConsoleConn adds nothing new, since its
  // addresses are already in kConn and kFirmware. A name used by a new row has to be in one of
  // these lists, or a stray grant of it would not be looked for.
  std::set<std::string> every(kPrimary.begin(), kPrimary.end());
  every.insert(kConn.begin(), kConn.end());
  every.insert(kFirmware.begin(), kFirmware.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before startSim, because it drops the server along with the node's state. Grants
    // and keys of the row before would otherwise show up in this one.
    restartNode();
    startSim(c.sim);
    // Taken after the restart and before the first exchange, so that a row without grants can be
    // held against the untouched file.
    const std::string aclBefore = aclFile();

    // A value no row expects: if the query returned without setting the mask, 77 would remain and
    // the comparison would fail, even in the rows that expect 0.
    uint64_t mask = 77;
    cu_error_t* gspErr = nullptr;
    const int gsp = ms_internal::querySupportedProtocols(kTarget, mask, &gspErr);
    EXPECT_EQ(gsp, c.gspRc);
    EXPECT_EQ(mask, c.mask);
    // Keeps the query's error for rows that stop here, and releases gspErr. If the definition
    // runs, its own error replaces this one.
    Seen s = seen(gspErr);
    int flow = kNoFlow, rc = 0;
    // Both conditions are needed: a failed query has no mask to choose from, and a successful one
    // can still offer no level at all.
    if (gsp == 0 && mask != 0) flow = ms_internal::chooseRegistrationFlow(c.type, mask, nullptr);
    EXPECT_EQ(flow, c.flow);
    // Only this flow is carried out. FLOW_SET_ACL and FLOW_UNSUPPORTED are merely chosen, so the
    // checks below then expect no grants, no keys and no record on the server.
    if (flow == ms_internal::FLOW_NODE_DEFINITION) {
      // Owns the array passed as conn.a, so it has to live until defineNode has returned.
      Names conn({"127.0.0.1"});
      MgmtSvrInfo info;
      // Local buffers lent to the record. They are taken back before the block ends, as the record
      // would otherwise try to release stack memory.
      char ip0[] = "127.0.0.8", ip1[] = "127.0.0.7";
      info.PELKIPAddrs[0] = ip0;
      info.PELKIPAddrs[1] = ip1;
      info.PELK_IP_Count = 2;
      // The addresses are filled in for every row, but the record is passed on only together with
      // a key. A null nodeKey therefore means no firmware record at all, not a record with an
      // empty key.
      if (c.nodeKey != nullptr) {
        // Counts the bytes without the terminating null, 21 for kSecret. The server's hex form is
        // made from a std::string of the same 21 bytes, so both sides sign with equal keys.
        info.Key.length = static_cast<int32_t>(std::strlen(c.nodeKey));
        // Points straight at a string literal, which must be neither written nor freed; the cast
        // only satisfies the field's type.
        info.Key.value = const_cast<char*>(c.nodeKey);
      }
      lv_class_action_rsp_2_t* rsp = nullptr;
      uint32_t count = 0;
      cu_error_t* e = nullptr;
      // Receives the mask just discovered, not the row's expected one, so the definition works on
      // what the node really learned from the server.
      rc = ms_define::defineNode(*rccp_, kTarget, c.type, "node1", conn.a, mask, &rsp, &count,
                                 c.nodeKey != nullptr ? &info : nullptr, &e, true, nullptr, nullptr);
      // Released whatever the return code was; rsp starts as null for the case that no response
      // was set.
      lv_free_response(rsp);
      s = seen(e);
      // the record borrowed these; it must not release them
      info.PELKIPAddrs[0] = info.PELKIPAddrs[1] = nullptr;
      info.Key.value = nullptr;
      info.Key.length = 0;
    }
    // Checked in every row: where no definition ran, both sides are 0.
    EXPECT_EQ(rc, c.defineRc);
    EXPECT_EQ(s.err, c.err);
    EXPECT_NE(s.text.find(c.text), std::string::npos) << s.text;

    // The three places are compared one by one for each name, granted or not. A name that reached
    // only one of them, or a grant left half undone after an error, fails with the contents of
    // that place in the message.
    for (const std::string& n : every) {
      const GrantSeen g = granted(n);
      const bool want = c.granted.count(n) != 0;
      EXPECT_EQ(g.aclFile, want) << n << " in the ACL file\n" << aclFile();
      EXPECT_EQ(g.tolvAcl, want) << n << " in the Tolv ACLs\n" << tolvAcls();
      EXPECT_EQ(g.script, want) << n << " in the listener runs\n" << scriptRuns();
    }
    // Stronger than the check by name: the file must be unchanged as a whole and the script never
    // run, which also catches an identity that is not among the five names.
    if (c.granted.empty()) {
      EXPECT_EQ(aclFile(), aclBefore);
      EXPECT_EQ(scriptRuns(), "");
    } else {
      // This is the node_id set by server(), which console() inherits, so the check holds for both
      // kinds of server.
      EXPECT_NE(aclFile().find("0x00000000000000b1"), std::string::npos);  // the server's node ID
    }
    // Compares whole sets, so one key too many fails just like a missing one.
    EXPECT_EQ(trustedHosts(), c.keys);
    const std::string simKey = simKeyHex();
    // An empty key here could equal an empty stored key and make the next check pass without
    // proving anything, so the test stops instead.
    ASSERT_FALSE(simKey.empty());
    // Being listed is not enough: each name must lead to this server's key. A server is started
    // for each row, so the key is read again each time.
    for (const std::string& n : c.keys) EXPECT_EQ(storedKey(n), simKey) << n;

    // Asks the server of this row, which must still be running; restartNode drops it only when the
    // next row begins.
    const json nodes = simNodes();
    // Stops the test before the lookup below, because operator[] on a const json must not be used
    // with a key that is absent.
    ASSERT_TRUE(nodes.contains("nodes")) << nodes.dump();
    EXPECT_EQ(nodes["nodes"].size(), c.accepted ? 1u : 0u) << nodes.dump();
  }
  // the start the server never answered ends when the server goes; its
  // thread frees the record (60 s: a deadline, not a measurement)
  simPort_.reset();
  sim_.reset();
  // Only waits; its result is not used, and the expectation after it decides. The count is polled
  // every 100 ms, so the test goes on soon after the last record is freed.
  qvtest::waitUntil([] { return ms_internal::sessionRecordsInUse() == 0; }, std::chrono::seconds(60),
                    std::chrono::milliseconds(100));
  // The count covers the whole process, so a record leaked by an earlier row fails here as well,
  // not only the one of the unanswered session.
  EXPECT_EQ(ms_internal::sessionRecordsInUse(), 0);
}

}  // namespace
