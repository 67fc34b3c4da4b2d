// ACLFile::ApplyEdits leaves the file that the same single edits, one after
// the other, leave, in one rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "acl_test_dir.h"

namespace {

// Applies one edit list to two equal files, once as separate add and delete calls and once as a
// single ApplyEdits, and requires the same bytes from both. someEdits supplies the list, and
// sequential replays it through the single-edit methods as the reference. The order of the list
// matters, since later edits replace or remove what earlier ones wrote. In an edit, operation 1
// adds or updates and 0 deletes.
StanzaEntry entry(const char* id, ACLFile::PermissionLevel l, const char* c) {
  StanzaEntry e;
  e.init(id, ACLFile::BOTH, l, c);
  return e;
}

// The edits of granting two hosts with a node ID and removing one again.
std::vector<ACLFile::Edit> someEdits() {
  std::vector<ACLFile::Edit> edits;
  for (const char* h : {"h1", "H2"}) {
    std::string root = std::string("root@") + h;
    std::vector<StanzaEntry> list = {entry("root@0xa1", ACLFile::READ_WRITE, h),
                                     entry("0xa1", ACLFile::READ, h),
                                     entry(root.c_str(), ACLFile::READ_WRITE, h), entry(h, ACLFile::READ, h)};
    for (const char* s : {"ZARN.ManagementServer", "DEFAULT"}) edits.push_back({1, s, list});
  }
  edits.push_back({0, "DEFAULT", {entry("ROOT@h1", ACLFile::READ, ""), entry("h1", ACLFile::READ, "")}});
  edits.push_back({0, "OTHER", {entry("root@0xa1", ACLFile::READ, "")}});
  edits.push_back({0, "Absent", {entry("x", ACLFile::READ, "")}});
  // Cut to its first 128 characters, which a longer line of the file shares
  // in another case: the same identity.
  edits.push_back({0, "DEFAULT", {entry((std::string(128, 'l') + "-edit").c_str(), ACLFile::READ, "")}});
  edits.push_back({1,
                   "ZARN.ManagementServer",
                   {entry("h1", ACLFile::READ, "again"), entry("h1", ACLFile::READ, "twice")}});
  return edits;
}

int sequential(ACLFile& f, const std::vector<ACLFile::Edit>& edits) {
  int rc = 0;
  for (const ACLFile::Edit& e : edits) {
    if (e.operation == 1) {
      rc |= f.AddOrUpdateEntries(e.stanza.c_str(), e.entries.data(), (int)e.entries.size());
    } else {
      std::vector<const char*> names;
      // Only pointers are kept, so the loop goes by reference: they must refer to the caller's
      // entries, which outlive the call below. A delete uses nothing but the names.
      for (const StanzaEntry& s : e.entries) names.push_back(s.HostName);
      rc |= f.DeleteEntries(e.stanza.c_str(), names.data(), (int)names.size());
    }
  }
  return rc;
}

TEST(ACLFileBatch, EqualsSingleEditsInOrder) {
  const std::string longId(128, 'L');
  const std::string befores[] = {
      "# only comments\n",
      "ZARN.ManagementServer\nDEFAULT\n",
      "# c\nDEFAULT\n\tlocalhost * r # x\n\n# kept\nZARN.ManagementServer\n",
      "OTHER\n\troot@0xa1 * rw # o\n\troot@0xA1 * rw # o2\nDEFAULT\n",
      "DEFAULT\n\th1 * r # a\n\tH1 * r # b\n\th1 * r # c\nDEFAULT\n\th1 * r\n",
      "zarn.managementserver\n\th1 * r\nDEFAULT",  // header without newline
      "DEFAULT\n\th1 * r # no newline",            // entry without newline
      "DEFAULT\n\t" + longId + "-file * r # long\n\th1 * r\n",
  };
  for (const std::string& before : befores) {
    SCOPED_TRACE(before);
    std::string one, batch;
    {
      AclTestDir dir;
      writeFile(dir.aclPath(), before);
      ACLFile f(dir.aclPath().c_str());
      ASSERT_EQ(sequential(f, someEdits()), 0);
      one = readFile(dir.aclPath());
    }
    {
      AclTestDir dir;
      writeFile(dir.aclPath(), before);
      ACLFile f(dir.aclPath().c_str());
      unsigned long rewrites = ACLFile::rewriteCount();
      ASSERT_EQ(f.ApplyEdits(someEdits()), 0);
      EXPECT_EQ(ACLFile::rewriteCount() - rewrites, 1u);
      batch = readFile(dir.aclPath());
      EXPECT_EQ(readFile(dir.aclPath() + ".orig"), before);
    }
    EXPECT_EQ(batch, one);
  }
}

// Edits the file already satisfies (the same grant again) leave the file
// itself in place: not rewritten, no work file, no backup.
TEST(ACLFileBatch, EditsThatChangeNothingDoNotRewrite) {
  AclTestDir dir;
  writeFile(dir.aclPath(), "ZARN.ManagementServer\nDEFAULT\n");
  ACLFile f(dir.aclPath().c_str());
  ASSERT_EQ(f.ApplyEdits(someEdits()), 0);
  const std::string granted = readFile(dir.aclPath());
  struct stat st {};
  ASSERT_EQ(::stat(dir.aclPath().c_str(), &st), 0);
  const unsigned long rewrites = ACLFile::rewriteCount();
  ::unlink((dir.aclPath() + ".orig").c_str());
  ACLFile again(dir.aclPath().c_str());
  ASSERT_EQ(again.ApplyEdits(someEdits()), 0);
  EXPECT_EQ(ACLFile::rewriteCount(), rewrites);
  EXPECT_EQ(readFile(dir.aclPath()), granted);
  struct stat now {};
  ASSERT_EQ(::stat(dir.aclPath().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, st.st_ino) << "the same file, not a copy";
  EXPECT_NE(::access((dir.aclPath() + ".new_file").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir.aclPath() + ".orig").c_str(), F_OK), 0);
}

TEST(ACLFileBatch, BadOperationOrNoFileChangesNothing) {
  AclTestDir dir;
  writeFile(dir.aclPath(), "A\n");
  ACLFile f(dir.aclPath().c_str());
  // 2 is neither add nor delete, so the batch is refused before the file is touched.
  EXPECT_EQ(f.ApplyEdits({{2, "A", {}}}), 1);
  EXPECT_EQ(readFile(dir.aclPath()), "A\n");
  ACLFile missing((dir.root() + "/var/qv/cfg/none").c_str());  // and no default copy
  EXPECT_EQ(missing.ApplyEdits({{1, "A", {entry("x", ACLFile::READ, "")}}}), 1);
}

}  // namespace
