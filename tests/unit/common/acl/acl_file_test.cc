// ACL file editor: line format and the edit rules, as tables of small files
// compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "acl_test_dir.h"

namespace {

// Expected entry line, padded independently of the editor's printf format.
std::string line(const std::string& id, const std::string& type, const std::string& level,
                 const std::string& comment) {
  // Identities are right-aligned to 30 columns: "LOCALHOST" has 9 characters and gets 21 spaces.
  // Longer ones are neither padded nor cut.
  std::string pad = id.size() < 30 ? std::string(30 - id.size(), ' ') : "";
  // The level always fills two columns, so "r" becomes "r " and an empty level two spaces.
  std::string lv = level.size() < 2 ? level + std::string(2 - level.size(), ' ') : level;
  return "\t" + pad + id + "\t" + type + " " + lv + " # " + comment + "\n";
}

// This line and the next are the defaults that the editor adds after the given entries when it has
// to create a stanza; an existing stanza does not get them.
const std::string kRootLocal = line("root@LOCALHOST", "*", "rw", "root on this node always has access");
const std::string kLocal = line("LOCALHOST", "*", "r", "every one else on this node can read only");

StanzaEntry entry(const char* id, ACLFile::PermissionType t, ACLFile::PermissionLevel l, const char* c) {
  StanzaEntry e;
  e.init(id, t, l, c);
  return e;
}

TEST(ACLFileFormat, PermissionLetters) {
  struct Case {
    int value;
    const char* type;
    const char* level;
  };
  const Case cases[] = {{0, "C", ""}, {1, "R", "r"}, {2, "*", "w"}, {3, "", "rw"}, {4, "", ""}, {-1, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(ACLFile::get_permission_type(c.value), c.type);
    EXPECT_STREQ(ACLFile::get_permission_level(c.value), c.level);
  }
}

TEST(ACLFileFormat, StanzaEntryInitCutsAndDefaults) {
  StanzaEntry e;
  // Null pointers are accepted and stored as empty strings.
  e.init(nullptr, ACLFile::CLASS, ACLFile::WRITE, nullptr);
  EXPECT_STREQ(e.HostName, "");
  EXPECT_STREQ(e.Comment, "");
  std::string longName(200, 'h'), longComment(600, 'c');
  e.init(longName.c_str(), ACLFile::BOTH, ACLFile::READ, longComment.c_str());
  // Overlong text is cut without an error: 200 characters become 128 here, and the comment's 600
  // become 512.
  EXPECT_EQ(std::string(e.HostName), longName.substr(0, 128));
  EXPECT_EQ(std::string(e.Comment), longComment.substr(0, 512));
}

TEST(ACLFileFormat, EntryLinesByteForByte) {
  struct Case {
    StanzaEntry e;
    std::string text;
  };
  std::string id40(40, 'x');
  const Case cases[] = {
      {entry("LOCALHOST", ACLFile::BOTH, ACLFile::READ, "every one else on this node can read only"),
       "\t                     LOCALHOST\t* r  # every one else on this node can read only\n"},
      // An empty comment still gets " # ".
      {entry("h", ACLFile::CLASS, ACLFile::READ_WRITE, ""), "\t                             h\tC rw # \n"},
      // A longer identity is written whole; unknown level writes nothing.
      {entry(id40.c_str(), ACLFile::RESOURCE, static_cast<ACLFile::PermissionLevel>(9), "c"),
       "\t" + id40 + "\tR    # c\n"},
      {entry("n", static_cast<ACLFile::PermissionType>(7), ACLFile::NONE, "x"),
       "\t                             n\t    # x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AclTestDir dir;
    writeFile(dir.aclPath(), "A\n");
    ACLFile f(dir.aclPath().c_str());
    ASSERT_EQ(f.AddOrUpdateEntries("A", &c.e, 1), 0);
    EXPECT_EQ(readFile(dir.aclPath()), "A\n" + c.text);
  }
}

enum class Op { Add, Delete, DeleteStanza };

// One row of the table: a file text, a single edit and the exact text expected after it. A stanza
// deletion uses neither of the two vectors.
struct EditCase {
  const char* what;
  std::string before;
  Op op;
  const char* stanza;
  std::vector<StanzaEntry> entries;  // Add
  std::vector<const char*> names;    // Delete
  std::string after;
};

TEST(ACLFileEdit, Table) {
  const StanzaEntry a = entry("hostA", ACLFile::BOTH, ACLFile::READ, "ca");
  const StanzaEntry ra = entry("root@hostA", ACLFile::BOTH, ACLFile::READ_WRITE, "cr");
  const std::string oldA = line("HOSTA", "*", "rw", "old");
  const std::string other = line("other", "C", "r", "o");
  const std::string head = "# top comment\n\n";
  std::string longLine = "\t" + std::string(2046, 'y') + "ZARN.X tail\n";  // piece 2 starts with a letter
  const EditCase cases[] = {
      {"add to an absent stanza appends header, entries, local defaults",
       head + "OTHER\n" + other,
       Op::Add,
       "ZARN.X",
       {ra, a},
       {},
       head + "OTHER\n" + other + "ZARN.X\n" + line("root@hostA", "*", "rw", "cr") +
           line("hostA", "*", "r", "ca") + kRootLocal + kLocal},
      {"add to an empty-bodied file of comments only",
       "# c\n",
       Op::Add,
       "S",
       {a},
       {},
       "# c\nS\n" + line("hostA", "*", "r", "ca") + kRootLocal + kLocal},
      {"add to an existing stanza: new first, case-insensitive replace, no defaults",
       head + "ZARN.X\n" + other + oldA + "# keep\nDEFAULT\n" + other,
       Op::Add,
       "ZARN.X",
       {a},
       {},
       head + "ZARN.X\n" + line("hostA", "*", "r", "ca") + other + "# keep\nDEFAULT\n" + other},
      {"only the first old line of an identity is replaced",
       "S\n" + oldA + oldA,
       Op::Add,
       "S",
       {a},
       {},
       "S\n" + line("hostA", "*", "r", "ca") + oldA},
      {"a header differing in case is another stanza",
       "zarn.x\n" + oldA + "Zarn.X\n",
       Op::Add,
       "ZARN.X",
       {a},
       {},
       "zarn.x\n" + oldA + "Zarn.X\nZARN.X\n" + line("hostA", "*", "r", "ca") + kRootLocal + kLocal},
      {"only the first stanza of a name is edited",
       "S\n" + oldA + "S\n" + oldA,
       Op::Delete,
       "S",
       {},
       {"hosta"},
       "S\nS\n" + oldA},
      {"the header token must match whole",
       "ZARN.XY rest\n" + oldA,
       Op::Delete,
       "ZARN.X",
       {},
       {"hostA"},
       "ZARN.XY rest\n" + oldA},
      {"header with trailing words matches on its first token",
       "S  extra\n" + oldA + other,
       Op::Delete,
       "S",
       {},
       {"hostA"},
       "S  extra\n" + other},
      {"delete entries from an absent stanza leaves the file",
       head + "A\n" + oldA,
       Op::Delete,
       "B",
       {},
       {"hostA"},
       head + "A\n" + oldA},
      {"delete an absent stanza leaves the file",
       head + "A\n" + oldA,
       Op::DeleteStanza,
       "B",
       {},
       {},
       head + "A\n" + oldA},
      {"delete stanza drops header, entries and empty lines, keeps comments",
       head + "A\n" + oldA + "\n# kept\n" + other + "B\n" + other,
       Op::DeleteStanza,
       "A",
       {},
       {},
       head + "# kept\nB\n" + other},
      {"delete the last stanza", "A\n" + other + "B\n" + oldA, Op::DeleteStanza, "B", {}, {}, "A\n" + other},
      {"delete several names, a name not present is ignored",
       "A\n" + oldA + other + line("x", "*", "r", "") + "B\n" + other,
       Op::Delete,
       "A",
       {},
       {"other", "nothere", "HostA"},
       "A\n" + line("x", "*", "r", "") + "B\n" + other},
      {"a last line without newline gets one before an appended stanza",
       "A\n\tz * r # z",
       Op::Add,
       "B",
       {a},
       {},
       "A\n\tz * r # z\nB\n" + line("hostA", "*", "r", "ca") + kRootLocal + kLocal},
      {"a found header without newline gets one before the entries",
       "A\n" + other + "B",
       Op::Add,
       "B",
       {a},
       {},
       "A\n" + other + "B\n" + line("hostA", "*", "r", "ca")},
      {"an over-long line is one line, copied whole",
       "A\n" + longLine + "B\n",
       Op::Add,
       "A",
       {a},
       {},
       "A\n" + line("hostA", "*", "r", "ca") + longLine + "B\n"},
      {"an over-long entry line is deleted whole with its stanza",
       "A\n" + longLine + "B\n",
       Op::DeleteStanza,
       "A",
       {},
       {},
       "B\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    AclTestDir dir;
    writeFile(dir.aclPath(), c.before);
    ACLFile f(dir.aclPath().c_str());
    int rc = -9;
    switch (c.op) {
      case Op::Add:
        rc = f.AddOrUpdateEntries(c.stanza, c.entries.data(), (int)c.entries.size());
        break;
      case Op::Delete:
        rc = f.DeleteEntries(c.stanza, c.names.data(), (int)c.names.size());
        break;
      case Op::DeleteStanza:
        rc = f.DeleteStanza(c.stanza);
        break;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(dir.aclPath()), c.after);
  }
}

TEST(ACLFileEdit, EditLeavingEmptyFileFailsWithFourAndChangesNothing) {
  AclTestDir dir;
  const std::string before = "A\n" + line("x", "*", "r", "");
  writeFile(dir.aclPath(), before);
  ACLFile f(dir.aclPath().c_str());
  // Stanza A is the whole file, so deleting it would leave nothing. An empty ACL file is treated
  // like a missing one and refilled from the default copy, as the next test shows, so the edit is
  // refused and the old text stays.
  EXPECT_EQ(f.DeleteStanza("A"), 4);
  EXPECT_EQ(readFile(dir.aclPath()), before);
}

TEST(ACLFileEdit, MissingOrEmptyFileStartsFromDefaultCopy) {
  const StanzaEntry a = entry("hostA", ACLFile::BOTH, ACLFile::READ, "ca");
  const std::string def = "# installed\nDEFAULT\n" + kLocal;
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "missing file");
    AclTestDir dir;
    writeFile(dir.defaultCopyPath(), def);
    if (empty) writeFile(dir.aclPath(), "");
    ACLFile f;  // the default path under QV_ROOT
    EXPECT_EQ(f.AddOrUpdateEntries("DEFAULT", &a, 1), 0);
    // DEFAULT comes from the installed copy, so it counts as an existing stanza: the new entry
    // goes above the copied LOCALHOST line and no defaults are added.
    EXPECT_EQ(readFile(dir.aclPath()), "# installed\nDEFAULT\n" + line("hostA", "*", "r", "ca") + kLocal);
    // The installed copy is only a source and must keep its text.
    EXPECT_EQ(readFile(dir.defaultCopyPath()), def);
  }
}

TEST(ACLFileEdit, MissingDefaultCopyFailsWithOneAndLeavesNoFile) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "missing file");
    AclTestDir dir;
    if (empty) writeFile(dir.aclPath(), "");
    ACLFile f(dir.aclPath().c_str());
    EXPECT_EQ(f.DeleteStanza("A"), 1);
    // With no default copy to start from, the edit fails, and an empty file that was there before
    // is gone as well.
    EXPECT_FALSE(fileExists(dir.aclPath()));
  }
}

TEST(ACLFileEdit, BackupLinkIsMadeOncePerObject) {
  AclTestDir dir;
  const StanzaEntry a = entry("a", ACLFile::BOTH, ACLFile::READ, "");
  const StanzaEntry b = entry("b", ACLFile::BOTH, ACLFile::READ, "");
  writeFile(dir.aclPath(), "S\n");
  // A backup left from earlier must be replaced by the first edit of a new object.
  writeFile(dir.aclPath() + ".orig", "stale\n");
  {
    ACLFile f(dir.aclPath().c_str());
    ASSERT_EQ(f.AddOrUpdateEntries("S", &a, 1), 0);
    ASSERT_EQ(f.AddOrUpdateEntries("S", &b, 1), 0);
    // After two edits the backup still holds the text from before the first one; a new link at the
    // second edit would contain entry a.
    EXPECT_EQ(readFile(dir.aclPath() + ".orig"), "S\n");
  }
  // A second object makes its own backup at its first edit, so .orig now holds the result of the
  // first object's work.
  ACLFile g(dir.aclPath().c_str());
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid during the call.
  ASSERT_EQ(g.DeleteEntries("S", std::vector<const char*>{"a"}.data(), 1), 0);
  // b stands before a because each add puts its entry directly below the header.
  EXPECT_EQ(readFile(dir.aclPath() + ".orig"), "S\n" + line("b", "*", "r", "") + line("a", "*", "r", ""));
}

TEST(ACLFileEdit, SwappedFileKeepsPermissionBits) {
  AclTestDir dir;
  writeFile(dir.aclPath(), "S\n");
  // The edit puts a new file in place of the old one, so the mode has to be carried over. Setting
  // 0640 explicitly makes the expected value independent of the umask.
  ASSERT_EQ(chmod(dir.aclPath().c_str(), 0640), 0);
  const StanzaEntry a = entry("a", ACLFile::BOTH, ACLFile::READ, "");
  ACLFile f(dir.aclPath().c_str());
  ASSERT_EQ(f.AddOrUpdateEntries("S", &a, 1), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.aclPath().c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The ACL file names who may manage the node: a file made from the default
// copy, a rewritten file and its ".orig" backup are at most 0640, and keep a
// stricter mode of what they come from.
TEST(ACLFileEdit, FileAndBackupAreNeverLooserThan0640) {
  struct Case {
    const char* why;
    bool from_default;  // the file is made from the default copy, else it exists
    mode_t source;      // mode of the default copy or of the existing file
    mode_t want;        // mode of the file and of its backup afterwards
  } cases[] = {
      {.why = "a world-readable default copy", .from_default = true, .source = 0644, .want = 0640},
      {.why = "a stricter default copy", .from_default = true, .source = 0600, .want = 0600},
      {.why = "a read-only default copy", .from_default = true, .source = 0444, .want = 0440},
      {.why = "an existing world-readable file", .from_default = false, .source = 0644, .want = 0640},
      {.why = "an existing group-writable file", .from_default = false, .source = 0664, .want = 0640},
      {.why = "an existing stricter file", .from_default = false, .source = 0600, .want = 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AclTestDir dir;
    const std::string source = c.from_default ? dir.defaultCopyPath() : dir.aclPath();
    writeFile(source, "S\n");
    ASSERT_EQ(chmod(source.c_str(), c.source), 0);
    const StanzaEntry a = entry("a", ACLFile::BOTH, ACLFile::READ, "");
    ACLFile f(dir.aclPath().c_str());
    ASSERT_EQ(f.AddOrUpdateEntries("S", &a, 1), 0);
    for (const std::string& path : {dir.aclPath(), dir.aclPath() + ".orig"}) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, c.want) << path;
    }
  }
}

// A file made from the default copy is at most 0640 from the moment it
// exists: also when the edit that made it fails afterwards (its work file
// cannot be made) and the file stays as copied.
TEST(ACLFileEdit, FileMadeFromTheDefaultIsNarrowedWhenItAppears) {
  AclTestDir dir;
  writeFile(dir.defaultCopyPath(), "S\n");
  ASSERT_EQ(chmod(dir.defaultCopyPath().c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir.aclPath() + ".new_file").c_str(), 0700), 0);  // no work file can be opened there
  const StanzaEntry a = entry("a", ACLFile::BOTH, ACLFile::READ, "");
  ACLFile f(dir.aclPath().c_str());
  ASSERT_NE(f.AddOrUpdateEntries("S", &a, 1), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.aclPath().c_str(), &st), 0) << "the copy stays";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  rmdir((dir.aclPath() + ".new_file").c_str());
}

}  // namespace

namespace {

// Regression: a NUL byte inside a line cut the rest of that line off.
TEST(ACLFileEdit, LineWithNulByteIsCopiedWhole) {
  AclTestDir dir;
  // The length is explicit because the literal contains NUL bytes: 2 for the first header, 12 for
  // the entry, 6 for the comment and 2 for the last header make 22.
  const std::string odd("A\n\tx\0tail * r\n# c\0d\nB\n", 22);
  writeFile(dir.aclPath(), odd);
  const StanzaEntry e = entry("new", ACLFile::BOTH, ACLFile::READ, "");
  ACLFile f(dir.aclPath().c_str());
  ASSERT_EQ(f.AddOrUpdateEntries("B", &e, 1), 0);
  // B is the last line, so its new entry follows the unchanged text, NUL bytes included.
  EXPECT_EQ(readFile(dir.aclPath()), odd + line("new", "*", "r", ""));
  // The same check through the batch method, this time with the odd lines inside the edited
  // stanza.
  std::vector<ACLFile::Edit> edits = {{1, "A", {e}}};
  ASSERT_EQ(f.ApplyEdits(edits), 0);
  // substr(2) takes off "A\n", so the new entry is expected between that header and the untouched
  // rest.
  EXPECT_EQ(readFile(dir.aclPath()),
            "A\n" + line("new", "*", "r", "") + odd.substr(2) + line("new", "*", "r", ""));
}

}  // namespace
