// The journal sink: which process sends (standard error is the journal's
// stream), the fields of a record, their encoding and how a record reaches
// the journal's socket.
#include "journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tessel_base::journal::CatalogueMessage;
using tessel_base::journal::encode;
using tessel_base::journal::fields;
using tessel_base::journal::sendTo;
using tessel_base::journal::stderrIsJournal;

// Checks the journal sink stage by stage: fields builds the NAME=value list of a record, encode
// turns such a list into bytes, and sendTo delivers it to a socket path. stderrIsJournal is driven
// through the JOURNAL_STREAM environment variable. For delivery, JournalSocket plays the receiving
// end in a temporary folder and hands back what arrived, whether it came in the datagram or in a
// passed file, to be compared with encode's bytes for the same fields.
bool has(const std::vector<std::string>& f, const std::string& field) {
  return std::find(f.begin(), f.end(), field) != f.end();
}

bool hasName(const std::vector<std::string>& f, const std::string& name) {
  // rfind from position 0 can match only at the start. The added "=" makes the name whole, so
  // asking for MESSAGE does not find MESSAGE_ID=.
  return std::any_of(f.begin(), f.end(), [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
}

TEST(JournalFields, PriorityFollowsTheCategory) {
  struct Row {
    const char* category;
    const char* priority;
  };
  // The numbers are syslog severities: 3 is an error, 6 is informational.
  const Row rows[] = {
      {.category = "Errors", .priority = "PRIORITY=3"},
      {.category = "Info", .priority = "PRIORITY=6"},
      {.category = "Detail", .priority = "PRIORITY=6"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.category);
    auto f = fields("tolvd", "TOLVD", r.category, "text", nullptr);
    EXPECT_TRUE(has(f, r.priority));
    EXPECT_TRUE(has(f, "MESSAGE=text"));
    EXPECT_TRUE(has(f, "COMPONENT=TOLVD"));
    EXPECT_TRUE(has(f, std::string("CATEGORY=") + r.category));
    EXPECT_TRUE(has(f, "SYSLOG_IDENTIFIER=tolvd"));
    EXPECT_FALSE(hasName(f, "MESSAGE_ID"));  // not a catalogue message
  }
}

TEST(JournalFields, CatalogueMessageCarriesItsId) {
  // Set 1 and number 0x2a end up in the id as eight hex digits each, 00000001 and 0000002a, after
  // a fixed 16-digit start. The separate QV_MSG_NUM field gives the same number in decimal, 42.
  const CatalogueMessage m{"VESKAgentRM.cat", 1, 0x2a, 65543};
  auto f = fields("", "_VKD", "Errors", "class not served", &m);
  EXPECT_TRUE(has(f,
                  "MESSAGE_ID=6c8f1d2a9e4b4f3700000001"
                  "0000002a"));
  EXPECT_TRUE(has(f, "QV_CATALOGUE=VESKAgentRM.cat"));
  EXPECT_TRUE(has(f, "QV_MSG_SET=1"));
  EXPECT_TRUE(has(f, "QV_MSG_NUM=42"));
  EXPECT_TRUE(has(f, "QV_ERROR_ID=65543"));
  EXPECT_FALSE(hasName(f, "SYSLOG_IDENTIFIER"));  // no identifier given
  // another number, another id: one per catalogue message
  const CatalogueMessage other{"VESKAgentRM.cat", 1, 0x2b, 65543};
  auto g = fields("", "_VKD", "Errors", "x", &other);
  EXPECT_TRUE(has(g, "MESSAGE_ID=6c8f1d2a9e4b4f37000000010000002b"));
}

TEST(JournalStream, OnlyWhenStandardErrorIsTheNamedStream) {
  struct stat st;
  ASSERT_EQ(fstat(2, &st), 0);
  // JOURNAL_STREAM has the form device:inode, both decimal, so the expected value is built from
  // what descriptor 2 really is in this run.
  const std::string mine =
      std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  struct Row {
    const char* why;
    std::string value;  // "" unsets it
    bool journal;
  };
  const Row rows[] = {
      {.why = "unset: started by hand", .value = "", .journal = false},
      {.why = "standard error's own device and inode", .value = mine, .journal = true},
      {.why = "another inode: a child whose stderr was redirected",
       .value =
           std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" + std::to_string(st.st_ino + 1),
       .journal = false},
      {.why = "trailing text", .value = mine + "x", .journal = false},
      {.why = "no inode", .value = "12", .journal = false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    // Setting the variable to "" would leave it present but empty, which is a different case from
    // unset.
    if (r.value.empty())
      unsetenv("JOURNAL_STREAM");
    else
      setenv("JOURNAL_STREAM", r.value.c_str(), 1);
    EXPECT_EQ(stderrIsJournal(), r.journal);
  }
  // The environment belongs to the whole process, so the last row's value must not reach later
  // tests.
  unsetenv("JOURNAL_STREAM");
}

TEST(JournalRecord, FieldsInTheNativeFormat) {
  struct Row {
    const char* why;
    std::vector<std::string> fields;
    std::string record;
  };
  // Strings with NUL bytes are given an explicit size, or they would end at the first NUL. The 20
  // bytes are the name and its newline (8), the length (8), "a\nb" (3) and the closing newline
  // (1); the length field says 3, so it does not count that last newline.
  const Row rows[] = {
      {.why = "plain values: one line each",
       .fields = {"MESSAGE=started", "PRIORITY=6"},
       .record = "MESSAGE=started\nPRIORITY=6\n"},
      {.why = "an empty value is still a field", .fields = {"MESSAGE="}, .record = "MESSAGE=\n"},
      {.why = "a value with a newline: its name, its length (8 bytes, little-endian), the bytes",
       .fields = {"MESSAGE=a\nb", "PRIORITY=3"},
       .record = std::string("MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\n", 20) + "PRIORITY=3\n"},
      {.why = "a value with '=' keeps it: only the first one ends the name",
       .fields = {"MESSAGE=x=y"},
       .record = "MESSAGE=x=y\n"},
      // the journal refuses such a record whole: nothing is sent
      {.why = "a field without a name", .fields = {"MESSAGE=ok", "=v"}, .record = ""},
      {.why = "a field without '='", .fields = {"MESSAGE=ok", "PRIORITY"}, .record = ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(encode(r.fields), r.record);
  }
  // a length past one byte keeps its order
  const std::string big(0x0102, 'x');
  // 0x0102 is 258 and the newline makes 259, or 0x0103, so the length field must start 03 01. A
  // value with two different low bytes shows up a swapped order.
  const std::string rec = encode({"MESSAGE=" + big + "\n"});
  ASSERT_EQ(rec.size(), 8 + 8 + big.size() + 1 + 1);
  EXPECT_EQ(rec.substr(0, 16), std::string("MESSAGE\n\x03\x01\0\0\0\0\0\0", 16));
}

// A journal socket of the test's own, in a fresh folder.
class JournalSocket {
 public:
  JournalSocket() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/journal_test.XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    path_ = dir_ + "/socket";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path_.c_str(), path_.size() + 1);
    // The outcome is kept for the test to assert on through bound(), as a constructor cannot use
    // ASSERT, which returns a value-less return.
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{5, 0};  // a missing record fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~JournalSocket() {
    if (fd_ >= 0) close(fd_);
    // Closing a bound Unix socket leaves its name in the file system, and rmdir removes only an
    // empty folder, so the name goes first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }
  // The next record: the datagram's bytes, or those of the file passed with
  // it (*passed is then true, *seals the file's seals).
  std::string receive(bool* passed, int* seals) {
    std::string data(1 << 16, '\0');
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{data.data(), data.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    *passed = false;
    // A timeout ends here too; the text equals no encoded record, so the caller's comparison fails
    // and shows it.
    if (n < 0) return "(nothing received)";
    data.resize(static_cast<size_t>(n));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    // Without a passed descriptor the datagram itself is the record.
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return data;
    int file = -1;
    // Copied bytewise because CMSG_DATA is not guaranteed to be aligned for an int.
    memcpy(&file, CMSG_DATA(c), sizeof file);
    *passed = true;
    *seals = fcntl(file, F_GET_SEALS);
    std::string content;
    char buf[65536];
    ssize_t r;
    // A passed descriptor shares its file position with the sender's, which may stand at the end
    // after writing. pread with its own offset reads from the start regardless.
    while ((r = pread(file, buf, sizeof buf, static_cast<off_t>(content.size()))) > 0)
      content.append(buf, static_cast<size_t>(r));
    // Receiving the descriptor made a new one in this process, which has to be closed here.
    close(file);
    // Any bytes sent along with the file stay in front of its content, so stray ones would break
    // the comparison.
    return data + content;
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(JournalSend, RecordsReachTheSocket) {
  JournalSocket journal;
  ASSERT_TRUE(journal.bound());
  struct Row {
    const char* why;
    size_t message;  // bytes of MESSAGE
    bool passed;     // as a memory file
  };
  const Row rows[] = {
      {.why = "a record of a line: one datagram", .message = 40, .passed = false},
      // larger than any datagram the socket takes (its default buffers)
      {.why = "a record too large for a datagram: a sealed file", .message = 4 << 20, .passed = true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    const std::vector<std::string> f = {"MESSAGE=" + std::string(r.message, 'm'), "PRIORITY=6"};
    // Sender and receiver share one thread: the record has to wait in the socket's queue until
    // receive is called.
    ASSERT_TRUE(sendTo(journal.path(), f));
    bool passed = false;
    int seals = 0;
    EXPECT_EQ(journal.receive(&passed, &seals), encode(f));
    EXPECT_EQ(passed, r.passed);
    // the journal takes a passed file only when it can no longer change
    if (passed)
      EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
                F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  }
  EXPECT_FALSE(sendTo(journal.path(), {"MESSAGE"}));              // refused whole
  EXPECT_FALSE(sendTo(journal.path() + ".none", {"MESSAGE=x"}));  // no journal there
}

}  // namespace
