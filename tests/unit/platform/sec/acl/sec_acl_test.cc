// ACL library stand-in: permission letters, entries, ACL edits, the byte
// form's checks and the text form.
#include "sec_acl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The permission rows come from a macro of the library's header and are wrapped in one set that
// the calls below share. The expected masks in the tests rest on these rows: r is 0x1, w is 0x2, x
// is 0x4, a is 0x8 and c is 0x100.
const lv_acl_permission_t kPerms[] = {LV_ACL_PERMISSION_ROWS};
const lv_acl_permission_set_t kSet = {std::size(kPerms), kPerms};

using Bytes = std::vector<uint8_t>;

// Copies the contents, so the result stays valid after the descriptor is edited or released. An
// empty ACL of length 0 with a null value gives an empty vector.
Bytes bytesOf(const sec_buffer_desc& b) {
  const uint8_t* p = static_cast<const uint8_t*>(b.value);
  return Bytes(p, p + b.length);
}

// Any failure becomes "<error>", which no expected text equals, so a comparison in a test fails
// visibly. The text belongs to the caller and is given back with free, after it has been copied
// into the string.
std::string textOf(const Bytes& b) {
  char* t = nullptr;
  if (sec_acl_to_text(b.data(), static_cast<uint32_t>(b.size()), &kSet, &t) != SEC_S_OK) {
    return "<error>";
  }
  std::string s(t);
  free(t);
  return s;
}

// Entry made for a test, released at scope end.
struct Entry {
  // Checks with EXPECT, because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  Entry(uint32_t type, const char* perms, const char* id) {
    uint32_t mask = 0;
    EXPECT_EQ(sec_translate_perms(perms, &kSet, &mask), SEC_S_OK);
    EXPECT_EQ(sec_create_acle(type, mask, "unix", id, &e), SEC_S_OK);
  }
  // The handle is released exactly once per object, so an Entry must not be copied: both copies
  // would release the same handle.
  ~Entry() { sec_release_acle(e); }
  sec_acle_t e = nullptr;
};

TEST(SecAcl, TranslatePerms) {
  struct Case {
    const char* perms;
    int rc;
    uint32_t mask;
  };
  const Case cases[] = {{"rwxa", SEC_S_OK, 0xf}, {"r", SEC_S_OK, 0x1},  {"rx", SEC_S_OK, 0x5},
                        {"", SEC_S_OK, 0},       {"rr", SEC_S_OK, 0x1}, {"c", SEC_S_OK, 0x100},
                        {"rz", SEC_E_ARG, 0},    {"R", SEC_E_ARG, 0},   {nullptr, SEC_E_ARG, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perms ? c.perms : "(null)");
    // Starts at a value that no row expects. The refused rows expect 0, so a failing call must
    // clear the mask and not leave 77, nor the bits of the letters it read before the bad one, as
    // in "rz".
    uint32_t mask = 77;
    EXPECT_EQ(sec_translate_perms(c.perms, &kSet, &mask), c.rc);
    EXPECT_EQ(mask, c.mask);
  }
}

TEST(SecAcl, CreateRefusesBadNames) {
  // One character over the limit. The table below borrows its c_str(), so the string has to
  // outlive the loop.
  std::string tooLong(SEC_ACL_MAX_NAME + 1, 'h');
  struct Case {
    const char* mech;
    const char* id;
    int rc;
  };
  const Case cases[] = {{"unix", "root@h", SEC_S_OK},
                        {"unix", "", SEC_E_ARG},         // empty identity
                        {"", "h", SEC_E_ARG},            // empty mechanism
                        {"unix", "a b", SEC_E_ARG},      // blank
                        {"unix", "a\nroot", SEC_E_ARG},  // control character
                        {"unix", "a\x7f", SEC_E_ARG},    // DEL
                        {"unix", tooLong.c_str(), SEC_E_ARG},
                        {nullptr, "h", SEC_E_ARG},
                        {"unix", nullptr, SEC_E_ARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "(null)");
    // Starts non-null so that the next check can tell a handle the call set to null from one it
    // never touched.
    sec_acle_t e = reinterpret_cast<sec_acle_t>(1);
    EXPECT_EQ(sec_create_acle(4, 1, c.mech, c.id, &e), c.rc);
    EXPECT_EQ(e == nullptr, c.rc != SEC_S_OK);
    sec_release_acle(e);
  }
}

TEST(SecAcl, AddAndDeleteKeepOrderAndUniqueness) {
  // rootAgain differs from root in its mask alone, and other differs from root in type and mask.
  // Together they show which fields make two entries the same.
  Entry root(SEC_ACLE_TYPE_USER, "rwxa", "root@h1"), host(SEC_ACLE_TYPE_HOST, "r", "h1"),
      rootAgain(SEC_ACLE_TYPE_USER, "rx", "root@h1"), other(SEC_ACLE_TYPE_HOST, "r", "root@h1");
  sec_buffer_desc acl = {0, nullptr};  // an empty ACL
  ASSERT_EQ(sec_add_acle_to_acl(root.e, &acl), SEC_S_OK);
  ASSERT_EQ(sec_add_acle_to_acl(host.e, &acl), SEC_S_OK);
  EXPECT_EQ(textOf(bytesOf(acl)), "user\tunix\troot@h1\trwxa\nhost\tunix\th1\tr\n");
  // Same type, mechanism and identity: the mask is replaced in place.
  ASSERT_EQ(sec_add_acle_to_acl(rootAgain.e, &acl), SEC_S_OK);
  // Another type code with the same identity is another entry.
  ASSERT_EQ(sec_add_acle_to_acl(other.e, &acl), SEC_S_OK);
  EXPECT_EQ(textOf(bytesOf(acl)), "user\tunix\troot@h1\trx\nhost\tunix\th1\tr\nhost\tunix\troot@h1\tr\n");
  EXPECT_EQ(sec_del_acle_from_acl(root.e, &acl), SEC_S_OK);  // mask is not compared
  // The first delete removed the single match, so a repeat finds nothing and says so.
  EXPECT_EQ(sec_del_acle_from_acl(root.e, &acl), SEC_E_NOTFOUND);
  EXPECT_EQ(sec_del_acle_from_acl(other.e, &acl), SEC_S_OK);
  EXPECT_EQ(sec_del_acle_from_acl(host.e, &acl), SEC_S_OK);
  EXPECT_EQ(textOf(bytesOf(acl)), "");
  sec_release_acl(&acl);
  EXPECT_EQ(acl.value, nullptr);
  EXPECT_EQ(acl.length, 0);
}

// Numbers are big-endian. Offsets used by the tests below: magic 0, version 4, reserved bytes from
// 5, count 8 to 11, type 12, mask 16, mechanism length 20 and its text 22, identity length 26 and
// its text 28. The whole is 34 bytes.
Bytes sample() {
  // One entry: user, mask rx, "unix", "root@h".
  return {'Q', 'A', 'C', 'L', 1, 0,   0,   0,   0,   0, 0, 1,   0,   0,   0,   4,   0,
          0,   0,   5,   0,   4, 'u', 'n', 'i', 'x', 0, 6, 'r', 'o', 'o', 't', '@', 'h'};
}

TEST(SecAcl, ReadChecksEveryField) {
  struct Case {
    const char* why;
    Bytes bytes;
    int rc;
  };
  std::vector<Case> cases = {{"good", sample(), SEC_S_OK}, {"empty is an empty ACL", {}, SEC_S_OK}};
  // Changes a single byte of a fresh sample, so each case has one cause. For example damaged(27,
  // 7) makes the identity claim bytes 28 to 34, while the last byte is at 33.
  auto damaged = [](size_t at, uint8_t v) {
    Bytes b = sample();
    b[at] = v;
    return b;
  };
  cases.push_back({"bad magic", damaged(0, 'X'), SEC_E_ACLDATA});
  cases.push_back({"unknown version", damaged(4, 2), SEC_E_ACLDATA});
  cases.push_back({"reserved byte set", damaged(6, 1), SEC_E_ACLDATA});
  cases.push_back({"count larger than the data", damaged(11, 2), SEC_E_ACLDATA});
  cases.push_back({"huge count", damaged(8, 0xff), SEC_E_ACLDATA});
  cases.push_back({"mechanism length past the end", damaged(21, 200), SEC_E_ACLDATA});
  cases.push_back({"empty mechanism", damaged(21, 0), SEC_E_ACLDATA});
  cases.push_back({"identity length past the end", damaged(27, 7), SEC_E_ACLDATA});
  cases.push_back({"control character in identity", damaged(30, '\n'), SEC_E_ACLDATA});
  cases.push_back({"blank in mechanism", damaged(23, ' '), SEC_E_ACLDATA});
  Bytes trailing = sample();
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing, SEC_E_ACLDATA});
  const Bytes good = sample();
  // Tries each proper prefix, 1 to 33 bytes. It starts at 1 because length 0 is a valid, empty
  // ACL.
  for (size_t cut = 1; cut < good.size(); ++cut) {
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + cut), SEC_E_ACLDATA});
  }
  Bytes twice = good;
  // The count is raised to match the second copy of the entry, bytes 12 to 33, so the data is well
  // formed and just the repetition can be refused.
  twice[11] = 2;
  twice.insert(twice.end(), good.begin() + 12, good.end());
  cases.push_back({"repeated entry", twice, SEC_E_ACLDATA});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + " length " + std::to_string(c.bytes.size()));
    // Neither field is a valid result, so a refused read has to reset the pointer itself. It also
    // keeps the release below from being handed the made-up address.
    sec_buffer_desc acl = {99, reinterpret_cast<void*>(1)};
    EXPECT_EQ(sec_read_acl_from_data(static_cast<uint32_t>(c.bytes.size()), c.bytes.data(), &acl), c.rc);
    if (c.rc == SEC_S_OK) {
      EXPECT_EQ(bytesOf(acl), c.bytes);
    } else {
      EXPECT_EQ(acl.value, nullptr);
    }
    sec_release_acl(&acl);
  }
}

TEST(SecAcl, EditOfDamagedBufferLeavesItAlone) {
  Entry host(SEC_ACLE_TYPE_HOST, "r", "h1");
  Bytes bad = sample();
  bad[0] = 'X';
  // Points straight into the vector, which owns the memory, so this descriptor must not go to
  // sec_release_acl.
  sec_buffer_desc acl = {static_cast<int32_t>(bad.size()), bad.data()};
  EXPECT_EQ(sec_add_acle_to_acl(host.e, &acl), SEC_E_ACLDATA);
  EXPECT_EQ(sec_del_acle_from_acl(host.e, &acl), SEC_E_ACLDATA);
  // A refused edit must not swap in a new buffer or free the one it was given.
  EXPECT_EQ(acl.value, bad.data());
}

TEST(SecAcl, TextForm) {
  EXPECT_EQ(textOf(sample()), "user\tunix\troot@h\trx\n");
  struct Case {
    const char* text;
    int rc;
    const char* back;
  };
  // Input fields may be split by blanks or tabs, and comment lines, empty lines and a missing last
  // newline are accepted. Output is one fixed form: 8 comes back as host and 0x3 as rw, while 17
  // has no word and stays a number. An empty mask is written as "-". 4294967296 is 2^32, one more
  // than a 32-bit type can hold.
  const Case cases[] = {
      {"user unix root@h rx", SEC_S_OK, "user\tunix\troot@h\trx\n"},
      {"# c\n\nhost\tunix\th\t-\n", SEC_S_OK, "host\tunix\th\t-\n"},
      {"17 krb5 x 0x10000\n", SEC_S_OK, "17\tkrb5\tx\t0x10000\n"},  // unknown bit stays hex
      {"8 unix h 0x3\n", SEC_S_OK, "host\tunix\th\trw\n"},
      {"", SEC_S_OK, ""},
      {"user unix root@h\n", SEC_E_ACLDATA, nullptr},              // three fields
      {"user unix root@h rx extra\n", SEC_E_ACLDATA, nullptr},     // five fields
      {"admin unix h r\n", SEC_E_ACLDATA, nullptr},                // unknown type word
      {"4294967296 unix h r\n", SEC_E_ACLDATA, nullptr},           // type overflows
      {"user unix h rz\n", SEC_E_ACLDATA, nullptr},                // unknown letter
      {"user unix h 0xg\n", SEC_E_ACLDATA, nullptr},               // bad hex
      {"host unix h r\nhost unix h w\n", SEC_E_ACLDATA, nullptr},  // repeated entry
      {"host unix h\x01 r\n", SEC_E_ACLDATA, nullptr},             // control character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sec_buffer_desc acl = {0, nullptr};
    ASSERT_EQ(sec_acl_from_text(c.text, &kSet, &acl), c.rc);
    // Rows that must fail have a null back, as there is no ACL to turn into text.
    if (c.back != nullptr) {
      EXPECT_EQ(textOf(bytesOf(acl)), c.back);
    }
    sec_release_acl(&acl);
  }
}

}  // namespace
