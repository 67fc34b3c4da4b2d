// The grant journal: its text form round-trips, its decoder refuses every
// damaged or oversized input with a reason, its file keeps the last whole
// frame, and its file changes are whole (a failed write leaves the journal
// as it was) at one flush each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ms_journal.h"
#include "qv_os.h"
#include "qv_os_fault.h"
#include "qv_test_support.h"

namespace {

using ms_journal::Entry;
using ms_journal::Kind;

Entry entry(Kind k, uint32_t id, const std::string& host) {
  Entry e;
  e.kind = k;
  e.handle = {0x00010002, id, 0xdeadbeef, 0, 0xffffffff};
  e.hostname = host;
  e.managerType = 1;
  e.grants.nodeId.val_uint64 = 0xb1;
  e.grants.acl = {host, "10.0.0.9"};
  e.grants.listeners = {host, "10.0.0.9"};
  e.grants.listenersAdded = true;
  e.grants.keys = {host};
  return e;
}

void expectSame(const Entry& a, const Entry& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_TRUE(ms_journal::sameHandle(a.handle, b.handle));
  EXPECT_EQ(a.hostname, b.hostname);
  EXPECT_EQ(a.managerType, b.managerType);
  EXPECT_EQ(a.grants.nodeId.val_uint64, b.grants.nodeId.val_uint64);
  EXPECT_EQ(a.grants.acl, b.grants.acl);
  EXPECT_EQ(a.grants.listeners, b.grants.listeners);
  EXPECT_EQ(a.grants.listenersAdded, b.grants.listenersAdded);
  EXPECT_EQ(a.grants.keys, b.grants.keys);
}

TEST(GrantJournal, EntriesRoundTrip) {
  std::vector<std::vector<Entry>> cases;
  cases.push_back({});
  cases.push_back({entry(Kind::Define, 1, "ms1.example")});
  Entry odd = entry(Kind::Undefine, 2, "name with blanks%and\x7f\xc3\xa9");
  odd.managerType = 0;
  odd.grants.listenersAdded = false;
  odd.grants.keys.clear();
  odd.grants.nodeId.val_uint64 = UINT64_MAX;
  cases.push_back({entry(Kind::Define, 3, "a"), odd, entry(Kind::Refresh, 4, "r")});
  for (const auto& c : cases) {
    SCOPED_TRACE(ms_journal::encode(c));
    std::vector<Entry> back;
    std::string why;
    ASSERT_EQ(ms_journal::decode(ms_journal::encode(c), back, &why), 0) << why;
    ASSERT_EQ(back.size(), c.size());
    for (size_t i = 0; i < c.size(); ++i) expectSame(back[i], c[i]);
  }
}

TEST(GrantJournal, DecoderRefusesDamagedInput) {
  const std::string head = "QVGJ 1\n";
  const std::string open = head + "entry define 1.2.3.4.5 1\nhost h\n";
  const std::string good = open + "end\n";
  std::vector<Entry> sink;
  ASSERT_EQ(ms_journal::decode(good, sink), 0);
  std::string manyEntries = head;
  for (size_t i = 0; i <= ms_journal::kMaxEntries; ++i)
    manyEntries += "entry define 1.2.3.4.5 1\nhost h\nend\n";
  std::string manyNames = open;
  for (size_t i = 0; i <= ms_journal::kMaxNames; ++i) manyNames += "acl n\n";
  manyNames += "end\n";
  std::string exactNames = open;
  for (size_t i = 0; i < ms_journal::kMaxNames; ++i) exactNames += "key n\n";
  exactNames += "end\n";
  ASSERT_EQ(ms_journal::decode(exactNames, sink), 0);  // the limit itself is fine
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"another file", "QVGJ 2\n"},
      {"header not ended", "QVGJ 1"},
      {"last line not ended", open + "end"},
      {"entry not ended", open},
      {"empty line", open + "\nend\n"},
      {"field outside an entry", head + "host h\n"},
      {"entry inside an entry", open + "entry define 1.2.3.4.5 1\n"},
      {"unknown kind", head + "entry rename 1.2.3.4.5 1\nhost h\nend\n"},
      {"handle with four words", head + "entry define 1.2.3.4 1\nhost h\nend\n"},
      {"handle word of nine digits", head + "entry define 1.2.3.4.123456789 1\nhost h\nend\n"},
      {"handle word not hex", head + "entry define 1.2.3.4.x 1\nhost h\nend\n"},
      {"empty handle word", head + "entry define 1..3.4.5 1\nhost h\nend\n"},
      {"manager type 2", head + "entry define 1.2.3.4.5 2\nhost h\nend\n"},
      {"entry without type", head + "entry define 1.2.3.4.5\nhost h\nend\n"},
      {"entry without host", head + "entry define 1.2.3.4.5 1\nend\n"},
      {"second host", open + "host g\nend\n"},
      {"node without 0x", open + "node b1\nend\n"},
      {"node of 17 digits", open + "node 0x10000000000000000\nend\n"},
      {"node 0x alone", open + "node 0x\nend\n"},
      {"name with a raw control byte", open + "acl a\x01z\nend\n"},
      {"name with a raw high byte", open + "key a\xc3\xa9\nend\n"},
      {"escape cut short", open + "acl ab%4\nend\n"},
      {"escape at the end", open + "acl ab%\nend\n"},
      {"escape not hex", open + "acl %zz\nend\n"},
      {"escaped NUL", open + "acl a%00\nend\n"},
      {"two values", open + "acl a b\nend\n"},
      {"no value", open + "acl\nend\n"},
      {"end with a value", open + "end now\n"},
      {"unknown field", open + "grant a\nend\n"},
      {"too many entries", manyEntries},
      {"too many names", manyNames},
      // well formed but past the size limit
      {"larger than the limit",
       head + "entry define 1.2.3.4.5 1\nhost " + std::string(ms_journal::kMaxBytes, 'x') + "\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Entry> out = {entry(Kind::Define, 9, "stale")};
    std::string why;
    EXPECT_EQ(ms_journal::decode(c.text, out, &why), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(why.empty());
  }
}

TEST(GrantJournal, FileKeepsWhatWasRecordedUntilCleared) {
  qvtest::TempRoot root;
  qvtest::ScopedEnv env("QV_ROOT", root.path());
  const std::string path = ms_journal::defaultPath();
  ASSERT_EQ(path, root.path() + "/var/qv/ZARN.VESKAgentRM/grants.journal");
  ms_journal::GrantJournal j(path);
  std::vector<Entry> got;
  std::string why;
  ASSERT_EQ(j.load(got, &why), 0);  // no file: no entries
  EXPECT_TRUE(got.empty());
  const Entry a = entry(Kind::Define, 1, "a"), b = entry(Kind::Undefine, 1, "b");
  ASSERT_EQ(j.record(a), 0);
  ASSERT_EQ(j.record(b), 0);  // same handle, other kind: a second entry
  Entry a2 = a;
  a2.grants.keys = {"a", "a2"};
  ASSERT_EQ(j.record(a2), 0);  // same kind and handle: replaced
  {
    ms_journal::GrantJournal again(path);
    ASSERT_EQ(again.load(got, &why), 0) << why;
    ASSERT_EQ(got.size(), 2u);
    expectSame(got[0], a2);
    expectSame(got[1], b);
  }
  ASSERT_EQ(j.clear(Kind::Define, a.handle), 0);
  ASSERT_EQ(j.clear(Kind::Define, a.handle), 0);  // nothing left to clear
  {
    ms_journal::GrantJournal again(path);
    ASSERT_EQ(again.load(got, &why), 0);
    ASSERT_EQ(got.size(), 1u);
    expectSame(got[0], b);
  }
  // the last entry goes by emptying the file in place; a failure to open
  // it keeps the entry
  {
    qv_os::FaultEnv faults;
    qv_os::ScopedEnv use(&faults);
    faults.failOn(qv_os::Op::Open, EIO, "grants.journal");
    EXPECT_EQ(j.clear(Kind::Undefine, b.handle), EIO);
  }
  ASSERT_EQ(j.clear(Kind::Undefine, b.handle), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "an empty journal is an empty file";
  ms_journal::GrantJournal again(path);
  ASSERT_EQ(again.load(got, &why), 0) << why;
  EXPECT_TRUE(got.empty());
}

// A change costs one flush of the file once it exists: the first record
// makes the file and syncs its folder, later ones only append and flush;
// drops flush nothing. A long file is rewritten as one frame.
TEST(GrantJournal, ChangesAppendOneFlushedFrame) {
  qvtest::TempRoot root;
  qvtest::ScopedEnv env("QV_ROOT", root.path());
  const std::string path = ms_journal::defaultPath();
  ms_journal::GrantJournal j(path);
  qv_os::FaultEnv count;  // arms nothing: counts the calls
  qv_os::ScopedEnv use(&count);
  const Entry keep = entry(Kind::Undefine, 7, "keep");
  ASSERT_EQ(j.record(keep), 0);
  EXPECT_EQ(count.calls(qv_os::Op::SyncDir), 1) << "the new file's folder";
  for (uint32_t i = 0; i < 160; ++i) {  // past kCompactBytes at least once
    SCOPED_TRACE(i);
    const int syncs = count.calls(qv_os::Op::Fsync) + count.calls(qv_os::Op::SyncDir);
    const int renames = count.calls(qv_os::Op::Rename);
    ASSERT_EQ(j.record(entry(Kind::Define, 100 + i, "d")), 0);
    ASSERT_EQ(j.clear(Kind::Define, entry(Kind::Define, 100 + i, "d").handle), 0);
    if (count.calls(qv_os::Op::Rename) == renames) {
      EXPECT_EQ(count.calls(qv_os::Op::Fsync) + count.calls(qv_os::Op::SyncDir), syncs + 1);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LE(static_cast<size_t>(st.st_size), ms_journal::kCompactBytes) << "rewritten when long";
  EXPECT_GT(count.calls(qv_os::Op::Rename), 0);
  ms_journal::GrantJournal again(path);
  std::vector<Entry> got;
  std::string why;
  ASSERT_EQ(again.load(got, &why), 0) << why;
  ASSERT_EQ(got.size(), 1u);
  expectSame(got[0], keep);
}

// The file's frames: the last whole one holds the entries; a frame a write
// cut (short, a byte not written, a header cut) ends the file; a whole
// frame that does not decode, or bytes of neither form, are refused.
TEST(GrantJournal, LastWholeFrameHoldsTheEntries) {
  const Entry a = entry(Kind::Define, 1, "a"), b = entry(Kind::Undefine, 2, "b");
  const std::string f1 = ms_journal::frame({a}), f2 = ms_journal::frame({a, b});
  std::string flipped = f1 + f2;
  flipped[flipped.size() - 3] ^= 0x20;
  const std::string junk = "QVGF 8 " + std::string(16, '0') + "\n";
  struct Case {
    const char* why;
    std::string file;
    int rc;
    size_t entries;
  } cases[] = {
      {.why = "two frames: the second", .file = f1 + f2, .rc = 0, .entries = 2},
      {.why = "the second cut short",
       .file = (f1 + f2).substr(0, f1.size() + f2.size() - 5),
       .rc = 0,
       .entries = 1},
      {.why = "a byte of the second not as written", .file = flipped, .rc = 0, .entries = 1},
      {.why = "the second's header cut", .file = f1 + f2.substr(0, 9), .rc = 0, .entries = 1},
      {.why = "zeros where the second should be", .file = f1 + std::string(40, '\0'), .rc = 0, .entries = 1},
      {.why = "an empty file", .file = "", .rc = 0, .entries = 0},
      {.why = "the text form of an earlier version",
       .file = ms_journal::encode({a, b}),
       .rc = 0,
       .entries = 2},
      // Bad: a whole frame whose text is no journal.
      {.why = "a whole frame of no journal",
       .file = "QVGF 8 " +
               [] {
                 char h[17];
                 uint64_t v = 0xcbf29ce484222325ull;
                 for (unsigned char c : std::string("garbage\n")) v = (v ^ c) * 0x100000001b3ull;
                 std::snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(v));
                 return std::string(h);
               }() +
               "\ngarbage\n",
       .rc = 1,
       .entries = 0},
      // Bad: bytes of neither form.
      {.why = "neither form", .file = "hello\n", .rc = 1, .entries = 0},
      // A frame whose checksum does not match is cut: nothing before it.
      {.why = "a first frame not as written", .file = junk + "garbage\n", .rc = 0, .entries = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Entry> got;
    std::string why;
    EXPECT_EQ(ms_journal::decodeFile(c.file, got, &why), c.rc) << why;
    EXPECT_EQ(got.size(), c.entries);
  }
}

TEST(GrantJournal, FailedWriteLeavesTheJournalAsItWas) {
  qvtest::TempRoot root;
  qvtest::ScopedEnv env("QV_ROOT", root.path());
  const std::string path = ms_journal::defaultPath();
  ms_journal::GrantJournal j(path);
  const Entry a = entry(Kind::Define, 1, "a"), z = entry(Kind::Define, 26, "z");
  ASSERT_EQ(j.record(a), 0);
  ASSERT_EQ(j.record(z), 0);
  struct Case {
    const char* why;
    qv_os::Op op;
    bool clears;  // a drop makes the same call
  } cases[] = {
      {"the frame cannot be appended", qv_os::Op::Write, true},
      {"the appended frame cannot be made durable (it stays in the file unflushed)", qv_os::Op::Fsync, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    qv_os::FaultEnv faults;
    qv_os::ScopedEnv use(&faults);
    faults.failOn(c.op, EIO, "grants.journal");
    EXPECT_EQ(j.record(entry(Kind::Define, 2, "b")), EIO);
    EXPECT_EQ(faults.fired(), 1);
    if (!c.clears) continue;
    faults.failOn(c.op, EIO, "grants.journal");
    EXPECT_EQ(j.clear(Kind::Define, a.handle), EIO);  // the entry stays
  }
  ms_journal::GrantJournal again(path);
  std::vector<Entry> got;
  std::string why;
  ASSERT_EQ(again.load(got, &why), 0) << why;
  ASSERT_EQ(got.size(), 2u);
  expectSame(got[0], a);
  expectSame(got[1], z);
  // and the journal in memory agrees with the file: the next change
  // rewrites exactly a, z and the new entry
  ASSERT_EQ(j.record(entry(Kind::Define, 3, "c")), 0);
  ASSERT_EQ(again.load(got, &why), 0);
  ASSERT_EQ(got.size(), 3u);
  expectSame(got[0], a);
  expectSame(got[1], z);
}

TEST(GrantJournal, UnreadableFileIsReportedNotReplayed) {
  qvtest::TempRoot root;
  qvtest::ScopedEnv env("QV_ROOT", root.path());
  root.writeFile("/var/qv/ZARN.VESKAgentRM/grants.journal", "QVGJ 1\nentry define 1.2.3.4.5 1\n");
  ms_journal::GrantJournal j(ms_journal::defaultPath());
  std::vector<Entry> got;
  std::string why;
  EXPECT_EQ(j.load(got, &why), 1);
  EXPECT_EQ(why, "line 2: entry not ended");
  EXPECT_TRUE(got.empty());
}

}  // namespace
