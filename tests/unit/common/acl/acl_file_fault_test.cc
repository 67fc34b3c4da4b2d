// ACL file editor under disk faults and crashes (through the failing Env):
// result code 3 for a read or write error while copying, the file unchanged
// and no work file left; a crash during the default copy leaves no torn file
// for the next edit to start from. Also the 128-character identity match.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "acl_test_dir.h"
#include "qv_os_fault.h"

namespace {

using qv_os::Op;

std::string line(const std::string& id, const char* level, const std::string& comment) {
  std::string pad = id.size() < 30 ? std::string(30 - id.size(), ' ') : "";
  std::string lv = std::string(level) + std::string(2 - std::string(level).size(), ' ');
  return "\t" + pad + id + "\t* " + lv + " # " + comment + "\n";
}

// A file larger than the editor's 64 KiB stream buffers, so that the copy
// itself reads and writes several times before the swap.
std::string bigFile() {
  std::string text = "# head\n";
  for (int i = 0; text.size() < 300000; ++i) text += line("filler" + std::to_string(i), "r", "f");
  return text + "S\n" + line("old", "r", "o");
}

TEST(ACLFileFault, CopyErrorsAnswerThreeAndChangeNothing) {
  struct Case {
    const char* what;
    Op op;
    const char* path;  // part of the path the fault hits
    int skip;
  } cases[] = {
      {"a read of the ACL file fails mid-copy", Op::Read, "qvtolv.acls", 1},
      {"a write of the work file fails mid-copy", Op::Write, ".new_file", 1},
      {"the first write of the work file fails", Op::Write, ".new_file", 0},
  };
  const std::string before = bigFile();
  StanzaEntry e;
  e.init("hostA", ACLFile::BOTH, ACLFile::READ, "c");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AclTestDir dir;
    writeFile(dir.aclPath(), before);
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.failOn(c.op, EIO, c.path, c.skip);
    ACLFile f(dir.aclPath().c_str());
    EXPECT_EQ(f.AddOrUpdateEntries("S", &e, 1), 3);
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(readFile(dir.aclPath()), before);
    EXPECT_FALSE(fileExists(dir.aclPath() + ".new_file"));
  }
}

// A file that cannot be looked at is left alone: no default copy over it,
// no unlink, and the edit fails.
TEST(ACLFileFault, AFileThatCannotBeStatedIsNotReplaced) {
  const std::string before = "S\n" + line("old", "r", "o");
  StanzaEntry e;
  e.init("hostA", ACLFile::BOTH, ACLFile::READ, "c");
  AclTestDir dir;
  writeFile(dir.aclPath(), before);
  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::Stat, EACCES, "qvtolv.acls");
  ACLFile f(dir.aclPath().c_str());
  EXPECT_NE(f.AddOrUpdateEntries("S", &e, 1), 0);
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(readFile(dir.aclPath()), before);
}

// The sync or the rename of the swap failing: answer 4, file unchanged.
TEST(ACLFileFault, SwapErrorsAnswerFourAndChangeNothing) {
  const std::string before = "S\n" + line("old", "r", "o");
  StanzaEntry e;
  e.init("hostA", ACLFile::BOTH, ACLFile::READ, "c");
  for (Op op : {Op::Fsync, Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    AclTestDir dir;
    writeFile(dir.aclPath(), before);
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.failOn(op, EIO, ".new_file");
    ACLFile f(dir.aclPath().c_str());
    EXPECT_EQ(f.AddOrUpdateEntries("S", &e, 1), 4);
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(readFile(dir.aclPath()), before);
  }
}

// A kill during the default copy (at its second write): the next edit
// starts from the whole default, not from the part copied before the kill.
// An injected write error at the same place leaves no file either.
TEST(ACLFileFault, InterruptedDefaultCopyIsNeverTakenAsBase) {
  const std::string def = bigFile();
  StanzaEntry e;
  e.init("hostA", ACLFile::BOTH, ACLFile::READ, "c");
  std::string after = def;
  after.insert(after.rfind("S\n") + 2, line("hostA", "r", "c"));
  for (bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "killed" : "write error");
    AclTestDir dir;
    writeFile(dir.defaultCopyPath(), def);
    if (crash) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        qv_os::FaultEnv fault;
        qv_os::ScopedEnv use(&fault);
        fault.crashOn(Op::Write, "/var/qv/cfg/qvtolv.acls", 1);
        ACLFile f;
        f.AddOrUpdateEntries("S", &e, 1);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), qv_os::FaultEnv::kCrashStatus);
    } else {
      qv_os::FaultEnv fault;
      qv_os::ScopedEnv use(&fault);
      fault.failOn(Op::Write, EIO, "/var/qv/cfg/qvtolv.acls", 1);
      ACLFile f;
      EXPECT_EQ(f.AddOrUpdateEntries("S", &e, 1), 1);
      EXPECT_EQ(fault.fired(), 1);
    }
    EXPECT_FALSE(fileExists(dir.aclPath()));
    ACLFile f;
    ASSERT_EQ(f.AddOrUpdateEntries("S", &e, 1), 0);
    EXPECT_EQ(readFile(dir.aclPath()), after);
  }
}

// Identities match when their first 128 characters are equal ignoring case;
// a difference at the 128th character makes another identity.
TEST(ACLFileIdentity, ComparedOverTheFirst128CharactersOnly) {
  const std::string stem(127, 'h');
  struct Case {
    const char* what;
    std::string stored;
    std::string added;
    bool replaced;
  } cases[] = {
      {"equal over 128, differing after", stem + "a" + "tail1", stem + "A" + "tail2", true},
      {"equal over 128 in another case", stem + "a", stem + "A", true},
      // The 128th character differs: two identities.
      {"differing at the 128th character", stem + "a" + "x", stem + "b" + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AclTestDir dir;
    writeFile(dir.aclPath(), "S\n" + line(c.stored, "rw", "old"));
    StanzaEntry e;
    e.init(c.added.c_str(), ACLFile::BOTH, ACLFile::READ, "new");
    ACLFile f(dir.aclPath().c_str());
    ASSERT_EQ(f.AddOrUpdateEntries("S", &e, 1), 0);
    std::string added = line(c.added.substr(0, 128), "r", "new");
    EXPECT_EQ(readFile(dir.aclPath()), "S\n" + added + (c.replaced ? "" : line(c.stored, "rw", "old")));
  }
}

}  // namespace
