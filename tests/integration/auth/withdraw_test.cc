// Access that is withdrawn is gone from the next session or request, though
// tolvd keeps what it looked up before: a trusted host's key removed or
// replaced in the trusted-host list, this node's key replaced, a stored ACL
// changed under an open session, and the ACL file changed and refreshed
// under an open session.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"
#include "sec.h"

namespace {

using qvtest::ScopedEnv;
using qvtest::TempRoot;
using qvtest::Tolvd;

const char* kProfile = R"({
  "node_id": "0x00000000000000b7",
  "classes": {
    "T.Class": {
      "persistent": {"Name": "QV_CHAR_PTR"},
      "resources": [{"Name": "a"}, {"Name": "b"}]
    }
  }
})";

// tolv over TCP as a host whose node key is under client_root, from the
// address from.
qvtest::RunResult remoteList(const Tolvd& server, const std::string& client_root, const std::string& from) {
  return qvtest::run({qvtest::binPath("tolv"), "--json", "--host", server.hostPort(), "list", "T.Class"},
                     {{"QV_ROOT", client_root}, {"QV_SOURCE_ADDR", from}});
}

// Expects a remote list to succeed, or to fail with text in its output.
void expectList(const qvtest::RunResult& r, bool ok, const std::string& text = "") {
  EXPECT_EQ(r.exit_code == 0, ok) << r.out << r.err;
  if (!ok) {
    EXPECT_NE((r.out + r.err).find(text), std::string::npos) << r.out << r.err;
  }
}

TEST(Withdraw, TrustedKeyRemovedOrReplacedRefusesTheNextSession) {
  TempRoot ms, other;
  Tolvd server({kProfile, "127.0.0.1", {}},
               {"DEFAULT\n\troot@127.0.0.3\t* rw # the management server\n", {{"127.0.0.3", ms.path()}}});
  // Twice: the second session finds what the first looked up.
  expectList(remoteList(server, ms.path(), "127.0.0.3"), true);
  expectList(remoteList(server, ms.path(), "127.0.0.3"), true);
  {
    ScopedEnv root("QV_ROOT", server.root());
    ASSERT_EQ(sec_delete_host_token("127.0.0.3"), SEC_S_OK);
  }
  expectList(remoteList(server, ms.path(), "127.0.0.3"), false, "not trusted");
  // Trusted again, with another host's key under the same name.
  qvtest::trustHost(server.root(), "127.0.0.3", other.path());
  expectList(remoteList(server, other.path(), "127.0.0.3"), true);
  expectList(remoteList(server, ms.path(), "127.0.0.3"), false, "does not verify");
  expectList(remoteList(server, other.path(), "127.0.0.3"), true);
}

// A client over TCP as this node (its key) is LOCALHOST. Once the node's
// key is replaced, the old key proves nothing, and the new one does.
TEST(Withdraw, ReplacedNodeKeyIsTheOneChecked) {
  Tolvd server({kProfile, "127.0.0.1", {}}, {"DEFAULT\n\troot@LOCALHOST\t* rw\n", {}});
  expectList(remoteList(server, server.root(), "127.0.0.1"), true);
  // A copy of the old key, as a host that kept it would hold it.
  TempRoot old;
  const std::string key = "/var/qv/IW/sec/node.key";
  std::filesystem::create_directories(old.file("/var/qv/IW/sec"));
  std::filesystem::copy_file(server.root() + key, old.file(key));
  expectList(remoteList(server, old.path(), "127.0.0.1"), true);
  {
    // The node gets a new key pair.
    ScopedEnv root("QV_ROOT", server.root());
    std::filesystem::remove(server.root() + key);
    sec_buffer_desc pub{0, nullptr};
    ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub), SEC_S_OK);
    sec_release_buffer(&pub);
  }
  expectList(remoteList(server, old.path(), "127.0.0.1"), false, "does not verify with this node's key");
  expectList(remoteList(server, server.root(), "127.0.0.1"), true);
}

// Errnum of the first record of a query of T.Class (select: "" for all), or
// the call's code.
int query(lv_sess_hndl_t s, const char* select) {
  const char* names[] = {"Name"};
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_query_p_select_bp(s, &r, &n, "T.Class", *select != '\0' ? select : nullptr, names, 1);
  int e = rc != 0 ? rc : (n > 0 && r != nullptr ? static_cast<int>(r[0].lv_error.lv_errnum) : 0);
  lv_free_response(r);
  return e;
}

// The stored ACL of resource a (type resource) names only who.
void setResourceAcl(const Tolvd& host, const std::string& who) {
  auto r = host.tolv({"setacl", "T.Class", "--type", "resource", "-s", "Name==\"a\"",
                      "user unix " + who + "@LOCALHOST rwxaqledc\n"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// lv_refresh as root (QV_ROOT is the host's).
void refresh() {
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  EXPECT_EQ(lv_refresh(s), 0);
  lv_end_session(s);
}

TEST(Withdraw, ChangedAclsApplyToTheOpenSession) {
  Tolvd host({kProfile, "127.0.0.1", {}}, {"T.Class\n\talice@LOCALHOST\t* r\n", {}});
  ScopedEnv root("QV_ROOT", host.root());
  ScopedEnv as("QV_SEC_USER", "alice");
  lv_sess_hndl_t s = nullptr;
  ASSERT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  struct Step {
    const char* what;
    std::function<void()> change;  // made by root, beside alice's session
    std::vector<std::pair<const char*, int>> queries;
  } steps[] = {
      {"nothing stored yet", [] {}, {{"", 0}, {"Name==\"a\"", 0}}},
      {"a's ACL names alice", [&] { setResourceAcl(host, "alice"); }, {{"", 0}, {"Name==\"a\"", 0}}},
      // Resource b keeps the class's initial ACL (none): only a refuses.
      {"a's ACL names bob only",
       [&] { setResourceAcl(host, "bob"); },
       {{"", TOLV_EACCESS}, {"Name==\"a\"", TOLV_EACCESS}, {"Name==\"b\"", 0}}},
      {"a's ACL names alice again", [&] { setResourceAcl(host, "alice"); }, {{"", 0}}},
      {"the file names bob only, not yet refreshed",
       [&] { host.tempRoot().writeFile("/var/qv/cfg/qvtolv.acls", "T.Class\n\tbob@LOCALHOST\t* r\n"); },
       {{"", 0}}},
      {"the file refreshed", [] { refresh(); }, {{"", TOLV_EACCESS}, {"Name==\"b\"", TOLV_EACCESS}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    {
      ScopedEnv me("QV_SEC_USER", "");
      step.change();
    }
    for (const auto& [select, want] : step.queries) {
      SCOPED_TRACE(std::string("select ") + select);
      // Twice: an answer of the first request is not kept for the second.
      EXPECT_EQ(query(s, select), want);
      EXPECT_EQ(query(s, select), want);
    }
  }
  lv_end_session(s);
}

}  // namespace
