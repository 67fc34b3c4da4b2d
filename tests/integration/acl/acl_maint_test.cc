// ACL maintenance members of ManagementServerRccp: ACL file grants and
// removals compared byte for byte, names from outside, and the listener
// script, under a temporary QV_ROOT. The table tests run without a Tolv
// daemon (the closing refresh fails and is only traced); the last test
// starts its own tolvd.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ACLFile.h"
#include "ManagementServer.h"
#include "ms_access.h"
#include "qv_os_fault.h"
#include "strent.h"
#include "tolv_acl_reader.h"
#include "tolvd_process.h"

namespace {

// The text "<missing>" stands for a file that cannot be opened, so a comparison can tell an absent
// file from an empty one. The script cases below use it as the expected content when the script
// must not have run.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AclMaint : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/aclmaint.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The code under test resolves its paths under QV_ROOT, so the configuration directory for the
    // ACL file and the directory of the listener script must exist before a test writes into them.
    for (const char* d : {"/var/qv/cfg", "/var/qv/lck", "/var/qv/soc", "/opt/vesk/veskbin"}) {
      std::filesystem::create_directories(root + d);
    }
    setenv("QV_ROOT", root.c_str(), 1);
    acl = root + "/var/qv/cfg/qvtolv.acls";
    // These two stanzas are the ones a grant edits. OTHER in kBefore is left out of the list on
    // purpose, so the tables can show what happens to a stanza nobody named. TearDown frees the
    // whole list through its head.
    stanzas = createstrent("ZARN.ManagementServer");
    addstrtolst(stanzas, createstrent("DEFAULT"));
  }
  void TearDown() override {
    freestrlst(stanzas);
    unsetenv("QV_ROOT");
    std::filesystem::remove_all(root);
  }
  void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }
  // An empty lsoxel file is enough to make the host count as a console. The mark stays until the
  // directory is removed, so a loop over cases has to clear it itself.
  void console() {
    std::filesystem::create_directories(root + "/opt/oxel/bin");
    write(root + "/opt/oxel/bin/lsoxel", "");
  }
  std::string root, acl;
  strent* stanzas = nullptr;
};

// Builds one entry the way the editor writes it: tab, identity right-aligned to 30 columns, tab,
// level, comment. "LOCALHOST" has 9 characters and gets 21 spaces in front. An identity of 30 or
// more gets none. The level is two characters wide, so read-only is passed as "r " with its blank.
std::string line(const std::string& id, const char* level, const std::string& comment) {
  std::string pad = id.size() < 30 ? std::string(30 - id.size(), ' ') : "";
  return "\t" + pad + id + "\t* " + level + " # " + comment + "\n";
}
// The host name goes into the comment even on lines whose identity is a node ID, so the callers
// pass h here and not the identity.
std::string rootC(const std::string& h) {
  return "grant root on " + h + " r/w access. Required for VESK to function - do not disable";
}
std::string otherC(const std::string& h) {
  return "grant everyone else on " + h + " read-only access. Required for VESK to function - do not disable";
}
// Text form of the value 0xa1 that the tests put into node.val_uint64: 16 hex digits after the
// prefix. Change both together.
const std::string kNode = "0x00000000000000a1";

// Array of host names (the strings stay owned by the caller).
struct Hosts {
  // The elements point into the strings of names, so names must stay unchanged while the array is
  // in use. The block is sized for one element more than the count, which also covers the empty
  // host list.
  explicit Hosts(std::vector<std::string> n) : names(std::move(n)) {
    a = static_cast<qv_array_t*>(malloc(QV_ARRAY_SIZE(names.size() + 1)));
    a->element_count = static_cast<qv_uint32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) a->elements[i].ptr_char = names[i].data();
  }
  ~Hosts() { free(a); }
  std::vector<std::string> names;
  qv_array_t* a;
};

const std::string kBefore = "# acl\nZARN.ManagementServer\n" + line("LOCALHOST", "r ", "l") + "DEFAULT\n" +
                            line("LOCALHOST", "r ", "l") + "OTHER\n" + line("root@" + kNode, "rw", "o") +
                            line(kNode, "r ", "o") + line("root@h1", "rw", "o") + line("h1", "r ", "o");

TEST_F(AclMaint, GrantAndRemoveTable) {
  qv_value_t node;
  node.val_uint64 = 0xa1;
  auto normal = [](const std::string& h, bool withNode) {
    std::string s;
    if (withNode) s += line("root@" + kNode, "rw", rootC(h)) + line(kNode, "r ", otherC(h));
    return s + line("root@" + h, "rw", rootC(h)) + line(h, "r ", otherC(h));
  };
  auto readOnly = [](const std::string& h) {
    return line("root@" + kNode, "r ", otherC(h)) + line(kNode, "r ", otherC(h)) +
           line("root@" + h, "r ", otherC(h)) + line(h, "r ", otherC(h));
  };
  const std::string others = "OTHER\n" + line("root@" + kNode, "rw", "o") + line(kNode, "r ", "o") +
                             line("root@h1", "rw", "o") + line("h1", "r ", "o");
  const std::string local = line("LOCALHOST", "r ", "l");
  struct Case {
    const char* what;
    bool console;
    int op;
    bool withNode;
    std::string before, after;
  };
  const Case cases[] = {
      {"grant with node ID", false, 0, true, kBefore,
       "# acl\nZARN.ManagementServer\n" + normal("h1", true) + local + "DEFAULT\n" + normal("h1", true) +
           local + others},
      {"grant on a console host: DEFAULT read-only", true, 0, true, kBefore,
       "# acl\nZARN.ManagementServer\n" + normal("h1", true) + local + "DEFAULT\n" + readOnly("h1") + local +
           others},
      {"grant without node ID", false, 0, false, kBefore,
       "# acl\nZARN.ManagementServer\n" + normal("h1", false) + local + "DEFAULT\n" + normal("h1", false) +
           local + others},
      {"remove with node ID: four identities, only root at the node ID from OTHER", false, 1, true,
       "# acl\nZARN.ManagementServer\n" + normal("h1", true) + local + "DEFAULT\n" + normal("h1", true) +
           local + others,
       "# acl\nZARN.ManagementServer\n" + local + "DEFAULT\n" + local + "OTHER\n" + line(kNode, "r ", "o") +
           line("root@h1", "rw", "o") + line("h1", "r ", "o")},
      {"remove without node ID: root at the host from OTHER", false, 7, false, kBefore,
       "# acl\nZARN.ManagementServer\n" + local + "DEFAULT\n" + local + "OTHER\n" +
           line("root@" + kNode, "rw", "o") + line(kNode, "r ", "o") + line("h1", "r ", "o")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root + "/opt/oxel");
    if (c.console) console();
    write(acl, c.before);
    Hosts h({"h1"});
    EXPECT_EQ(ms_access::updateACLFileEntries(h.a, c.op, stanzas, c.withNode ? &node : nullptr), 0);
    EXPECT_EQ(readAll(acl), c.after);
  }
}

// A define's grant skips the folder sync (each start grants the rows'
// names again); a plain grant and every removal keep it.
TEST_F(AclMaint, OnlyGrantsMadeAgainAtStartSkipTheFolderSync) {
  qv_value_t node;
  node.val_uint64 = 0xa1;
  struct Case {
    int op;
    bool regranted;
    int folderSyncs;
  } cases[] = {
      {.op = 0, .regranted = true, .folderSyncs = 0},
      {.op = 0, .regranted = false, .folderSyncs = 1},
      {.op = 1, .regranted = true, .folderSyncs = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op * 10 + c.regranted);
    write(acl, c.op == 0 ? kBefore : "# acl\nZARN.ManagementServer\n" + line("h1", "r ", "x"));
    Hosts h({"h1"});
    qv_os::FaultEnv count;
    qv_os::ScopedEnv use(&count);
    EXPECT_EQ(ms_access::updateACLFileEntries(h.a, c.op, stanzas, &node, c.regranted), 0);
    EXPECT_EQ(count.calls(qv_os::Op::Rename, "qvtolv.acls"), 1);
    EXPECT_EQ(count.calls(qv_os::Op::SyncDir), c.folderSyncs);
  }
}

// The start-up re-grant leaves the file a define's grant leaves, and
// rewrites nothing when the file holds it all.
TEST_F(AclMaint, RegrantWritesOnlyWhatIsMissing) {
  qv_value_t node;
  node.val_uint64 = 0xa1;
  write(acl, kBefore);
  Hosts h({"h1"});
  ASSERT_EQ(ms_access::updateACLFileEntries(h.a, 0, stanzas, &node), 0);
  const std::string granted = readAll(acl);
  write(acl, kBefore);
  const std::vector<ms_access::RowAclGrants> rows = {{.names = {"h1"}, .nodeId = 0xa1}};
  bool changed = false;
  EXPECT_EQ(ms_access::regrantACLFileEntries(rows, stanzas, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(readAll(acl), granted);
  const unsigned long rewrites = ACLFile::rewriteCount();
  EXPECT_EQ(ms_access::regrantACLFileEntries(rows, stanzas, &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(ACLFile::rewriteCount(), rewrites);
  EXPECT_EQ(readAll(acl), granted);
  // names the file holds stay where they are, whatever the rows' order
  Hosts h2({"h2"});
  ASSERT_EQ(ms_access::updateACLFileEntries(h2.a, 0, stanzas, &node), 0);
  const std::string both = readAll(acl);
  const std::vector<ms_access::RowAclGrants> reversed = {{.names = {"h2"}, .nodeId = 0xa1},
                                                         {.names = {"h1"}, .nodeId = 0xa1}};
  EXPECT_EQ(ms_access::regrantACLFileEntries(reversed, stanzas, &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(readAll(acl), both);
  // a rewrite that fails changes nothing and says so
  write(acl, kBefore);
  {
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.failOn(qv_os::Op::Rename, EIO, "qvtolv.acls");
    EXPECT_NE(ms_access::regrantACLFileEntries(rows, stanzas, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(readAll(acl), kBefore);
  }
  // a name held without its node ID's entries is granted again
  ASSERT_EQ(ms_access::updateACLFileEntries(h.a, 0, stanzas, nullptr), 0);
  EXPECT_EQ(ms_access::regrantACLFileEntries(rows, stanzas, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(readAll(acl), granted);
  // a row without a node ID is granted without the node ID's entries
  write(acl, kBefore);
  Hosts h3({"h3"});
  ASSERT_EQ(ms_access::updateACLFileEntries(h3.a, 0, stanzas, nullptr), 0);
  const std::string plain = readAll(acl);
  write(acl, kBefore);
  EXPECT_EQ(ms_access::regrantACLFileEntries({{.names = {"h3"}, .nodeId = 0}}, stanzas, &changed), 0);
  EXPECT_EQ(readAll(acl), plain);
}

TEST_F(AclMaint, EmptyHostArrayEditsNothing) {
  write(acl, kBefore);
  Hosts none({});
  EXPECT_EQ(ms_access::updateACLFileEntries(none.a, 0, stanzas, nullptr), 0);
  EXPECT_EQ(readAll(acl), kBefore);
  EXPECT_FALSE(std::filesystem::exists(acl + ".orig"));  // no edit was made
}

// The longest name granted is the one whose "root@" identity still fits the
// 128 characters the file compares: it is written whole.
TEST_F(AclMaint, LongestHostNameIsGrantedWhole) {
  write(acl, "ZARN.ManagementServer\nDEFAULT\n");
  std::string h(123, 'n');
  EXPECT_EQ(ms_access::updateACLFileEntries(h.c_str(), 0, stanzas, nullptr), 0);
  std::string text = readAll(acl);
  EXPECT_NE(text.find(line("root@" + h, "rw", rootC(h))), std::string::npos);
  EXPECT_NE(text.find(line(h, "r ", otherC(h))), std::string::npos);
}

TEST_F(AclMaint, NamesFromOutsideAreRefused) {
  qv_value_t node;
  node.val_uint64 = 0xa1;
  char self[256] = {0};
  ASSERT_EQ(gethostname(self, sizeof self - 1), 0);
  const std::string longName(124, 'n'), longer(1100, 'n');
  const std::string bad[] = {
      "evil\n\troot@* * rw",
      "-rf",
      "a b",
      "tab\tname",
      "",
      "del\x7f",
      "admin@ms1",  // '@' would name a user: another identity
      "localhost",  // the node's own identities, in any case
      "LOCALHOST",
      "Localhost.LocalDomain",
      "loopback",
      "ANYONE",  // words with a meaning in the ACL file or the Tolv ACLs
      "anyone",
      "Default",
      "OTHER",
      "h\xe9",               // not UTF-8
      "0x00000000000000A1",  // the node ID text
      self,                  // this node's host name
      longName,              // "root@" + name passes the 128 compared characters
      longer,                // refused by the Tolv ACLs as well
  };
  for (const std::string& bs : bad) {
    const char* b = bs.c_str();
    SCOPED_TRACE(b);
    write(acl, kBefore);
    EXPECT_NE(ms_access::updateACLFileEntries(b, 0, stanzas, &node), 0);
    EXPECT_NE(ms_access::updateACLFileEntries(b, 1, stanzas, &node), 0);
    EXPECT_EQ(readAll(acl), kBefore);
  }
  // A refused name does not stop the good one next to it.
  write(acl, kBefore);
  Hosts mixed({"-rf", "h2"});
  EXPECT_NE(ms_access::updateACLFileEntries(mixed.a, 0, stanzas, nullptr), 0);
  std::string text = readAll(acl);
  EXPECT_NE(text.find(line("h2", "r ", otherC("h2"))), std::string::npos);
  EXPECT_EQ(text.find("-rf"), std::string::npos);
}

TEST_F(AclMaint, ListenerScript) {
  const std::string script = root + "/opt/vesk/veskbin/setacls";
  const std::string out = root + "/args.out";
  qv_value_t node;
  node.val_uint64 = 0xa1;
  namespace MS = ms_access;
  // Absent: nothing runs, answer 0.
  EXPECT_EQ(MS::_invokeMCP_Add_Remove_Listeners("h1", MS::MCP_ADD, &node), 0);
  write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$QV_ROOT/args.out\"\n");
  // Present but not executable: not run.
  chmod(script.c_str(), 0644);
  EXPECT_EQ(MS::_invokeMCP_Add_Remove_Listeners("h1", MS::MCP_ADD, &node), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  chmod(script.c_str(), 0755);
  struct Case {
    const char* what;
    std::vector<std::string> hosts;
    MS::MCP_OP op;
    bool withNode;
    int rc;
    std::string args;  // "<missing>": not run
  };
  const Case cases[] = {
      {"sorted, duplicates once",
       {"b.example", "a.example", "b.example"},
       MS::MCP_ADD,
       true,
       0,
       "[--version=1][--operation=add][--nodeid=0x00000000000000a1][a.example][b.example]"},
      {"delete without node ID", {"h1"}, MS::MCP_DELETE, false, 0, "[--version=1][--operation=delete][h1]"},
      {"a refused name is left out",
       {"-rf", "h1", "x;rm -rf /"},
       MS::MCP_ADD,
       false,
       1,
       "[--version=1][--operation=add][h1]"},
      {"only refused names: not run", {"-rf", "evil\n\troot@* * rw"}, MS::MCP_ADD, true, 1, "<missing>"},
      {"empty set: not run", {}, MS::MCP_ADD, true, 0, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(out);
    Hosts h(c.hosts);
    EXPECT_EQ(MS::_invokeMCP_Add_Remove_Listeners(h.a, c.op, c.withNode ? &node : nullptr), c.rc);
    EXPECT_EQ(readAll(out), c.args);
  }
}

}  // namespace

namespace {

// With a running tolvd: the refresh reaches it, the Tolv ACLs are granted,
// and names from outside change neither file, nor ACLs, nor run the script.
TEST(AclMaintWithTolvd, RefreshGrantAndRefusedNames) {
  namespace MS = ms_access;
  TolvdProcess tolvd;
  const std::string acl = tolvd.root() + "/var/qv/cfg/qvtolv.acls";
  const std::string before = "ZARN.ManagementServer\nDEFAULT\n";
  std::ofstream(acl) << before;
  const std::string old = aclBytes("user\tunix\troot@admin.example\trwxa\n");
  ASSERT_TRUE(
      tolvd.start("{\"classes\": {\"ZARN.LPCommands\": {\"persistent\": {\"Name\": \"QV_CHAR_PTR\"},"
                  "\"acls\": {\"class\": \"" +
                  hexOf(old.data(), old.size()) +
                  "\"},"
                  "\"resources\": [{\"Name\": \"cmd1\"}]}}}"));
  EXPECT_EQ(MS::refreshLocalTOLV(), 0);

  const std::string script = tolvd.root() + "/opt/vesk/veskbin/setacls";
  const std::string ran = tolvd.root() + "/ran";
  std::ofstream(script) << "#!/bin/sh\ntouch \"$QV_ROOT/ran\"\n";
  chmod(script.c_str(), 0755);
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  qv_value_t node;
  node.val_uint64 = 0xc3;
  const std::string aclsBefore = readClassAcls("ZARN.LPCommands").klass.text;
  // The file and the Tolv ACLs refuse the same names; the listener script
  // refuses the unsafe ones (it writes no identity).
  const std::string longer(1100, 'n');
  for (const char* bad :
       {"evil\n\troot@* * rw", "-rf", "a@b", "LocalHost", "0x00000000000000c3", longer.c_str()}) {
    SCOPED_TRACE(bad);
    bool unsafe = bad[0] == 'e' || bad[0] == '-';
    EXPECT_NE(MS::updateACLFileEntries(bad, 0, stanzas, &node), 0);
    EXPECT_NE(MS::updateTOLVACLs(bad, 0, &node), 0);
    if (unsafe) {
      EXPECT_NE(MS::_invokeMCP_Add_Remove_Listeners(bad, MS::MCP_ADD, &node), 0);
    }
    EXPECT_EQ(readAll(acl), before);
    EXPECT_EQ(readClassAcls("ZARN.LPCommands").klass.text, aclsBefore);
    EXPECT_FALSE(std::filesystem::exists(ran));
  }

  EXPECT_EQ(MS::updateTOLVACLs("mgmt.example", 0, &node), 0);
  EXPECT_EQ(readClassAcls("ZARN.LPCommands").klass.text,
            aclsBefore +
                "user\tunix\troot@mgmt.example\trwxa\nhost\tunix\tmgmt.example\tr\n"
                "user\tunix\troot@0x00000000000000c3\trwxa\nhost\tunix\t0x00000000000000c3\tr\n");
  EXPECT_EQ(MS::updateTOLVACLs("mgmt.example", 1, &node), 0);
  EXPECT_EQ(readClassAcls("ZARN.LPCommands").klass.text, aclsBefore);

  // tolvd is refreshed after an edit that changed the file, or while a
  // refresh is owed (the last one failed); not after an edit that did not
  struct Step {
    const char* host;
    int operation;
    bool tolvdUp;
    bool refreshed;
  };
  const Step steps[] = {
      {.host = "r1.example", .operation = 0, .tolvdUp = true, .refreshed = true},
      {.host = "r1.example", .operation = 0, .tolvdUp = true, .refreshed = false},
      {.host = "r1.example", .operation = 1, .tolvdUp = true, .refreshed = true},
      {.host = "r1.example", .operation = 1, .tolvdUp = true, .refreshed = false},
      {.host = "r2.example", .operation = 0, .tolvdUp = false, .refreshed = true},
      {.host = "r2.example", .operation = 0, .tolvdUp = false, .refreshed = true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.host) + " operation " + std::to_string(s.operation));
    if (!s.tolvdUp) tolvd.stop();
    const unsigned long before = MS::refreshCount();
    EXPECT_EQ(MS::updateACLFileEntries(s.host, s.operation, stanzas, &node), 0);
    EXPECT_EQ(MS::refreshCount() - before, s.refreshed ? 1u : 0u);
  }
  freestrlst(stanzas);

  EXPECT_EQ(MS::refreshLocalTOLV(), -1);  // nobody to refresh
}

}  // namespace
