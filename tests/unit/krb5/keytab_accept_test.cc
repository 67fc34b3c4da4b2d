// The keytab action end to end on the node's real key and Debian's Kerberos
// libraries: merge, duplicates, Heimdal refusal, decryption failures, input
// shapes, file modes and the file mask.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "keytab_internal.h"
#include "krb5_fixture.h"
#include "krb5_test_util.h"
#include "qv_values.h"
#include "veskkrb5.h"

using namespace krb5test;

namespace {

// The action input: one QV_BINARY_PTR element holding msg.
struct KeyInput {
  // Zeroed storage with room for ten elements, handed over through a cast in get(). The action has
  // to go by element_count, which is 1 here.
  sdArray10 sd{};
  qv_binary* bin = nullptr;
  explicit KeyInput(const std::string& msg) {
    // The message bytes follow the length field in one allocation. The size of the whole struct is
    // added to the message, so there is at least enough room, and length counts the message bytes
    // alone.
    bin = static_cast<qv_binary*>(calloc(1, sizeof(qv_binary) + msg.size()));
    bin->length = (qv_uint32_t)msg.size();
    memcpy(bin->data, msg.data(), msg.size());
    sd.element_count = 1;
    sd.elements[0].data_type = QV_BINARY_PTR;
    sd.elements[0].value.ptr_binary = bin;
  }
  // The buffer belongs to this object, so the object must outlive the call that reads it.
  ~KeyInput() { free(bin); }
  qv_structured_data* get() { return reinterpret_cast<qv_structured_data*>(&sd); }
};

// Sends one message through the action and returns its result code. When asked, it also gives the
// error's message number, or 0 if no error was set. The number is copied out before the error is
// released.
int push(const std::string& msg, int* errNum = nullptr) {
  KeyInput in(msg);
  cu_error_t* err = nullptr;
  int rc = updatekeytab(&err, in.get());
  if (errNum) *errNum = err ? err->cu_msg_num : 0;
  cu_rel_error(err);
  return rc;
}

// Two versions of one principal and one entry of another, so a merge that matched entries by
// principal alone would lose one.
const std::vector<Entry> kThree = {
    {"host/node1@EXAMPLE.COM", 1, "aes128-cts-hmac-sha1-96", "first"},
    {"host/node1@EXAMPLE.COM", 2, "aes256-cts-hmac-sha1-96", "second"},
    {"nfs/node1@EXAMPLE.COM", 5, "aes256-cts-hmac-sha1-96", "third"},
};

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  // The bytes are read as unsigned, since a negative char would make the shift give an index
  // outside the digit table.
  for (unsigned char c : s) {
    h.push_back(d[c >> 4]);
    h.push_back(d[c & 15]);
  }
  return h;
}

TEST_F(Krb5Test, PushedKeytabIsMergedKeepingEntriesAndAddingNoDuplicate) {
  useMit();
  // The node's keytab already holds an entry of its own.
  ASSERT_EQ(makeKeytab(keytab_, {{"host/old@EXAMPLE.COM", 3, "aes128-cts-hmac-sha1-96", "old"}}), "");
  std::string sent = root_ + "/sent.kt";
  ASSERT_EQ(makeKeytab(sent, kThree), "");
  std::string plain = readFile(sent);
  std::string msg = encryptFor(nodePublicKey(), plain);

  // Sets a known mask first, so the check after the push has a definite value to expect.
  umask(022);
  ASSERT_EQ(push(msg), 0) << logText();
  // The only way to read the mask is to set it: umask returns the previous value, and passing 022
  // again leaves it as it was.
  EXPECT_EQ(umask(022), 022) << "the file mask is the caller's again";

  std::vector<std::string> want = listKeytab(sent);
  want.push_back("3 host/old@EXAMPLE.COM (aes128-cts-hmac-sha1-96)");
  // The comparison below is by position, so the added entry has to be moved to its sorted place.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listKeytab(keytab_), want);
  // Three sent and one already held. This also guards against a listing of the sent file that came
  // out short, which would otherwise pass as the expected value.
  EXPECT_EQ(want.size(), 4u);

  ASSERT_EQ(push(msg), 0) << logText();
  EXPECT_EQ(listKeytab(keytab_), want) << "a second push adds no duplicate";

  // The work file holds the decrypted keys, so a successful merge has to remove it.
  EXPECT_FALSE(exists(work_)) << "the plaintext keytab is not kept after the merge";
  EXPECT_EQ(modeOf(root_ + "/var/qv/IW/sec/krb5/vesk/k5keytabs"), 0700);
  std::string log = logText();
  EXPECT_NE(log.find("2657-001 This command invoked as : process_krb5_key"), std::string::npos) << log;
  EXPECT_NE(log.find("2657-005 process_krb5_key exiting with return code = 0."), std::string::npos) << log;
  // Nothing of the keys reaches the log.
  EXPECT_EQ(log.find(hex(plain.substr(16, 16))), std::string::npos);
  // The same 16 bytes are looked for in raw form as well as in hex, since either would expose part
  // of the keytab.
  EXPECT_EQ(log.find(plain.substr(16, 16)), std::string::npos);
}

// A push is accepted only when every entry it carries can be read back
// from the node's keytab: a keytab cut short is refused before anything is
// merged, and a node keytab whose bad record hides what was added fails.
TEST_F(Krb5Test, MergeReadsTheWholeInputAndReadsBackWhatItAdded) {
  useMit();
  std::string sent = root_ + "/sent.kt";
  ASSERT_EQ(makeKeytab(sent, kThree), "");
  // The cut cases are made from these bytes, so they differ from an accepted keytab only in where
  // they end.
  const std::string whole = readFile(sent);
  // a record whose length claims more than the file holds, then nothing
  const std::string badRecord = std::string("\x05\x02", 2) + std::string("\x00\x00\x00\x40", 4) + "garbage";
  struct Case {
    const char* what;
    std::string plain;     // the keytab sent
    std::string nodeHeld;  // the node's keytab before the push ("": none)
  } cases[] = {
      {.what = "cut in half", .plain = whole.substr(0, whole.size() / 2), .nodeHeld = ""},
      {.what = "cut by one byte", .plain = whole.substr(0, whole.size() - 1), .nodeHeld = ""},
      {.what = "no keytab at all", .plain = "not a keytab", .nodeHeld = ""},
      {.what = "a bad record in the node's keytab", .plain = whole, .nodeHeld = badRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a node keytab, so entries from an earlier one cannot hide a failure
    // or cause one.
    unlink(keytab_.c_str());
    // The bad record's length 00 00 00 40 claims 64 bytes, but only the 7 of "garbage" follow.
    if (!c.nodeHeld.empty()) writeFile(keytab_, c.nodeHeld);
    const std::vector<std::string> before =
        c.nodeHeld.empty() ? std::vector<std::string>{} : listKeytab(keytab_);
    int errNum = 0;
    EXPECT_NE(push(encryptFor(nodePublicKey(), c.plain), &errNum), 0) << logText();
    EXPECT_EQ(errNum, 61);
    // Contents are compared only where the node held no keytab, so the listing has to stay empty.
    // With the bad record in place only the refusal is checked.
    if (c.nodeHeld.empty()) {
      EXPECT_EQ(listKeytab(keytab_), before) << "nothing of a cut keytab is merged";
    }
  }
  // the whole keytab is accepted and every entry is there
  unlink(keytab_.c_str());
  // Shows that the refusals came from the damage and not from the setup, since the same keytab now
  // goes through uncut.
  ASSERT_EQ(push(encryptFor(nodePublicKey(), whole)), 0) << logText();
  EXPECT_EQ(listKeytab(keytab_), listKeytab(sent));
}

// The framing is read before the library sees the file: whole keytabs give
// their entry count, anything cut short -1.
TEST(KeytabFrame, RecordsAreCountedAndACutIsRefused) {
  // Builds one record: a 4-byte length with the high byte first, then the body. A positive length
  // is followed by that many fill bytes, a negative one marks a hole of that many zero bytes, and
  // zero stands alone.
  auto rec = [](uint32_t len, char fill) {
    std::string r = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                     static_cast<char>(len)};
    if (static_cast<int32_t>(len) > 0) r += std::string(len, fill);
    // For -4 the length bytes are ff ff ff fc and 4 zero bytes follow. The length is read as
    // signed before it is negated, otherwise it would count as a huge positive one.
    if (static_cast<int32_t>(len) < 0)
      r += std::string(static_cast<size_t>(-static_cast<int32_t>(len)), '\0');
    return r;
  };
  // The length is given explicitly, as in the other byte strings here, because a literal with a
  // zero byte in it would otherwise end there.
  const std::string v2("\x05\x02", 2);
  struct Case {
    const char* what;
    std::string bytes;
    // 0 is a valid answer for a keytab without entries, so a refusal needs a value of its own, -1.
    long count;
  } cases[] = {
      {.what = "header only", .bytes = v2, .count = 0},
      {.what = "two records", .bytes = v2 + rec(3, 'a') + rec(5, 'b'), .count = 2},
      {.what = "a hole between",
       .bytes = v2 + rec(3, 'a') + rec(static_cast<uint32_t>(-4), 0) + rec(2, 'c'),
       .count = 2},
      {.what = "a zero length ends the entries", .bytes = v2 + rec(3, 'a') + rec(0, 0) + "junk", .count = 1},
      {.what = "record cut short", .bytes = (v2 + rec(5, 'b')).substr(0, 2 + 4 + 4), .count = -1},
      {.what = "length cut short", .bytes = v2 + rec(3, 'a') + std::string("\x00\x00", 2), .count = -1},
      {.what = "hole cut short", .bytes = v2 + std::string("\xff\xff\xff\xf0", 4), .count = -1},
      {.what = "bad version", .bytes = std::string("\x05\x03", 2), .count = -1},
      {.what = "not a keytab", .bytes = "xy", .count = -1},
      {.what = "empty", .bytes = "", .count = -1},
  };
  // Holes are stepped over and not counted, so 3 bytes, a hole and 2 bytes make 2 records. The
  // record cut short keeps 2 + 4 + 4 bytes, which leaves 4 of the 5 its length claims. The cut
  // hole claims 16 bytes (ff ff ff f0 is -16) and has none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        vesk_krb5::keytabRecordCount(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
        c.count);
  }
}

TEST_F(Krb5Test, WritableDefaultNameIsUsedAsItIs) {
  useMit();
  // KRB5_KTNAME names the default keytab, and WRFILE: already marks it as writable. The push must
  // accept the name with that prefix and still reach the file at keytab_.
  setenv("KRB5_KTNAME", ("WRFILE:" + keytab_).c_str(), 1);
  std::string sent = root_ + "/sent.kt";
  ASSERT_EQ(makeKeytab(sent, {kThree[0]}), "");
  ASSERT_EQ(push(encryptFor(nodePublicKey(), readFile(sent))), 0) << logText();
  EXPECT_EQ(listKeytab(keytab_), listKeytab(sent));
}

TEST_F(Krb5Test, HeimdalIsRefusedAndTheWorkFileKeptWithTheNewBytesOnly) {
  useHeimdal();
  // The larger keytab is sent first and the smaller one second, so a work file that was
  // overwritten without being emptied would keep a tail of the first.
  std::string big = root_ + "/big.kt", small = root_ + "/small.kt";
  ASSERT_EQ(makeKeytab(big, kThree), "");
  ASSERT_EQ(makeKeytab(small, {kThree[0]}), "");
  int errNum = 0;
  EXPECT_NE(push(encryptFor(nodePublicKey(), readFile(big)), &errNum), 0);
  EXPECT_EQ(errNum, 61);
  // An older work file with a wider mode is narrowed when it is rewritten.
  ASSERT_EQ(chmod(work_.c_str(), 0644), 0);
  // Works on the file left by the first push, which now has mode 0644. The checks below need both
  // its contents and its mode to be replaced.
  EXPECT_NE(push(encryptFor(nodePublicKey(), readFile(small))), 0);
  std::string log = logText();
  EXPECT_NE(
      log.find("2657-053 Automatic keyfile update is not supported using Heimdal Kerberos Libraries. You can "
               "used the transferred keytab in " +
               work_),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("2657-022"), std::string::npos);
  // Unlike after a merge, the work file has to stay, because the logged message sends the
  // administrator to it.
  ASSERT_TRUE(exists(work_));
  EXPECT_EQ(readFile(work_), readFile(small)) << "the work file holds exactly the last keytab";
  EXPECT_EQ(modeOf(work_), 0600);
  // The refusal must come before the node's keytab is touched, so it is not even created.
  EXPECT_FALSE(exists(keytab_));
}

// A default keytab the library cannot add to (not a keytab) fails the
// action: the entries did not arrive.
TEST_F(Krb5Test, EntryThatCannotBeAddedFailsTheAction) {
  useMit();
  // The content lacks the keytab version bytes, so the pushed keytab is sound and the failure can
  // only come from the node's side.
  writeFile(keytab_, "not a keytab at all");
  std::string sent = root_ + "/sent.kt";
  ASSERT_EQ(makeKeytab(sent, {kThree[0]}), "");
  int errNum = 0;
  EXPECT_NE(push(encryptFor(nodePublicKey(), readFile(sent)), &errNum), 0);
  EXPECT_EQ(errNum, 61);
  std::string log = logText();
  // The log must name the library call that failed.
  EXPECT_NE(log.find("krb5_kt_add_entry"), std::string::npos) << log;
  // The file the library could not use is left byte for byte as it was.
  EXPECT_EQ(readFile(keytab_), "not a keytab at all");
}

TEST_F(Krb5Test, MessageThatDoesNotDecryptIsLoggedWithLengthAndFirstByte) {
  useMit();
  std::string sent = root_ + "/sent.kt";
  ASSERT_EQ(makeKeytab(sent, {kThree[0]}), "");
  // Three different ways to fail: framing that is not recognised, a well-formed message under the
  // wrong key, and a correct message cut to its first 100 bytes. They must all report the same
  // error.
  struct Case {
    const char* why;
    std::string msg;
  } cases[] = {
      {"framing of another form", std::string("\x02\x00\x00\x00\x05", 5) + std::string(128, 'x')},
      {"made for another node's key", encryptFor(otherPublicKey(), readFile(sent))},
      {"truncated message", encryptFor(nodePublicKey(), readFile(sent)).substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The log is removed before each case, otherwise lines from an earlier one would satisfy the
    // searches below.
    remove(log_.c_str());
    int errNum = 0;
    EXPECT_NE(push(c.msg, &errNum), 0);
    EXPECT_EQ(errNum, 61);
    std::string log = logText();
    EXPECT_NE(log.find("2657-020 Error returned from mss_rsa_decrypt_message return code="),
              std::string::npos)
        << log;
    char want[96];
    // The length is decimal and the first byte is hex without a leading zero: the first case has 5
    // + 128 = 133 bytes and starts with 02, so it reads length=133 firstdata=2. The cast to
    // unsigned char keeps a byte of 0x80 or more from printing as ffffff80.
    snprintf(want, sizeof want, "2657-048 process_krb5_keytab received length=%zu firstdata=%x", c.msg.size(),
             (unsigned char)c.msg[0]);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    // Nothing was decrypted, so no work file may appear.
    EXPECT_FALSE(exists(work_));
  }
}

TEST_F(Krb5Test, InputOfAnotherShapeIsRefusedWithoutLog) {
  // The accepted shape is exactly one element of type QV_BINARY_PTR. This input has the right type
  // but two elements, and their pointers are null, so it has to be refused by its count before
  // either is followed.
  sdArray10 two{};
  two.element_count = 2;
  two.elements[0].data_type = two.elements[1].data_type = QV_BINARY_PTR;
  // Here the count is right and the type is wrong.
  sdArray10 text{};
  text.element_count = 1;
  text.elements[0].data_type = QV_CHAR_PTR;
  text.elements[0].value.ptr_char = const_cast<char*>("x");
  sdArray10 none{};
  for (sdArray10* sd : {&two, &text, &none}) {
    cu_error_t* err = nullptr;
    EXPECT_NE(updatekeytab(&err, reinterpret_cast<qv_structured_data*>(sd)), 0);
    // An ASSERT, because the next lines read through err.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_msg_num, 68);
    EXPECT_STREQ(err->cu_msg_default, "2657-047 Invalid data received by updatekeytab .\n");
    cu_rel_error(err);
  }
  cu_error_t* err = nullptr;
  // A null input must be refused as well, but here only a nonzero result is required, not a
  // particular message.
  EXPECT_NE(updatekeytab(&err, nullptr), 0);
  cu_rel_error(err);
  // Holds for all four calls: the shape is checked before any logging starts, so the log file is
  // never created.
  EXPECT_FALSE(exists(log_));
}

}  // namespace
