// SystemInfo on this machine and on simulated ppc64 and Ovrix machines set up
// under a temporary QV_ROOT; device-tree reading codes; product levels from
// stand-in package queries; the console test and the simulation file parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SimulatedMachine.h"
#include "SystemInfo.h"

namespace fs = std::filesystem;

namespace {

class SysInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qv-sysinfo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    root = base + "/root";
    bin = base + "/bin";
    fs::create_directories(root);
    fs::create_directories(bin);
    const char* p = std::getenv("PATH");
    // Copied into a string before setenv changes PATH, as the pointer from getenv may not survive
    // that.
    oldPath = p ? p : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    ::setenv("QV_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("QV_ROOT");
    fs::remove_all(base);
  }
  // The path is joined as text: rel begins with a slash, and the / operator of fs::path would drop
  // root for such a path. Parent directories are made first because ofstream does not create them.
  void write(const std::string& rel, const std::string& content, bool exec = false) {
    fs::path p = root + rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (exec) ::chmod(p.c_str(), 0755);
  }
  // A stand-in for a command found on PATH.
  void tool(const std::string& name, const std::string& script) {
    // Goes into bin, not under root, so it is found ahead of a real command of the same name.
    // Calling it again replaces the earlier script.
    std::string p = bin + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    ::chmod(p.c_str(), 0755);
  }
  void simulate(const std::string& text) { write("/etc/qv/simulated-machine", text); }
  // The explicit lengths 14 and 13 keep the closing NUL that device-tree strings carry; without
  // them the string would end before it. The rtas property is left empty because its presence
  // alone counts as firmware support.
  void ppc64DeviceTree() {
    simulate("# a simulated ppc64 partition\nsysname=Linux\nmachine=ppc64\nrelease=5.14.0-sim\n");
    write("/proc/device-tree/system-id", std::string("IBM,02ABCDEFG\0", 14));
    write("/proc/device-tree/model", std::string("IBM,9117-MMA\0", 13));
    write("/proc/device-tree/zarn,partition-no", "5\n");
    write("/proc/device-tree/rtas/zarn,get-system-parameter", "");
  }

  std::string base, root, bin, oldPath;
};

// Asks the real host, so QV_ROOT set by the fixture is removed first.
TEST_F(SysInfo, ThisX86MachineIsRedHat) {
  ::unsetenv("QV_ROOT");
  struct utsname u;
  ::uname(&u);
  ASSERT_STRNE(u.machine, "ppc64") << "this test describes a non-ppc64 Linux host";
  SystemInfo si;
  EXPECT_EQ(si.machineType(), SystemInfo::REDHAT);
  std::string v = "x";
  EXPECT_EQ(si.getOSDistribution(v), 0);
  EXPECT_EQ(v, "RedHat");
  EXPECT_EQ(si.getOSKernel(v), 0);
  EXPECT_EQ(v, u.release);
  EXPECT_EQ(si.getOSType(v), 0);
  EXPECT_EQ(v, "Linux");
  for (auto get : {&SystemInfo::getMachineType, &SystemInfo::getMachineModel, &SystemInfo::getSerialNumber,
                   &SystemInfo::getMTMS}) {
    // Reset each round, so an empty result proves that the getter cleared the value and did not
    // just leave it.
    v = "x";
    EXPECT_EQ((si.*get)(v), 0);
    EXPECT_EQ(v, "");
  }
  unsigned long id = 99;
  EXPECT_EQ(si.getLPARId(id), 1) << "partition number not available";
  // Starts as the opposite of the expected answer, so the call has to write it.
  bool rtas = true;
  EXPECT_EQ(si.RTASSupportIsPresent(rtas), 0);
  EXPECT_FALSE(rtas);
}

// Values are cut from the two device-tree texts. From "IBM,02ABCDEFG" the machine type drops
// "IBM," and gives 02ABCDEFG, while the serial number drops "IBM,02" and gives ABCDEFG. The MTMS
// joins model and serial with a star: 9117-MMA*ABCDEFG.
TEST_F(SysInfo, SimulatedPpc64WithDeviceTree) {
  ppc64DeviceTree();
  SystemInfo si;
  ASSERT_EQ(si.machineType(), SystemInfo::PPCLINUX);
  struct Case {
    int (SystemInfo::*get)(std::string&) const;
    int rc;
    const char* value;
  } cases[] = {
      {&SystemInfo::getMachineType, 0, "02ABCDEFG"},    {&SystemInfo::getMachineModel, 0, "9117-MMA"},
      {&SystemInfo::getSerialNumber, 0, "ABCDEFG"},     {&SystemInfo::getMTMS, 0, "9117-MMA*ABCDEFG"},
      {&SystemInfo::getOSType, 1, "unchanged"},         {&SystemInfo::getOSVersion, 1, "unchanged"},
      {&SystemInfo::getOSDistribution, 1, "unchanged"}, {&SystemInfo::getOSKernel, 1, "unchanged"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The OS getters return 1 here and must leave this text as it is.
    std::string v = "unchanged";
    EXPECT_EQ((si.*cases[i].get)(v), cases[i].rc);
    EXPECT_EQ(v, cases[i].value);
  }
  unsigned long id = 0;
  EXPECT_EQ(si.getLPARId(id), 0);
  EXPECT_EQ(id, 5u);
  bool rtas = false;
  EXPECT_EQ(si.RTASSupportIsPresent(rtas), 0);
  EXPECT_TRUE(rtas);

  // Absent partition number: 0 and success; no firmware property: absent.
  fs::remove(root + "/proc/device-tree/zarn,partition-no");
  fs::remove_all(root + "/proc/device-tree/rtas");
  // Set to something other than 0, so the 0 below must come from the call.
  id = 7;
  EXPECT_EQ(si.getLPARId(id), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(si.RTASSupportIsPresent(rtas), 0);
  EXPECT_FALSE(rtas);
  // A text shorter than the part to skip is not available.
  write("/proc/device-tree/system-id", "IBM");
  std::string v = "kept";
  EXPECT_EQ(si.getMachineType(v), 1);
  EXPECT_EQ(v, "kept");
  // A file that is there but holds no number is a failure, unlike the absent file above.
  write("/proc/device-tree/zarn,partition-no", "five");
  EXPECT_EQ(si.getLPARId(id), 1);
}

TEST_F(SysInfo, SimulatedOvrix) {
  simulate("sysname=Ovrix\nversion=7\nrelease=2\nmachine=00F84C964C00\n");
  write("/usr/bin/lslpp",
        "#!/bin/sh\ncase \"$2\" in\n bos.rte) echo 'bos.rte:bos.rte:7.2.5.0: : :C:F:Base OS';;\n"
        " vesk.client) echo 'vesk.client:vesk.client:2.3.1.4: : :C:F:client';;\n *) exit 1;;\nesac\n",
        true);
  SystemInfo si;
  ASSERT_EQ(si.machineType(), SystemInfo::ZARN);
  std::string v;
  EXPECT_EQ(si.getOSVersion(v), 0);
  EXPECT_EQ(v, "7.2");
  EXPECT_EQ(si.getOSType(v), 0);
  EXPECT_EQ(v, "Ovrix");
  EXPECT_EQ(si.getOSDistribution(v), 0);
  EXPECT_EQ(v, "ZARN");
  EXPECT_EQ(si.getOSKernel(v), 0);
  EXPECT_EQ(v, "7.2.5.0");
  EXPECT_EQ(si.getVESK_ClientVersion(v), 0);
  EXPECT_EQ(v, "2.3.1.4");
  v = "kept";
  EXPECT_EQ(si.getVESK_CoreVersion(v), 1) << "a failing query's status";
  EXPECT_EQ(v, "kept");

  // Firmware support by the reading result of the "/rtas" node.
  struct Case {
    const char* what;
    std::function<void()> setup;
    int rc;
    bool present;
  } cases[] = {
      {"no device tree", [] {}, 0, false},
      {"rtas node without the property", [&] { fs::create_directories(root + "/proc/device-tree/rtas"); }, 0,
       false},
      {"property present", [&] { write("/proc/device-tree/rtas/zarn,get-system-parameter", "1"); }, 0, true},
      {"property too large: unexpected result",
       [&] { write("/proc/device-tree/rtas/zarn,get-system-parameter", std::string(5000, 'x')); }, 1, false},
  };
  // The setups build on each other in the same tree, so the order of the cases matters: the last
  // one overwrites the property written by the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    bool present = !c.present;
    EXPECT_EQ(si.RTASSupportIsPresent(present), c.rc);
    // With a failing code the output is not checked.
    if (c.rc == 0) {
      EXPECT_EQ(present, c.present);
    }
  }
}

TEST_F(SysInfo, LinuxProductLevels) {
  struct Case {
    const char* what;
    // $2 is the package name that the query passes to rpm.
    const char* rpm;  // body of the stand-in rpm
    int rc;
    const char* level;
  } cases[] = {
      {"installed", "echo \"$2-2.3.1.4-7\"", 0, "2.3.1.4-7"},
      {"two versions installed: the first line", "echo \"$2-1.0-1\"; echo \"$2-2.0-1\"", 0, "1.0-1"},
      {"not installed", "echo \"package $2 is not installed\"; exit 1", 1, "kept"},
      {"a line without '-'", "echo nothing", 0, "kept"},
      {"no output", "exit 0", 0, "kept"},
      {"the environment assignment reaches rpm", "echo \"$2-$LC_ALL\"", 0, "C"},
  };
  // One object serves all the cases, so each call has to run rpm again to see the script just
  // replaced.
  SystemInfo si;
  ASSERT_EQ(si.machineType(), SystemInfo::REDHAT);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tool("rpm", c.rpm);
    std::string v = "kept";
    EXPECT_EQ(si.getVESK_ClientVersion(v), c.rc);
    EXPECT_EQ(v, c.level);
  }
  // Answers only for vesk.core, which shows that the core query names its own package.
  tool("rpm", "test \"$2\" = vesk.core && echo vesk.core-9.9-1");
  std::string core;
  EXPECT_EQ(si.getVESK_CoreVersion(core), 0);
  EXPECT_EQ(core, "9.9-1");
}

TEST_F(SysInfo, RedHatReleaseFields) {
  write("/etc/redhat-release", "Red Hat Linux Advanced Server 2.1AS (Pensacola)\n");
  SystemInfo si;
  std::string v;
  EXPECT_EQ(si.getOSVersion(v), 0);
  // The fifth and sixth words of the release line.
  EXPECT_EQ(v, "Server 2.1AS");
  fs::remove(root + "/etc/redhat-release");
  EXPECT_EQ(si.getOSVersion(v), 0);
  EXPECT_EQ(v, "") << "no release file: empty value";
}

TEST_F(SysInfo, ConsoleTestAndPartitionType) {
  EXPECT_FALSE(runningOnAnPELK());
  write("/opt/oxel/bin/lsoxel", "");
  EXPECT_TRUE(runningOnAnPELK());
  ::chmod((root + "/opt/oxel/bin/lsoxel").c_str(), 0);
  // Root can read a file whatever its mode, so the check means nothing there.
  if (::geteuid() != 0) {
    EXPECT_FALSE(runningOnAnPELK()) << "must be readable";
  }

  EXPECT_EQ(getLPARType(), -1);
  _LPAR_TYPE = 1;
  EXPECT_EQ(getLPARType(), 1);
  // Back to the value seen at the start, since this global outlives the test.
  _LPAR_TYPE = -1;
}

TEST_F(SysInfo, DevicePropertyReadingCodes) {
  write("/proc/device-tree/model", std::string("IBM,X\0garbage", 13));
  // Content of 4097 bytes is refused as a whole, not cut short.
  write("/proc/device-tree/big", std::string(4097, 'b'));
  write("/proc/device-tree/rtas/p", "v");
  // A plain file, named below where a node directory is expected.
  write("/proc/device-tree/afile", "v");
  struct Case {
    // Either relative to the device tree or with the full /proc/device-tree prefix; both forms
    // reach the same node.
    const char* node;
    const char* prop;
    int rc;
    const char* value;
  } cases[] = {
      {"/", "model", DIAG_PROP_OK, "IBM,X"},  // cut at the terminating NUL
      {"/proc/device-tree/", "model", DIAG_PROP_OK, "IBM,X"},
      {"/rtas", "p", DIAG_PROP_OK, "v"},
      {"/proc/device-tree/rtas/", "p", DIAG_PROP_OK, "v"},
      {"/nonode", "p", DIAG_PROP_NO_NODE, ""},
      {"/afile", "p", DIAG_PROP_NOT_A_NODE, ""},
      {"/", "absent", DIAG_PROP_ABSENT, ""},
      {"/", "big", DIAG_PROP_TOO_LARGE, ""},
      {"/", "../model", DIAG_PROP_BAD_ARGS, ""},
      {"/..", "model", DIAG_PROP_BAD_ARGS, ""},
      {"/", "..", DIAG_PROP_BAD_ARGS, ""},
      {"/", "", DIAG_PROP_BAD_ARGS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.prop);
    // Each failing case expects an empty string, so the reader clears old content, whereas the
    // SystemInfo getters keep the caller's value on failure.
    std::string v = "stale";
    EXPECT_EQ(_diag_get_property_from_node(c.node, c.prop, v), c.rc);
    EXPECT_EQ(v, c.value);
  }
}

// Parsing is all or nothing: in "machine=ppc64\nbogus\n" the first line is good, yet machine stays
// "orig". Values of 64 characters pass and 65 are refused, as a Linux utsname field has 65 bytes
// including the closing NUL.
TEST(SimulatedMachineFile, Parsing) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    // Null where the resulting name is not compared.
    const char* machine;  // after the call
  } cases[] = {
      {"keys and comments", "# c\n\nsysname=Linux\r\nmachine=ppc64\n", true, "ppc64"},
      {"empty text", "", true, "orig"},
      {"no '='", "machine ppc64\n", false, "orig"},
      {"unknown key", "cpu=ppc64\n", false, "orig"},
      {"value too long", "machine=" + std::string(65, 'm') + "\n", false, "orig"},
      {"longest value", "machine=" + std::string(64, 'm'), true, nullptr},
      {"control character",
       std::string("machine=pp\x01"
                   "c\n"),
       false, "orig"},
      {"NUL inside", std::string("machine=pp\0c\n", 13), false, "orig"},
      {"a bad line refuses the whole file", "machine=ppc64\nbogus\n", false, "orig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct utsname u {};
    std::strcpy(u.machine, "orig");
    std::string why;
    // Passed with its size, so a NUL inside the text reaches the parser and does not end it early.
    EXPECT_EQ(parseSimulatedMachine(c.text.data(), c.text.size(), u, &why), c.ok) << why;
    if (c.machine) {
      EXPECT_STREQ(u.machine, c.machine);
    }
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
  ::unsetenv("QV_ROOT");
  EXPECT_EQ(simulatedMachinePath(), "") << "a real machine is never simulated";
}

}  // namespace
