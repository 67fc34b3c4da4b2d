// tolvd's matching of ACL-file identities: whole names, case-insensitive,
// never a prefix of an entry nor an entry a prefix of the session's name.
#include "acl_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvd::AclRules;
using tolvd::Identity;

// Each test parses a small ACL text and asks fileAllows about one identity at a time, so parsing
// and matching are checked together. The first test runs a table of user and host pairs through
// this helper, which gives each identity a single host. The second passes a default Identity
// instead.
Identity remote(const std::string& user, const std::string& host) {
  Identity id;
  tolvd::setIdentity(&id, user, {host});
  return id;
}

TEST(AclRules, IdentitiesCompareWhole) {
  // ADMIN and guest are equally long, so both padded names have 133 characters and differ only
  // after the 128th. A comparison that stopped there would let guest in.
  const std::string pad(128, 'u');
  const std::string file = "T.Class\n\t" + pad + "ADMIN@LOCALHOST\t* rw\n\troot@h.example\t* rw\n";
  AclRules rules = tolvd::parseAclRules(file, nullptr);
  struct Case {
    std::string user, host;
    bool write;
    const char* why;
  } cases[] = {
      {.user = pad + "ADMIN", .host = "LOCALHOST", .write = true, .why = "the long entry itself"},
      {.user = pad + "admin", .host = "localhost", .write = true, .why = "case does not matter"},
      {.user = pad + "guest",
       .host = "LOCALHOST",
       .write = false,
       .why = "the same first 128 characters are another name"},
      {.user = pad, .host = "LOCALHOST", .write = false, .why = "a prefix of the entry is another name"},
      {.user = "root", .host = "h.example", .write = true, .why = "a short entry"},
      {.user = "root",
       .host = "h.example.evil",
       .write = false,
       .why = "an entry that is a prefix of the name"},
      {.user = "roo", .host = "h.example", .write = false, .why = "a name that is a prefix of the entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(tolvd::fileAllows(rules, "T.Class", remote(c.user, c.host), false, true), c.write);
  }
}

TEST(AclRules, AnyoneComparesWhole) {
  AclRules rules = tolvd::parseAclRules("OTHER\n\tANYONEX\t* r\n", nullptr);
  EXPECT_FALSE(tolvd::fileAllows(rules, "T.Class", Identity{}, false, false)) << "ANYONEX is not ANYONE";
  // The same rule without the X grants access, which shows that the refusal above came from the
  // name and not from the OTHER section or the r right.
  rules = tolvd::parseAclRules("OTHER\n\tanyone\t* r\n", nullptr);
  EXPECT_TRUE(tolvd::fileAllows(rules, "T.Class", Identity{}, false, false));
}

}  // namespace
