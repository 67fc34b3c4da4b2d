// A keytab pushed by mgmt-sim reaches the node's keytab through the daemon:
// every entry merged, entries already there kept, no duplicate on a second
// push, and no key byte in any trace, log or audit record of the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "krb5_test_util.h"
#include "node_store.h"
#include "qv_node_stack.h"
#include "qv_test_support.h"
#include "sec.h"

using namespace krb5test;

namespace {

// Windows of secret bytes: 12-byte pieces of s holding at least four bytes
// that are not printable (key material, not principal names).
std::vector<std::string> secretWindows(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 12 <= s.size(); i += 6) {
    std::string w = s.substr(i, 12);
    if (std::count_if(w.begin(), w.end(), [](char c) { return c < 0x20 || c > 0x7e; }) >= 4) out.push_back(w);
  }
  return out;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class KeytabPush : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::NodeOptions o;
    o.acl_file = "";  // every local client may do everything
    o.start_daemon = false;
    stack_ = std::make_unique<qvtest::NodeStack>(o);
    root_ = stack_->root();
    // the node's key and tolvd are this process's as well
    rootEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_);
    portEnv_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(stack_->node().port()));
    keytab_ = root_ + "/etc/krb/krb5.keytab";
    std::filesystem::create_directories(root_ + "/etc/opt/vesk");
    std::filesystem::create_directories(root_ + "/etc/krb");
    writeFile(root_ + "/etc/krb5.conf", "");
    // The daemon inherits these: its default keytab is inside the root.
    setenv("KRB5_CONFIG", (root_ + "/etc/krb5.conf").c_str(), 1);
    setenv("KRB5_KTNAME", ("FILE:" + keytab_).c_str(), 1);
    writeFile(root_ + "/etc/opt/vesk/veskkrb5.conf",
              "[libs]\n" + findLibrary("/usr/lib/*/libkrb5.so.3") + "\n" +
                  findLibrary("/usr/lib/*/libkadm5clnt_mit.so.*") + "\n");
    std::string why;
    stack_->startDaemon();

    // The server knows the node's public key from its node management
    // request; here its store is written directly.
    sim_ = simRoot_.path();
    mgmtsim::NodeRecord rec;
    rec.node_id = 0xa1;
    rec.hostname = "node1";
    rec.connectivity_names = {"127.0.0.1"};
    rec.public_key = nodePublicKey();
    ASSERT_FALSE(rec.public_key.empty());
    mgmtsim::NodeStore store(mgmtsim::nodeStorePath(sim_));
    ASSERT_TRUE(store.put(rec, &why)) << why;
  }
  void TearDown() override {
    stack_.reset();
    portEnv_.reset();
    rootEnv_.reset();
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5_KTNAME");
  }
  qvtest::RunResult push(const std::string& file) {
    return qvtest::run(
        {qvtest::binPath("mgmt-sim"), "push-keytab", "node1", file, "--root", sim_, "--to", "127.0.0.1"}, {});
  }

  std::unique_ptr<qvtest::NodeStack> stack_;
  std::unique_ptr<qvtest::ScopedEnv> rootEnv_, portEnv_;
  qvtest::TempRoot simRoot_;
  std::string root_, keytab_, sim_;
};

TEST_F(KeytabPush, EveryEntryIsMergedOnceAndNoKeyByteIsWrittenElsewhere) {
  ASSERT_EQ(makeKeytab(keytab_, {{"host/old@EXAMPLE.COM", 4, "aes128-cts-hmac-sha1-96", "old"}}), "");
  const std::string sent = sim_ + "/node1.keytab";
  ASSERT_EQ(makeKeytab(sent, {{"host/node1@EXAMPLE.COM", 1, "aes128-cts-hmac-sha1-96", "one"},
                              {"host/node1@EXAMPLE.COM", 2, "aes256-cts-hmac-sha1-96", "two"},
                              {"nfs/node1@EXAMPLE.COM", 7, "aes256-cts-hmac-sha1-96", "three"},
                              {"nfs/node1@EXAMPLE.COM", 7, "aes128-cts-hmac-sha1-96", "three"}}),
            "");
  std::vector<std::string> want = listKeytab(sent);
  want.push_back("4 host/old@EXAMPLE.COM (aes128-cts-hmac-sha1-96)");
  std::sort(want.begin(), want.end());

  auto first = push(sent);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err
                                << readFile(root_ + "/var/log/vesk/process_krb5_key.log");
  EXPECT_EQ(listKeytab(keytab_), want);
  auto second = push(sent);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(listKeytab(keytab_), want) << "the second push adds no duplicate";

  // No piece of the keytab or of the node's private key outside the stores
  // that hold them on purpose.
  const std::string plain = readFile(sent);
  sec_buffer_desc tok{0, nullptr};
  ASSERT_EQ(sec_get_localhost_token(SEC_TOKEN_PRIVATE, &tok), 0);
  const std::string priv(static_cast<const char*>(tok.value) + SEC_TOKEN_HEADER_LEN,
                         static_cast<size_t>(tok.length - SEC_TOKEN_HEADER_LEN));
  sec_release_buffer(&tok);
  std::vector<std::string> secrets = secretWindows(plain);
  for (const std::string& w : secretWindows(priv)) secrets.push_back(w);
  ASSERT_GT(secrets.size(), 20u);
  const std::string outputs = first.out + first.err + second.out + second.err;
  size_t checked = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root_)) {
    if (!f.is_regular_file()) continue;
    const std::string p = f.path().string();
    if (p == keytab_ || p.find("/var/qv/IW/sec/node.key") != std::string::npos) continue;
    const std::string text = readFile(p);
    ++checked;
    for (const std::string& w : secrets) {
      ASSERT_EQ(text.find(w), std::string::npos) << p;
      ASSERT_EQ(text.find(hex(w)), std::string::npos) << p;
      ASSERT_EQ(text.find(upper(hex(w))), std::string::npos) << p;
    }
  }
  EXPECT_GT(checked, 3u);
  for (const std::string& w : secrets) ASSERT_EQ(outputs.find(hex(w)), std::string::npos);
  EXPECT_FALSE(exists(root_ + "/var/qv/IW/sec/krb5/vesk/k5keytabs/keytab.tmp"));
}

TEST_F(KeytabPush, UnknownNodeAndUnreadableFileAreRefused) {
  auto r =
      qvtest::run({qvtest::binPath("mgmt-sim"), "push-keytab", "node9", "/nonexistent", "--root", sim_}, {});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("no accepted node is named node9"), std::string::npos) << r.err;
  r = qvtest::run({qvtest::binPath("mgmt-sim"), "push-keytab", "node1", sim_ + "/missing", "--root", sim_},
                  {});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

}  // namespace
