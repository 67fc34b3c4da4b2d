// Tolv ACL update against a real tolvd whose profile serves
// "ZARN.LPCommands" with class, initial and shared ACLs and three resources.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UpdateLocalTOLVACLs.h"
#include "tolv_acl_reader.h"
#include "tolvd_process.h"

namespace {

const std::string kOld = "user\tunix\troot@admin.example\trwxa\n";
const std::string kNew =
    "user\tunix\troot@mgmt1.example\trwxa\nhost\tunix\tmgmt1.example\tr\n"
    "user\tunix\troot@10.1.1.1\trwxa\nhost\tunix\t10.1.1.1\tr\n"
    "user\tunix\troot@0x00000000000000b2\trwxa\nhost\tunix\t0x00000000000000b2\tr\n";

// The profile: the class ACL holds one old entry, the shared ACL has no
// data, cmd1 has its own ACL, cmd2 took the initial ACL, cmd3 points at the
// shared ACL. initialFlags 1 makes the initial ACL point at the shared one.
std::string profile(unsigned initialFlags) {
  std::string old = hexOf(aclBytes(kOld).data(), aclBytes(kOld).size());
  std::string acl = "{\"data\": \"" + old + "\", \"flags\": 0}";
  std::string initial = "{\"data\": \"" + old + "\", \"flags\": " + std::to_string(initialFlags) + "}";
  return "{\"node_id\": \"0x00000000000000a1\", \"classes\": {\"ZARN.LPCommands\": {"
         "\"persistent\": {\"Name\": \"QV_CHAR_PTR\"},"
         "\"acls\": {\"class\": " +
         acl + ", \"resource_initial\": " + initial +
         ", \"resource_shared\": \"\"},"
         "\"resources\": [{\"Name\": \"cmd1\", \"acl\": " +
         acl +
         "}, {\"Name\": \"cmd2\"},"
         "{\"Name\": \"cmd3\", \"acl\": {\"data\": \"\", \"flags\": 1}}]}}}";
}

struct Hosts {
  explicit Hosts(std::vector<const char*> n) {
    a = static_cast<qv_array_t*>(malloc(QV_ARRAY_SIZE(n.size() + 1)));
    a->element_count = static_cast<qv_uint32_t>(n.size());
    for (size_t i = 0; i < n.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(n[i]);
  }
  ~Hosts() { free(a); }
  qv_array_t* a;
};

TEST(TolvAclUpdate, GrantThenRemove) {
  TolvdProcess tolvd;
  ASSERT_TRUE(tolvd.start(profile(0))) << "tolvd did not start";
  ClassAcls before = readClassAcls("ZARN.LPCommands");
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(before.resources.size(), 3u);
  EXPECT_EQ(before.klass.text, kOld);
  EXPECT_EQ(before.shared.text, "<none>");

  Hosts hosts({"mgmt1.example", "10.1.1.1"});
  qv_value_t node;
  node.val_uint64 = 0xb2;
  ASSERT_EQ(updateLocalTOLVACLs(hosts.a, false, &node), 0);
  ClassAcls granted = readClassAcls("ZARN.LPCommands");
  ASSERT_TRUE(granted.ok);
  EXPECT_EQ(granted.klass.text, kOld + kNew);
  EXPECT_EQ(granted.initial.text, kOld + kNew);
  EXPECT_EQ(granted.shared.text, kNew);  // an ACL without data gets the new entries
  ASSERT_EQ(granted.resources.size(), 3u);
  EXPECT_EQ(granted.resources[0].text, kOld + kNew);
  EXPECT_EQ(granted.resources[1].text, kOld + kNew);
  EXPECT_EQ(granted.resources[2].text, "<none>");  // points at the shared ACL: left alone
  EXPECT_EQ(granted.resources[2].flags, 1u);

  // Granting again changes nothing (entries are unique), and nothing is
  // written: tolvd's store of ACLs stays the file it was.
  const std::string store = tolvd.root() + "/var/qv/cfg/tolvd-acls.json";
  auto stamp = [&store] {
    struct stat st {};
    ::stat(store.c_str(), &st);
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  };
  const std::string written = stamp();
  ASSERT_EQ(updateLocalTOLVACLs(hosts.a, false, &node), 0);
  EXPECT_EQ(readClassAcls("ZARN.LPCommands").klass.text, kOld + kNew);
  EXPECT_EQ(stamp(), written);

  ASSERT_EQ(updateLocalTOLVACLs(hosts.a, true, &node), 0);
  ClassAcls removed = readClassAcls("ZARN.LPCommands");
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.klass.text, kOld);
  EXPECT_EQ(removed.initial.text, kOld);
  EXPECT_EQ(removed.shared.text, "");  // written back empty
  EXPECT_EQ(removed.resources[0].text, kOld);
  EXPECT_EQ(removed.resources[2].text, "<none>");
  // Removing what is not there still succeeds, and writes nothing either.
  const std::string emptied = stamp();
  EXPECT_NE(emptied, written);
  EXPECT_EQ(updateLocalTOLVACLs(hosts.a, true, &node), 0);
  EXPECT_EQ(stamp(), emptied);
}

TEST(TolvAclUpdate, InitialAclPointingAtSharedIsLeftAloneAndConsoleGetsRx) {
  TolvdProcess tolvd;
  std::filesystem::create_directories(tolvd.root() + "/opt/oxel/bin");
  std::ofstream(tolvd.root() + "/opt/oxel/bin/lsoxel") << "";
  ASSERT_TRUE(tolvd.start(profile(1)));
  Hosts hosts({"hmc.example"});
  ASSERT_EQ(updateLocalTOLVACLs(hosts.a, false, nullptr), 0);
  ClassAcls acls = readClassAcls("ZARN.LPCommands");
  ASSERT_TRUE(acls.ok);
  const std::string rx = "user\tunix\troot@hmc.example\trx\nhost\tunix\thmc.example\tr\n";
  EXPECT_EQ(acls.klass.text, kOld + rx);
  EXPECT_EQ(acls.initial.text, kOld);  // directs the use of the shared ACL
  EXPECT_EQ(acls.initial.flags, 1u);
  EXPECT_EQ(acls.shared.text, rx);
}

// Another thread's unauthenticated start to a server sets QV_SEC_MECH=none
// for the whole process meanwhile: the update still acts as root.
TEST(TolvAclUpdate, ProcessWideUnauthenticatedSettingDoesNotReachTheUpdate) {
  TolvdProcess tolvd;
  ASSERT_TRUE(tolvd.start(profile(0)));
  Hosts hosts({"mgmt1.example"});
  setenv("QV_SEC_MECH", "none", 1);
  const int rc = updateLocalTOLVACLs(hosts.a, false, nullptr);
  unsetenv("QV_SEC_MECH");
  EXPECT_EQ(rc, 0);
  ClassAcls acls = readClassAcls("ZARN.LPCommands");
  ASSERT_TRUE(acls.ok);
  EXPECT_NE(acls.klass.text.find("root@mgmt1.example"), std::string::npos) << acls.klass.text;
}

TEST(TolvAclUpdate, NoDaemonFails) {
  TolvdProcess none;  // a QV_ROOT without a running tolvd
  Hosts hosts({"mgmt1.example"});
  EXPECT_EQ(updateLocalTOLVACLs(hosts.a, false, nullptr), 1);
}

}  // namespace
