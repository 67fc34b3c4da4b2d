// MgmtSvrInfo::Parse and its printable copy: the slot strings of the
// firmware console slots, good and bad, as a table; the key never traced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MgmtSvrInfo.h"
#include "trace_capture.h"

namespace {

// Feeds slot strings to MgmtSvrInfo and checks the result code, the stored fields, the printable
// copy and the trace. Most strings are kBase, a complete slot, with one field removed by without()
// or changed by replaced(), so a failure points at that one change. In the tables 0 is a parsed
// slot, 1 a required field that is missing and 2 a value that is empty or refused. Tables use a
// fresh record for each case, so nothing carries over. kKey has to stay above kBase, which is
// built from it during static initialization.
const std::string kKey = "00112233445566778899aabbccddeeff";  // 16 bytes as text
const std::string kBase = "OxelIPAddr=10.0.0.5;OxelHostName=hmc1.example;TOLVKey=" + kKey +
                          ";TOLVKeyLength=16;PelkStat=0;OxelName=hmc1";

// Removes a field from the first match of its text through the next semicolon. The argument should
// include the equals sign: "TOLVKey=" does not match "TOLVKeyLength=", while "TOLVKey" alone could
// match either. A string without the field comes back unchanged.
std::string without(std::string s, const std::string& field) {
  const size_t at = s.find(field);
  if (at == std::string::npos) return s;
  size_t end = s.find(';', at);
  // For a field in the middle the semicolon goes too; for the last field the erase runs to the end
  // of the string.
  end = end == std::string::npos ? s.size() : end + 1;
  s.erase(at, end - at);
  // Removing the last field leaves the separator before it: without OxelName, kBase would end in
  // "PelkStat=0;".
  if (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

// Changes the first match only. When the text is not found the string comes back as it was, so a
// mistyped pattern would quietly test the unchanged slot.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// One slot and what Parse must leave behind, on failure as well. ipCount includes the primary
// address. A status of -1 is what remains when PelkStat is absent, empty or not reached, so the
// column also shows how far a failed parse got: a missing key leaves -1, but a missing console
// name leaves 0 because the status was read before it.
struct Case {
  const char* what;
  std::string slot;
  int rc;
  int ipCount;
  int status;
  const char* trace;  // a record the parse must write, or null
};

TEST(SlotParse, FieldsAndResultsOfEachEdgeCase) {
  const std::string twelve = [] {
    std::string t;
    for (int i = 1; i <= 12; ++i) t += (i > 1 ? "," : "") + std::string("10.1.0.") + std::to_string(i);
    return t;
  }();
  // Nine addresses and the primary one make exactly ten, the point where the list is full but
  // nothing has been dropped.
  const std::string nine = [] {
    std::string t;
    for (int i = 1; i <= 9; ++i) t += (i > 1 ? "," : "") + std::string("10.1.0.") + std::to_string(i);
    return t;
  }();
  const std::vector<Case> cases = {
      {"all seven fields, no additional addresses", kBase, 0, 1, 0, nullptr},
      {"no PelkStat and no OxelName: parsed", without(without(kBase, "PelkStat="), "OxelName="), 0, 1, -1,
       "Missing field [PelkStat=] in RTAS string"},
      // a bad status is refused and stays in the record
      {"status 7", replaced(kBase, "PelkStat=0", "PelkStat=7"), 2, 1, 7,
       "ERROR - RTAS info contains PelkStat=7, but 7 is not a valid value."},
      {"status -1", replaced(kBase, "PelkStat=0", "PelkStat=-1"), 2, 1, -1,
       "ERROR - RTAS info contains PelkStat=-1, but -1 is not a valid value."},
      // a status that does not fit an int is refused, not wrapped into range
      {"status overflows", replaced(kBase, "PelkStat=0", "PelkStat=4294967296"), 2, 1, 2147483647,
       "but 4294967296 is not a valid value."},
      {"status 4 is the top of the range", replaced(kBase, "PelkStat=0", "PelkStat=4"), 0, 1, 4, nullptr},
      {"empty status", replaced(kBase, "PelkStat=0", "PelkStat="), 2, 1, -1,
       "Missing value for field [PelkStat=] in RTAS string"},
      // the primary address stays after a later failure
      {"no host name", without(kBase, "OxelHostName="), 1, 1, -1,
       "Missing field [OxelHostName=] in RTAS string"},
      {"empty primary address", replaced(kBase, "OxelIPAddr=10.0.0.5", "OxelIPAddr="), 2, 0, -1,
       "Missing value for field [OxelIPAddr=] in RTAS string"},
      {"no primary address", without(kBase, "OxelIPAddr="), 1, 0, -1, "Missing field [OxelIPAddr=]"},
      {"no key", without(kBase, "TOLVKey="), 1, 1, -1, "Missing field [TOLVKey=] in RTAS string"},
      {"empty key", replaced(kBase, "TOLVKey=" + kKey, "TOLVKey="), 2, 1, -1,
       "Missing value for field [TOLVKey=]"},
      {"no key length", without(kBase, "TOLVKeyLength="), 1, 1, -1, "Missing field [TOLVKeyLength=]"},
      {"no console name with a status", without(kBase, "OxelName="), 1, 1, 0, "Missing field [OxelName=]"},
      {"empty console name", replaced(kBase, "OxelName=hmc1", "OxelName="), 2, 1, 0,
       "Missing value for field [OxelName=]"},
      {"additional addresses: loopback, repeat, default route, word, good",
       kBase + ";OxelAddIPs=127.0.0.1,10.0.0.5,0.1.2.3,notanip,10.0.0.6", 0, 2, 0,
       "[10.0.0.5] is already listed - skipping it"},
      {"empty entries among additional addresses", kBase + ";OxelAddIPs=,10.0.0.7,,", 0, 2, 0,
       "[] is not valid or is a local IP address - skipping it"},
      {"twelve additional addresses keep nine", kBase + ";OxelAddIPs=" + twelve, 0, 10, 0,
       "reached MAX of 10 IPs for the PELK"},
      {"exactly nine additional addresses also warn", kBase + ";OxelAddIPs=" + nine, 0, 10, 0,
       "reached MAX of 10 IPs for the PELK"},
      {"empty additional addresses", kBase + ";OxelAddIPs=", 0, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture tc;
    MgmtSvrInfo info;
    EXPECT_EQ(info.Parse(c.slot.c_str()), c.rc);
    EXPECT_EQ(info.PELK_IP_Count, c.ipCount);
    EXPECT_EQ(info.PELKStatus, c.status);
    // The range runs through index 10, one past the ten addresses allowed, so a full list must
    // still end in a null entry.
    for (int i = c.ipCount; i <= 10; ++i) EXPECT_EQ(info.PELKIPAddrs[i], nullptr) << i;
    // An assertion, because the comparisons below need the entries; a null one ends the whole
    // test, not just this case.
    for (int i = 0; i < c.ipCount; ++i) ASSERT_NE(info.PELKIPAddrs[i], nullptr) << i;
    if (c.ipCount > 0) {
      EXPECT_STREQ(info.PELKIPAddrs[0], "10.0.0.5");
      // These compare pointers, not text: both names must refer to the first list entry itself,
      // not to an equal copy. Code that releases or replaces one of them affects the others.
      EXPECT_EQ(info.PELKIPAddr, info.PELKIPAddrs[0]);
      EXPECT_EQ(info.OxelIPAddr, info.PELKIPAddrs[0]);
    }
    const std::string t = tc.text();
    if (c.trace) {
      EXPECT_NE(t.find(c.trace), std::string::npos) << t;
    }
    // Checked for the failing cases too, since error paths write records of their own.
    EXPECT_EQ(t.find(kKey), std::string::npos) << "the key was traced";
  }
}

TEST(SlotParse, AllFieldsLandInTheirPlaces) {
  MgmtSvrInfo info;
  ASSERT_EQ(info.Parse(kBase.c_str()), 0);
  EXPECT_STREQ(info.OXELHostname, "hmc1.example");
  EXPECT_STREQ(info.OxelName, "hmc1");
  // kBase has no OxelAddIPs field, and an absent field leaves a null pointer, not an empty string.
  EXPECT_EQ(info.OxelAddIPs, nullptr);
  EXPECT_STREQ(info.SecretKey, kKey.c_str());
  EXPECT_EQ(info.SecretKeyLength, 16);
  // Two hex digits make one byte, so the 32 characters give 16 bytes. Byte 10 comes from
  // characters 20 and 21, "aa". The length and pointer are asserted first because the lines below
  // index into the buffer.
  ASSERT_EQ(info.Key.length, 16);
  ASSERT_NE(info.Key.value, nullptr);
  EXPECT_EQ(static_cast<const unsigned char*>(info.Key.value)[0], 0x00);
  EXPECT_EQ(static_cast<const unsigned char*>(info.Key.value)[15], 0xff);
  EXPECT_EQ(static_cast<const unsigned char*>(info.Key.value)[10], 0xaa);
}

TEST(SlotParse, RawAdditionalTextIsKeptAndOnlyGoodAddressesAdded) {
  // Three entries are refused as invalid or local, one repeats the primary address and one is
  // good, which gives the trace counts 3 and 1 and the final count of 2.
  const std::string raw = "127.0.0.1,10.0.0.5,0.1.2.3,notanip,10.0.0.6";
  TraceCapture tc;
  MgmtSvrInfo info;
  ASSERT_EQ(info.Parse((kBase + ";OxelAddIPs=" + raw).c_str()), 0);
  EXPECT_STREQ(info.OxelAddIPs, raw.c_str());
  ASSERT_EQ(info.PELK_IP_Count, 2);
  EXPECT_STREQ(info.PELKIPAddrs[1], "10.0.0.6");
  EXPECT_EQ(tc.count("is not valid or is a local IP address - skipping it"), 3);
  EXPECT_EQ(tc.count("is already listed - skipping it"), 1);
}

TEST(SlotParse, LongValuesAreCutAndTheKeyLengthNeverExceedsTheKey) {
  // secretLength is the number as the slot states it, and keyLength is the one kept with the key
  // bytes, held between 0 and the bytes available. A stated 4000 stays 4000 in the first but
  // becomes 16 in the second, and -3 becomes 0.
  struct LenCase {
    const char* what;
    std::string slot;
    size_t host, keyText;
    int secretLength, keyLength;
  };
  // The letter a is a hex digit, so the long key remains valid key text. The 256 characters kept
  // would make 128 bytes, but the stated length of 16 is smaller and decides.
  const std::string longKey(300, 'a');
  const std::vector<LenCase> cases = {
      {"host name of 200 keeps 120", replaced(kBase, "hmc1.example", std::string(200, 'h')), 120, 32, 16, 16},
      {"key text of 300 keeps 256", replaced(kBase, kKey, longKey), 12, 256, 16, 16},
      // a length beyond the key bytes would make signing read past them
      {"key length larger than the key", replaced(kBase, "TOLVKeyLength=16", "TOLVKeyLength=4000"), 12, 32,
       4000, 16},
      {"negative key length", replaced(kBase, "TOLVKeyLength=16", "TOLVKeyLength=-3"), 12, 32, -3, 0},
      {"leading number of the length is taken", replaced(kBase, "TOLVKeyLength=16", "TOLVKeyLength=8abc"), 12,
       32, 8, 8},
  };
  for (const LenCase& c : cases) {
    SCOPED_TRACE(c.what);
    MgmtSvrInfo info;
    // Cutting a long value or limiting the key length is not an error, so each case must still
    // answer 0.
    ASSERT_EQ(info.Parse(c.slot.c_str()), 0);
    EXPECT_EQ(std::strlen(info.OXELHostname), c.host);
    EXPECT_EQ(std::strlen(info.SecretKey), c.keyText);
    EXPECT_EQ(info.SecretKeyLength, c.secretLength);
    EXPECT_EQ(info.Key.length, c.keyLength);
  }
}

TEST(SlotParse, PrintableCopyMasksTheKeyOnly) {
  struct PCase {
    const char* what;
    std::string slot;
    std::string printable;
  };
  // The key starts after more than 3000 characters, past the end of the copy, so the expected text
  // is simply the first 2047 characters with nothing masked.
  const std::string big = "OxelName=x;" + std::string(3000, 'p') + ";TOLVKey=" + kKey;
  const std::vector<PCase> cases = {
      {"32 key characters become 32 x", kBase, replaced(kBase, kKey, std::string(32, 'x'))},
      {"key last in the string", "A=1;TOLVKey=abcd", "A=1;TOLVKey=xxxx"},
      {"empty key value", "TOLVKey=;B=2", "TOLVKey=;B=2"},
      {"no key", "A=1", "A=1"},
      {"a key text inside another field is masked as well", "A=TOLVKey=abcd;TOLVKey=ef01",
       "A=TOLVKey=xxxx;TOLVKey=xxxx"},
      {"the key text elsewhere is masked", "A=1,ef01;TOLVKey=ef01", "A=1,xxxx;TOLVKey=xxxx"},
      {"3000 characters cut to 2047, key beyond the cut", big, big.substr(0, 2047)},
  };
  for (const PCase& c : cases) {
    SCOPED_TRACE(c.what);
    MgmtSvrInfo info;
    // Called directly, without Parse, so fragments that are not complete slots can be tried. The
    // mask has the length of the key value, which keeps the rest of the text in place.
    info.setPrintableSlotString(c.slot.c_str());
    EXPECT_EQ(std::string(info.printableSlotString), c.printable);
    EXPECT_EQ(info.printableSlotString[2047], '\0');
  }
}

// Fields are split before they are read: a field name inside another
// field's value is text of that value, and the key text never reaches a
// trace, the printable copy or a stored field, whatever the slot holds.
TEST(SlotParse, FieldsAreSplitFirstAndTheKeyNeverLeavesTheRecord) {
  // A second key-like value, different from kKey, so a wrongly chosen key shows up in SecretKey.
  const std::string decoy = "ffeeddccbbaa99887766554433221100";
  // The inserted fields stand before the real TOLVKey field, so a plain search for "TOLVKey="
  // would find the decoy first. In the case without a key field, without() is given the name
  // together with kKey, so it removes the real field and not the decoy.
  struct KCase {
    const char* what;
    std::string slot;
    int rc;
    std::string key;  // the SecretKey parsed
  } cases[] = {
      {.what = "a key inside the additional addresses is not the key",
       .slot = replaced(kBase, "OxelHostName=", "OxelAddIPs=TOLVKey=" + decoy + ";OxelHostName="),
       .rc = 0,
       .key = kKey},
      {.what = "the additional addresses carry the real key text",
       .slot = replaced(kBase, "OxelHostName=", "OxelAddIPs=10.0.0.9," + kKey + ";OxelHostName="),
       .rc = 0,
       .key = kKey},
      {.what = "a field name glued to a console name is not a field; the name is refused",
       .slot = replaced(kBase, "OxelName=hmc1", "OxelName=hmc1XTOLVKey=" + decoy),
       .rc = 2,
       .key = kKey},
      {.what = "a field whose name ends in a field name is another field",
       .slot = "XTOLVKey=" + decoy + ";" + kBase,
       .rc = 0,
       .key = kKey},
      {.what = "no key field, only one inside a value",
       .slot = without(replaced(kBase, "OxelHostName=", "OxelAddIPs=TOLVKey=" + decoy + ";OxelHostName="),
                       "TOLVKey=" + kKey),
       .rc = 1,
       .key = ""},
      {.what = "a console name holding the key text is refused",
       .slot = replaced(kBase, "OxelName=hmc1", "OxelName=" + kKey),
       .rc = 2,
       .key = kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture trace;
    MgmtSvrInfo info;
    EXPECT_EQ(info.Parse(c.slot.c_str()), c.rc);
    EXPECT_EQ(std::string(info.SecretKey), c.key);
    // Both values are looked for in each case, whether or not the parse succeeded.
    for (const std::string& secret : {kKey, decoy}) {
      EXPECT_EQ(trace.text().find(secret), std::string::npos) << "key text traced";
      EXPECT_EQ(std::string(info.printableSlotString).find(secret), std::string::npos);
      // Building a std::string from a null pointer is undefined, so these fields are examined only
      // when they are set.
      if (info.OxelAddIPs != nullptr) {
        EXPECT_EQ(std::string(info.OxelAddIPs).find(secret), std::string::npos);
      }
      if (info.OxelName != nullptr) {
        EXPECT_EQ(std::string(info.OxelName).find(secret), std::string::npos);
      }
    }
  }
}

// A name of the console must be UTF-8 text: it is stored and listed.
TEST(SlotParse, NamesThatAreNotUtf8AreRefused) {
  // In UTF-8 the bytes c3 a9 form one character. A lone e9 needs continuation bytes, which the
  // following full stop is not; c3 at the end of a value lacks its second byte; and ff occurs in
  // no UTF-8 text. The full stop after the escapes also matters to the compiler, since a hex
  // escape takes in all hex digits that follow it.
  struct UCase {
    const char* what;
    std::string slot;
    int rc;
  } cases[] = {
      {.what = "UTF-8 host name", .slot = replaced(kBase, "hmc1.example", "h\xc3\xa9.example"), .rc = 0},
      {.what = "Latin-1 host name", .slot = replaced(kBase, "hmc1.example", "h\xe9.example"), .rc = 2},
      {.what = "cut sequence in the address",
       .slot = replaced(kBase, "OxelIPAddr=10.0.0.5", "OxelIPAddr=10.0.0.5\xc3"),
       .rc = 2},
      {.what = "console name", .slot = replaced(kBase, "OxelName=hmc1", "OxelName=hmc\xff"), .rc = 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MgmtSvrInfo info;
    EXPECT_EQ(info.Parse(c.slot.c_str()), c.rc);
  }
}

TEST(SlotParse, ParseLeavesTheCallersTextAlone) {
  // A separate copy, so that a change made through the pointer would show against kBase.
  std::string s = kBase;
  MgmtSvrInfo info;
  ASSERT_EQ(info.Parse(s.c_str()), 0);
  EXPECT_EQ(s, kBase);
  // Parse fills the printable copy itself; no call to setPrintableSlotString is needed first.
  EXPECT_EQ(std::string(info.printableSlotString), replaced(kBase, kKey, std::string(32, 'x')));
}

TEST(SlotParse, IsListedMatchesOnlyTheFirstCountEntries) {
  char a[] = "10.0.0.1", b[] = "10.0.0.2";
  // The null third entry lets the last check use a count of 3 and walk across it.
  char* list[] = {a, b, nullptr};
  EXPECT_TRUE(_isListed("10.0.0.2", list, 2));
  EXPECT_FALSE(_isListed("10.0.0.2", list, 1));  // beyond count
  EXPECT_FALSE(_isListed("10.0.0.1", list, 0));
  EXPECT_FALSE(_isListed(nullptr, list, 2));
  EXPECT_FALSE(_isListed("10.0.0.3", list, 3));  // the null entry never matches
}

}  // namespace
