// Access control of tolvd end to end: the ACL file's letters and the stored
// ACLs' letters, each granted and refused, for local users (QV_SEC_USER, as
// tolv --as sets it) and unauthenticated sessions; host proofs over TCP from
// trusted and untrusted loopback addresses, a forged host name and a replayed
// proof; the file re-read on refresh.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_proof.h"
#include "io.h"
#include "lv.h"
#include "qv_test_support.h"
#include "sec.h"
#include "wire.h"

namespace {

using qvtest::ScopedEnv;
using qvtest::Tolvd;

// Opens sessions on a tolvd of the test's own as different users and hosts, and compares the
// outcome of one operation with what the rules allow. Local checks go through asUser, which sets
// the environment that picks daemon and identity, opens a session and hands it to runOp;
// firstError then reduces the answer to one number, 0 meaning granted. The TCP checks run the tolv
// program through remoteTolv, except the replay test, which speaks the wire protocol itself. The
// profile gives T.Class the attributes, actions and resource runOp works on; T.Other is the class
// that has no stanza in kFile.
const char* kProfile = R"({
  "node_id": "0x00000000000000b7",
  "classes": {
    "T.Class": {
      "persistent": {"Name": "QV_CHAR_PTR", "Level": "QV_UINT32"},
      "class_persistent": {"Variety": "QV_UINT32"},
      "class_values": {"Variety": 1},
      "actions": {"Start": {"out": {}}, "Poke": {"resource": true, "out": {}}},
      "resources": [{"Name": "a", "Level": 1}]
    },
    "T.Other": {
      "persistent": {"Name": "QV_CHAR_PTR"},
      "resources": [{"Name": "o"}]
    }
  }
})";

// Errnum of the first record of an answer (0: none), or the call's code.
// (The call is made before: count is read after it.)
template <class R>
int firstError(int rc, R* r, uint32_t n) {
  // The call's own code wins over a record's error. A call that worked but brought no records (rc
  // 0, n 0) counts as 0, so a grant does not prove that anything matched. The number is copied out
  // here because the next line frees the records.
  int e = rc != 0 ? rc : (n > 0 && r != nullptr ? static_cast<int>(r[0].lv_error.lv_errnum) : 0);
  lv_free_response(r);
  return e;
}

// One operation of each kind the checks tell apart, by name. handle names
// the resource an undefine is for.
int runOp(lv_sess_hndl_t s, const std::string& op, const char* cls, const qv_resource_handle_t& handle) {
  const char* names[] = {"Name"};
  uint32_t n = 0;
  if (op == "undefine") {
    lv_undefine_rsp_t* r = nullptr;
    int rc = lv_undefine_resource_bp(s, &r, &handle, nullptr);
    // This call answers with a single record and no count, so the count is made up: 1 after
    // success, and 0 after a failure so that r[0] is not read.
    return firstError(rc, r, rc == 0 ? 1u : 0u);
  }
  if (op == "resaction") {
    lv_action_rsp_t* r = nullptr;
    // Poke is the action the profile marks as a resource action; the "action" branch invokes
    // Start, which is a class action. The two are decided by different ACLs.
    int rc = lv_invoke_action_select_bp(s, &r, &n, cls, nullptr, "Poke", nullptr);
    return firstError(rc, r, n);
  }
  if (op == "query") {
    lv_query_rsp_t* r = nullptr;
    int rc = lv_query_p_select_bp(s, &r, &n, cls, nullptr, names, 1);
    return firstError(rc, r, n);
  }
  if (op == "classquery") {
    lv_query_rsp_t* r = nullptr;
    int rc = lv_query_class_p_bp(s, &r, cls, nullptr, 0);
    return firstError(rc, r, rc == 0 ? 1u : 0u);
  }
  if (op == "set" || op == "setclass" || op == "define") {
    lv_attribute_t at{};
    // One attribute serves each kind of write: Variety for setclass, Level for set, Name for
    // define. The type set on the next line has to agree with the profile, where Name is
    // QV_CHAR_PTR and the other two are QV_UINT32.
    at.lv_at_name = const_cast<char*>(op == "setclass" ? "Variety" : op == "set" ? "Level" : "Name");
    at.lv_at_dtype = op == "define" ? QV_CHAR_PTR : QV_UINT32;
    // The member filled in has to be the one that lv_at_dtype announces.
    if (op == "define")
      at.lv_at_value.ptr_char = const_cast<char*>("z");
    else
      at.lv_at_value.val_uint32 = 2;
    lv_rsrc_rsp_t* r = nullptr;
    if (op == "set") {
      int rc = lv_set_attr_select_bp(s, &r, &n, cls, nullptr, &at, 1);
      return firstError(rc, r, n);
    }
    int rc = op == "setclass" ? lv_set_class_attr_bp(s, &r, cls, &at, 1)
                              : lv_define_resource_bp(s, &r, cls, &at, 1, nullptr);
    return firstError(rc, r, rc == 0 ? 1u : 0u);
  }
  if (op == "action") {
    lv_class_action_rsp_2_t* r = nullptr;
    int rc = lv_invoke_class_action_bp(s, &r, &n, cls, "Start", nullptr, 0, nullptr);
    return firstError(rc, r, n);
  }
  if (op == "qdef") {
    lv_qdef_attrs_rsp_t* r = nullptr;
    int rc = lv_qdef_attrs_bp(s, &r, &n, cls);
    return firstError(rc, r, n);
  }
  if (op == "enumerate") {
    lv_enumerate_rsp_t* r = nullptr;
    int rc = lv_enumerate_resources_bp(s, &r, &n, cls, nullptr);
    return firstError(rc, r, n);
  }
  if (op == "subscribe") {
    lv_subscription_t sub = nullptr;
    lv_query_rsp_t* r = nullptr;
    int rc = lv_subscribe_bp(s, &sub, &r, &n, cls, nullptr, 0, 0, names, 1, nullptr, nullptr);
    int e = firstError(rc, r, n);
    // Only a subscription that was granted is ended here. firstError has already freed r, so
    // nothing below may read it.
    if (e == 0 && sub != nullptr) lv_unsubscribe(s, sub);
    return e;
  }
  if (op == "setacl") {
    struct Run {
      // Starts at -1 so that a callback that never runs cannot pass for a grant, which is 0.
      int errnum = -1;
    } run;
    // The ACL write is sent as a command group, so its result comes through a callback. run lives
    // on this stack frame and is filled while lv_dispatch runs, which is why it is read only after
    // that call.
    lv_cmdgrp_hndl_t g = nullptr;
    if (lv_start_cmd_grp(s, 0, &g) != 0) return -1;
    auto cb = [](lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
      static_cast<Run*>(arg)->errnum = static_cast<int>(rsp->lv_error.lv_errnum);
      lv_free_response(rsp);
    };
    lv_class_set_acl_ac(g, cb, &run, cls, 0, 0, 0, LV_ACL_TYPE_RESOURCE_SHARED, 0, nullptr, 0);
    // The group's end ends the session, which ends the dispatch.
    lv_send_cmd_grp(
        g, [](lv_sess_hndl_t h, int, void*) { lv_end_session(h); }, nullptr);
    lv_dispatch(s, 1);
    return run.errnum;
  }
  // ADD_FAILURE is used because FAIL returns without a value and so cannot stand in a function
  // that returns int.
  ADD_FAILURE() << "unknown op " << op;
  return -1;
}

// The handle of the first resource of cls, read as root (zero: none).
qv_resource_handle_t firstHandle(const Tolvd& host, const char* cls) {
  ScopedEnv root("QV_ROOT", host.root());
  // Reading as root keeps the lookup independent of the rules under test. Both variables have to
  // be set before the session starts, and go back when the function returns.
  ScopedEnv as("QV_SEC_USER", "root");
  qv_resource_handle_t h{};
  lv_sess_hndl_t s = nullptr;
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return h;
  lv_enumerate_rsp_t* r = nullptr;
  uint32_t n = 0;
  // An answer record may carry no handles, so its handle count is checked as well as the number of
  // records. On any failure h stays zero.
  if (lv_enumerate_resources_bp(s, &r, &n, cls, nullptr) == 0 && n > 0 && r[0].lv_rsrc_handle_count > 0)
    h = r[0].lv_rsrc_handles[0];
  lv_free_response(r);
  lv_end_session(s);
  return h;
}

// Runs op in a local session as user ("" : unauthenticated).
int asUser(const Tolvd& host, const std::string& user, const std::string& op, const char* cls) {
  // Fetched before the user's own environment is set up and only for undefine. A user who may not
  // read the class still gets a real handle this way, so the refusal comes from the undefine
  // itself.
  const qv_resource_handle_t handle = op == "undefine" ? firstHandle(host, cls) : qv_resource_handle_t{};
  ScopedEnv root("QV_ROOT", host.root());
  // Only an empty user name selects the mechanism "none", which makes the session unauthenticated.
  ScopedEnv mech("QV_SEC_MECH", user.empty() ? "none" : "");
  ScopedEnv as("QV_SEC_USER", user);
  lv_sess_hndl_t s = nullptr;
  // -2 stands apart from runOp's -1, so a failed check shows whether the session did not open or
  // the operation did not run.
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return -2;
  int e = runOp(s, op, cls, handle);
  lv_end_session(s);
  return e;
}

// Two rules of choice show here. Within a stanza a user's own line beats the bare host line:
// alice's classquery is refused by "R r" although "* r" would allow it. A class with a stanza does
// not fall back to DEFAULT: carol may define in T.Other, but on T.Class she gets only the "* r" of
// LOCALHOST, so her setclass is refused.
const std::string kFile =
    "# rules of the tests\n"
    "T.Class\n"
    "\t alice@LOCALHOST\tR r  # resource reads only\n"
    "\t   bob@LOCALHOST\tC rw # class reads and writes\n"
    "\t  erin@LOCALHOST\tR w  # resource writes, no reads\n"
    "\t       LOCALHOST\t* r  # every other local user reads\n"
    "DEFAULT\n"
    "\t carol@LOCALHOST\t* rw # every class without a stanza\n"
    "OTHER\n"
    "\t          ANYONE\tC r  # unauthenticated sessions\n";

TEST(Access, FileLettersGrantedAndRefused) {
  // One daemon serves all rows, and the granted writes do change it. The one undefine is a refused
  // one, so resource "a" is still there for the rows after it.
  Tolvd host({kProfile, "127.0.0.1", {}}, {kFile, {}});
  struct Case {
    const char* user;
    const char* op;
    const char* cls;
    int want;
    const char* why;
  } cases[] = {
      {"alice", "query", "T.Class", 0, "R r grants a resource read"},
      {"alice", "set", "T.Class", TOLV_EACCESS, "R r refuses a resource write (no w)"},
      {"alice", "undefine", "T.Class", TOLV_EACCESS, "R r refuses an undefine (a resource write)"},
      {"alice", "resaction", "T.Class", TOLV_EACCESS, "R r refuses a resource action"},
      {"erin", "resaction", "T.Class", 0, "R w grants a resource action"},
      {"alice", "classquery", "T.Class", TOLV_EACCESS,
       "R r refuses a class read; her entry decides, not LOCALHOST"},
      {"bob", "classquery", "T.Class", 0, "C rw grants a class read"},
      {"bob", "setclass", "T.Class", 0, "C rw grants a class write"},
      {"bob", "query", "T.Class", TOLV_EACCESS, "C refuses resource operations"},
      {"erin", "set", "T.Class", 0, "R w grants a resource write"},
      {"erin", "query", "T.Class", TOLV_EACCESS, "R w refuses a resource read (no r)"},
      {"dave", "query", "T.Class", 0, "the bare host entry grants reads to other users"},
      {"dave", "define", "T.Class", TOLV_EACCESS, "the bare host entry has no w"},
      {"carol", "define", "T.Other", 0, "DEFAULT grants a class without a stanza"},
      {"carol", "query", "T.Class", 0, "not named in the class's stanza: its bare host entry reads"},
      {"carol", "setclass", "T.Class", TOLV_EACCESS, "DEFAULT's rw does not apply to a class with a stanza"},
      {"", "classquery", "T.Class", 0, "unauthenticated: what OTHER gives"},
      {"", "query", "T.Class", TOLV_EACCESS, "unauthenticated: nothing more"},
      {"", "setclass", "T.Class", TOLV_EACCESS, "unauthenticated: no writes"},
      {"root", "set", "T.Class", 0, "root on the local socket keeps full access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.op + " " + c.cls + ": " + c.why);
    EXPECT_EQ(asUser(host, c.user, c.op, c.cls), c.want);
  }
  // The same from the command line: tolv --as and --unauth.
  EXPECT_EQ(host.tolv({"--as", "bob", "classattrs", "T.Class"}).exit_code, 0);
  auto refused = host.tolv({"--as", "alice", "classattrs", "T.Class"});
  EXPECT_NE(refused.exit_code, 0);
  // 262160 is 0x40010 in decimal (4 * 65536 + 16), the number the TCP test below also looks for.
  EXPECT_NE(refused.out.find("262160"), std::string::npos) << refused.out;
  EXPECT_EQ(host.tolv({"--unauth", "classattrs", "T.Class"}).exit_code, 0);
  EXPECT_NE(host.tolv({"--unauth", "setclassattrs", "T.Class", "Variety=3"}).exit_code, 0);
  // A denial is traced with the identity and the operation (the stop
  // flushes the trace).
  host.stop();
  std::ifstream in(host.root() + "/var/qv/log/tolvd.trace");
  std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This entry belongs to alice's "set" row. The trace calls the operation SetAttrs, not by the
  // short name runOp uses.
  EXPECT_NE(trace.find("access denied: alice@LOCALHOST may not SetAttrs class T.Class"), std::string::npos);
}

// Each permission letter of the stored ACLs, granted alone and refused when
// every other letter is there, through the class ACL (class operations) and
// the resource ACL (resource operations).
TEST(Access, StoredAclLettersGrantedAndRefused) {
  // An operation has to pass both the file and the stored ACLs. With the file open to every local
  // user, a refusal below can come only from a stored ACL.
  Tolvd host({kProfile, "127.0.0.1", {}},
             {"DEFAULT\n\tLOCALHOST\t* rw # the file lets every local user\n", {}});
  struct Case {
    char letter;
    const char* op;
    const char* why;
  } cases[] = {
      {'r', "query", "resource attribute read"},
      {'w', "set", "resource attribute write"},
      {'x', "action", "class action"},
      {'x', "resaction", "resource action, decided by the resource's ACL"},
      {'a', "setacl", "ACL write"},
      {'q', "qdef", "attribute definitions"},
      {'l', "enumerate", "enumeration"},
      {'e', "subscribe", "subscription"},
      {'d', "define", "define"},
      {'c', "setclass", "class attribute write"},
  };
  // Each letter here has at least one row above. A letter missing from this string would also be
  // missing from the "others" set, and the refusal check would prove less.
  const std::string all = "rwxaqledc";
  // Writes the same letters for eve into the class ACL and the ACL of resource "a", so a row need
  // not say which of them decides. ASSERT_EQ leaves only this lambda, not the test, and needs the
  // lambda to return void.
  auto setAcls = [&](const std::string& letters) {
    std::string text = "user unix eve@LOCALHOST " + (letters.empty() ? std::string("-") : letters) + "\n";
    for (const char* type : {"class", "resource"}) {
      std::vector<std::string> args = {"setacl", "T.Class", "--type", type};
      // A resource ACL needs a selection to say whose it is. It goes in before the ACL text, which
      // stays the last argument.
      if (std::string(type) == "resource") args.insert(args.end(), {"-s", "Name==\"a\""});
      args.push_back(text);
      auto r = host.tolv(args);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  };
  // The define row adds a resource "z", which the selection in setAcls does not reach. The rows
  // that read or write resources therefore stand before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + ": " + c.why);
    setAcls(std::string(1, c.letter));
    EXPECT_EQ(asUser(host, "eve", c.op, "T.Class"), 0) << "granted by its letter alone";
    std::string others = all;
    // For 'q' this turns "rwxaqledc" into "rwxaledc". A refusal then shows that no other letter
    // stands in for the missing one.
    others.erase(others.find(c.letter), 1);
    setAcls(others);
    EXPECT_EQ(asUser(host, "eve", c.op, "T.Class"), TOLV_EACCESS) << "refused without its letter";
  }
  // A user the ACLs do not name gets nothing from them; root is not bound.
  setAcls(all);
  // The file lets mallory through as a local user, so this refusal comes from the stored ACLs,
  // which name only eve.
  EXPECT_EQ(asUser(host, "mallory", "query", "T.Class"), TOLV_EACCESS);
  EXPECT_EQ(asUser(host, "root", "query", "T.Class"), 0);
}

// tolv over TCP from a simulated host: QV_ROOT is the client host's (its node
// key), QV_SOURCE_ADDR the address it connects from.
qvtest::RunResult remoteTolv(const Tolvd& server, const std::string& client_root, const std::string& from,
                             const std::vector<std::string>& args, const std::string& claim = "") {
  std::vector<std::string> argv = {qvtest::binPath("tolv"), "--json", "--host", server.hostPort()};
  // The options that pick the server come before the caller's arguments, which begin with the
  // subcommand or with --unauth.
  argv.insert(argv.end(), args.begin(), args.end());
  // These go to the child process only. The test's own environment stays as it is, so no ScopedEnv
  // is needed.
  qvtest::Env env = {{"QV_ROOT", client_root}, {"QV_SOURCE_ADDR", from}};
  if (!claim.empty()) env["QV_SEC_HOSTNAME"] = claim;
  return qvtest::run(argv, env);
}

TEST(Access, HostProofsFromTrustedAndUntrustedAddresses) {
  qvtest::TempRoot ms, stranger;
  Tolvd server({kProfile, "127.0.0.1", {}},
               {"DEFAULT\n\troot@127.0.0.3\t* rw # the management server\n", {{"127.0.0.3", ms.path()}}});
  struct Case {
    const qvtest::TempRoot* client;
    const char* from;
    const char* claim;
    bool extra_unauth;
    bool want_ok;
    const char* want_text;
    const char* why;
  } cases[] = {
      {&ms, "127.0.0.3", "", false, true, "", "the trusted host, known by its address"},
      {&ms, "127.0.0.3", "127.0.0.3", false, true, "", "the trusted host naming its own address"},
      {&stranger, "127.0.0.3", "", false, false, "does not verify", "another key from the trusted address"},
      {&ms, "127.0.0.5", "", false, false, "not trusted", "the trusted key from an untrusted address"},
      {&ms, "127.0.0.5", "127.0.0.3", false, false, "does not belong to address 127.0.0.5",
       "a forged host name"},
      {&stranger, "127.0.0.5", "", true, false, "0x40010", "unauthenticated: OTHER gives nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = {"list", "T.Class"};
    // Gives "--unauth list T.Class": the option has to stand before the subcommand.
    if (c.extra_unauth) args.insert(args.begin(), "--unauth");
    auto r = remoteTolv(server, c.client->path(), c.from, args, c.claim);
    // Compared as yes or no, since the exit code does not tell one refusal from another. The text
    // checked below does, so a row cannot pass by being refused for the wrong reason.
    EXPECT_EQ(r.exit_code == 0, c.want_ok) << r.out << r.err;
    if (!c.want_ok) {
      std::string all = r.out + r.err;
      // The error number may be printed in hex or in decimal, so for 0x40010 the decimal form
      // 262160 is accepted too.
      bool found = all.find(c.want_text) != std::string::npos ||
                   (std::string(c.want_text) == "0x40010" && all.find("262160") != std::string::npos);
      EXPECT_TRUE(found) << all;
    }
  }
}

// Claimed names are resolved only once their trusted key verified the
// proof, and at most four per session: a claim without a key, or any claim
// of a proof that does not verify, is never looked up. "127.1" and "127.5"
// are names the resolver turns into 127.0.0.1 and 127.0.0.5 without any
// name service.
TEST(Access, ClaimedNamesAreResolvedOnlyAfterTheirKeyVerified) {
  qvtest::TempRoot ms, stranger;
  // The same key is trusted under three names, so the key alone does not decide between the rows
  // for "127.1" and "127.5". "127.6" is left out on purpose: it is the claim without a key.
  Tolvd server({kProfile, "127.0.0.1", {}},
               {"DEFAULT\n\troot@127.0.0.1\t* rw\n",
                {{"127.0.0.1", ms.path()}, {"127.1", ms.path()}, {"127.5", ms.path()}}});
  // The last row shows the limit of four. The four claims of "127.1" use up the look-ups, so
  // "127.5" is never resolved and the session opens, although the third row is refused for
  // claiming that same name alone.
  struct Case {
    const qvtest::TempRoot* client;
    const char* claim;
    bool want_ok;
    const char* want_text;
    const char* why;
  } cases[] = {
      {.client = &ms,
       .claim = "127.1",
       .want_ok = true,
       .want_text = "",
       .why = "a verified name of the address"},
      {.client = &ms,
       .claim = "127.6",
       .want_ok = true,
       .want_text = "",
       .why = "a claim without a key is not looked up: it adds nothing"},
      {.client = &ms,
       .claim = "127.5",
       .want_ok = false,
       .want_text = "does not belong to address 127.0.0.1",
       .why = "a verified name of another address is a forged name"},
      {.client = &stranger,
       .claim = "127.5",
       .want_ok = false,
       .want_text = "does not verify",
       .why = "a proof that does not verify: no claim is looked up"},
      {.client = &ms,
       .claim = "127.1,127.1,127.1,127.1,127.5",
       .want_ok = true,
       .want_text = "",
       .why = "beyond four look-ups a verified name is no alias and is not looked up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Every row connects from 127.0.0.1. A claim that is looked up therefore fits only if it
    // resolves to that address, as "127.1" does and "127.5" does not.
    auto r = remoteTolv(server, c.client->path(), "127.0.0.1", {"list", "T.Class"}, c.claim);
    EXPECT_EQ(r.exit_code == 0, c.want_ok) << r.out << r.err;
    if (!c.want_ok) {
      EXPECT_NE((r.out + r.err).find(c.want_text), std::string::npos) << r.out << r.err;
    }
  }
}

// A proof recorded from one session is refused in the next: the challenge
// is fresh each time.
TEST(Access, ReplayedProofIsRefused) {
  Tolvd server({kProfile, "127.0.0.1", {}});
  // Opens a new connection, sends Hello and stores the server's challenge. With a proof it also
  // sends that and returns the server's answer; without one it stops after the challenge and
  // returns an empty message. Each call is a session of its own, which is what makes the second
  // challenge differ.
  auto session = [&](tolv::wire::Message* challenge, const tolv::wire::Message* proof) {
    std::string why;
    int fd = tolv::io::connectTcp("127.0.0.1", server.port(), tolv::io::deadlineIn(5000), &why);
    // EXPECT and not ASSERT, because the lambda returns a message and ASSERT would return nothing.
    EXPECT_GE(fd, 0) << why;
    tolv::io::Channel ch(fd);
    tolv::wire::Message hello;
    hello.kind = tolv::wire::Kind::Hello;
    hello.flags = LV_SESSION_OPTS_LOCAL_SCOPE;
    hello.op = tolv::wire::kProtocolVersion;
    EXPECT_TRUE(ch.send(hello, tolv::io::deadlineIn(5000)));
    EXPECT_EQ(ch.read(challenge, tolv::io::deadlineIn(5000), &why), tolv::io::ReadStatus::Ok) << why;
    EXPECT_EQ(challenge->kind, tolv::wire::Kind::Challenge);
    tolv::wire::Message answer;
    if (proof != nullptr) {
      EXPECT_TRUE(ch.send(*proof, tolv::io::deadlineIn(5000)));
      EXPECT_EQ(ch.read(&answer, tolv::io::deadlineIn(5000), &why), tolv::io::ReadStatus::Ok) << why;
    }
    return answer;
  };
  // A genuine proof of this host (the client library signs it) for the
  // first challenge, as a recorder on the path would have seen it.
  tolv::wire::Message first;
  session(&first, nullptr);
  tolv::wire::Message proof;
  {
    // Makes the signing call below use the node key under the server's own root. The proof is thus
    // genuine, and only its age can make it fail.
    ScopedEnv root("QV_ROOT", server.root());
    // The library's proof for the recorded challenge.
    proof.kind = tolv::wire::Kind::Proof;
    proof.names = {"root"};
    // The signed data binds the proof to the first challenge, its node id and name, and the user.
    // "root" has to match proof.names, or the proof would be refused for that mismatch and not for
    // being replayed.
    std::string data = tolv::wire::hostProofData(first.acl, first.node_id, first.name, "root", {});
    sec_buffer_desc in{static_cast<int32_t>(data.size()), data.data()};
    sec_buffer_desc sig{0, nullptr};
    ASSERT_EQ(sec_sign_with_node_key(&in, &sig), SEC_S_OK);
    // Copied by length, since a signature may contain zero bytes, and before the buffer is
    // released.
    proof.acl.assign(static_cast<const char*>(sig.value), static_cast<size_t>(sig.length));
    sec_release_buffer(&sig);
  }
  tolv::wire::Message second;
  tolv::wire::Message answer = session(&second, &proof);
  // Without this check the refusal below could have another cause: the recorded proof is stale
  // only if the second challenge really differs from the first.
  EXPECT_NE(second.acl, first.acl) << "a fresh challenge";
  EXPECT_EQ(answer.kind, tolv::wire::Kind::Refused);
  EXPECT_NE(answer.error.msg.find("does not verify with this node's key"), std::string::npos)
      << answer.error.msg;
}

TEST(Access, RefreshEnforcesTheFileAnew) {
  // The two versions of the file name one user each, alice and then bob, so each query shows which
  // version is in force.
  Tolvd host({kProfile, "127.0.0.1", {}}, {"T.Class\n\talice@LOCALHOST\t* r\n", {}});
  EXPECT_EQ(asUser(host, "alice", "query", "T.Class"), 0);
  host.tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", "T.Class\n\tbob@LOCALHOST\t* r\n");
  EXPECT_EQ(asUser(host, "alice", "query", "T.Class"), 0) << "the old rules until the refresh";
  {
    ScopedEnv root("QV_ROOT", host.root());
    lv_sess_hndl_t s = nullptr;
    ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
    // Rewriting the file changed nothing so far; this call is what makes the daemon read it again.
    EXPECT_EQ(lv_refresh(s), 0);
    lv_end_session(s);
  }
  // Checked both ways: alice losing her access and bob gaining his show that the new rules
  // replaced the old ones and were not added to them.
  EXPECT_EQ(asUser(host, "alice", "query", "T.Class"), TOLV_EACCESS);
  EXPECT_EQ(asUser(host, "bob", "query", "T.Class"), 0);
}

}  // namespace
