// What the security library keeps per process (trusted-host look-ups, the
// node's public key, parsed public keys) follows every change: an entry
// removed or replaced by another process, a node key replaced on disk, and a
// signature checked against another key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "sec.h"

namespace fs = std::filesystem;

namespace {

class SecKept : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-sec-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    ::setenv("QV_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QV_ROOT");
    fs::remove_all(root);
  }
  std::string root;
};

// Runs fn in a child process (another process than the one that keeps
// answers) and expects it to succeed.
void inOtherProcess(const std::function<bool()>& fn) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(fn() ? 0 : 1);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

bool store(const char* name, const std::string& v) {
  sec_buffer_desc k{static_cast<int32_t>(v.size()), const_cast<char*>(v.data())};
  return sec_store_host_token(name, &k) == SEC_S_OK;
}

// The token of name ("" with the code when there is none).
std::string tokenOf(const char* name, int* rc) {
  sec_buffer_desc got{0, nullptr};
  *rc = sec_get_host_token(name, &got);
  std::string v = got.value != nullptr ? std::string(static_cast<char*>(got.value), got.length) : "";
  sec_release_buffer(&got);
  return v;
}

std::string publicKey() {
  sec_buffer_desc pub{0, nullptr};
  EXPECT_EQ(sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub), SEC_S_OK);
  std::string v(static_cast<char*>(pub.value), pub.length);
  sec_release_buffer(&pub);
  return v;
}

TEST_F(SecKept, HostLookUpsFollowChangesOfOtherProcesses) {
  ASSERT_TRUE(store("ms1", "key-one"));
  ASSERT_TRUE(store("ms2", "key-two"));
  int rc = 0;
  // Each step: what another process does, then what this one must see at
  // once, although it looked the names up (and kept them) before.
  struct Step {
    const char* what;
    std::function<bool()> change;
    const char* name;
    int want_rc;
    const char* want;
  } steps[] = {
      {"an entry removed", [] { return sec_delete_host_token("ms1") == SEC_S_OK; }, "ms1", SEC_E_NOTFOUND,
       ""},
      {"an entry added where there was none", [] { return store("ms1", "key-new"); }, "ms1", SEC_S_OK,
       "key-new"},
      // Same length as before: the change must be told apart without it.
      {"an entry replaced", [] { return store("ms1", "key-NEW"); }, "ms1", SEC_S_OK, "key-NEW"},
      {"another entry removed", [] { return sec_delete_host_token("ms2") == SEC_S_OK; }, "ms2",
       SEC_E_NOTFOUND, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Looked up twice before the change: the second answer is a kept one.
    tokenOf("ms1", &rc);
    tokenOf("ms2", &rc);
    tokenOf("ms1", &rc);
    tokenOf("ms2", &rc);
    inOtherProcess(s.change);
    EXPECT_EQ(tokenOf(s.name, &rc), s.want);
    EXPECT_EQ(rc, s.want_rc);
  }
  // Changes made in this process are seen as well.
  ASSERT_TRUE(store("ms2", "key-here"));
  EXPECT_EQ(tokenOf("ms2", &rc), "key-here");
  EXPECT_EQ(sec_delete_host_token("ms2"), SEC_S_OK);
  EXPECT_EQ(tokenOf("ms2", &rc), "");
  EXPECT_EQ(rc, SEC_E_NOTFOUND);
}

TEST_F(SecKept, ReplacedNodeKeyIsGivenOutAndChecked) {
  std::string data = "challenge bytes";
  sec_buffer_desc in{static_cast<int32_t>(data.size()), data.data()};
  const std::string old_pub = publicKey();
  EXPECT_EQ(publicKey(), old_pub);
  sec_buffer_desc old_sig{0, nullptr};
  ASSERT_EQ(sec_sign_with_node_key(&in, &old_sig), SEC_S_OK);
  // Another process makes a new key pair (the old one is removed first).
  inOtherProcess([&] {
    fs::remove(root + "/var/qv/IW/sec/node.key");
    return !publicKey().empty();
  });
  const std::string new_pub = publicKey();
  EXPECT_NE(new_pub, old_pub) << "the replaced key is not given out again";
  sec_buffer_desc new_sig{0, nullptr};
  ASSERT_EQ(sec_sign_with_node_key(&in, &new_sig), SEC_S_OK);
  // Each signature verifies with its own key only (the parsed keys kept
  // for the checks belong to their bytes).
  struct Case {
    const std::string* key;
    sec_buffer_desc* sig;
    int want;
  } cases[] = {{&old_pub, &old_sig, SEC_S_OK},
               {&new_pub, &new_sig, SEC_S_OK},
               {&new_pub, &old_sig, SEC_E_DIGEST},
               {&old_pub, &new_sig, SEC_E_DIGEST}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key == &old_pub ? "old key" : "new key") + ", " +
                   (c.sig == &old_sig ? "old signature" : "new signature"));
      sec_buffer_desc k{static_cast<int32_t>(c.key->size()), const_cast<char*>(c.key->data())};
      EXPECT_EQ(sec_verify_signature(&k, &in, c.sig), c.want);
    }
  }
  sec_release_buffer(&old_sig);
  sec_release_buffer(&new_sig);
}

}  // namespace
