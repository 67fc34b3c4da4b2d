// HostNameUtils: connectivity names by routing probe on loopback, result
// codes, the one-block arrays, conversions, comparisons and local-name tests.
// Look-ups go to a table-driven resolver: nothing leaves the machine.
#include "HostNameUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostNameInternal.h"
#include "fake_resolver.h"

using namespace VESK_COMMON;

namespace {

// Copies the strings, so the result stays usable after the block is freed. A null array gives an
// empty list.
std::vector<std::string> names(const qv_array* a) {
  std::vector<std::string> v;
  for (uint32_t i = 0; a && i < a->element_count; ++i) v.emplace_back(a->elements[i].ptr_char);
  return v;
}

// Every element string lies inside the block that starts at a.
void expectOneBlock(const qv_array* a, size_t blockSize) {
  const char* lo = reinterpret_cast<const char*>(a);
  for (uint32_t i = 0; i < a->element_count; ++i) {
    const char* s = a->elements[i].ptr_char;
    // The text begins after room for kNameSlots elements, however few are in use, so the lower
    // bound does not depend on element_count.
    EXPECT_GE(s, lo + QV_ARRAY_SIZE(kNameSlots));
    // The + 1 takes in the terminator, which must lie inside the block too.
    EXPECT_LE(s + std::strlen(s) + 1, lo + blockSize);
  }
}

const size_t kConnBlock = QV_ARRAY_SIZE(kNameSlots) + kConnectivityTextArea;

class HostNames : public ::testing::Test {
 protected:
  FakeResolver fake{{{"ms.test", {"", {"127.0.0.1"}}},
                     {"ms2.test", {"", {"127.0.0.1"}}},
                     {"v6only.test", {"", {}, true}},
                     {"multi.test", {"multi.canon.test", {"127.0.0.5", "127.0.0.6", "127.0.0.5"}}}},
                    {{"127.0.0.1", "loop.test"}}};
};

TEST_F(HostNames, ConnectivityNamesTowardsLoopback) {
  struct Case {
    const char* what;
    std::vector<const char*> targets;
    uint64_t flags;
    std::vector<std::string> expect;
  } cases[] = {
      {"dotted address, flags 0", {"127.0.0.1"}, 0, {"127.0.0.1"}},
      {"resolve names", {"127.0.0.1"}, RESOLVE_NAMES, {"loop.test"}},
      {"resolve names wins over both", {"127.0.0.1"}, RESOLVE_NAMES | BOTH_NAMES_AND_IP, {"loop.test"}},
      {"both: name then address", {"127.0.0.1"}, BOTH_NAMES_AND_IP, {"loop.test", "127.0.0.1"}},
      {"two loopback targets share a source", {"127.0.0.1", "127.0.0.2"}, 0, {"127.0.0.1"}},
      {"a host-name target", {"ms.test"}, 0, {"127.0.0.1"}},
      {"names repeat once", {"ms.test", "ms2.test"}, RESOLVE_NAMES, {"loop.test"}},
      {"FETCH_ALL and CASE_INSENSITIVE change nothing",
       {"127.0.0.1"},
       FETCH_ALL | CASE_INSENSITIVE,
       {"127.0.0.1"}},
      {"empty list", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char*> list;
    for (const char* t : c.targets) list.push_back(const_cast<char*>(t));
    // The list carries no count: the null pointer ends it. In the empty case the terminator is the
    // sole element.
    list.push_back(nullptr);
    qv_array* out = nullptr;
    ASSERT_EQ(fetchConnectivityNames(list.data(), &out, c.flags), 0);
    // Holds for the empty list as well: success yields an array with zero elements rather than
    // null, so the caller has a block to free either way.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(names(out), c.expect);
    expectOneBlock(out, kConnBlock);
    std::free(out);  // one free releases everything
  }
}

TEST_F(HostNames, ConnectivityNamesWithoutReverseNameGiveTheAddressOnly) {
  FakeResolver noReverse{{}, {}};
  qv_array* out = nullptr;
  ASSERT_EQ(fetchConnectivityNames("127.0.0.1", &out, BOTH_NAMES_AND_IP), 0);
  EXPECT_EQ(names(out), std::vector<std::string>{"127.0.0.1"});
  std::free(out);
  ASSERT_EQ(fetchConnectivityNames("127.0.0.1", &out, RESOLVE_NAMES), 0);
  // With RESOLVE_NAMES the address does not stand in for a name that was not found: the call
  // succeeds with an empty array, whereas BOTH_NAMES_AND_IP above still lists the address.
  EXPECT_EQ(out->element_count, 0u);
  std::free(out);
}

TEST_F(HostNames, ConnectivityNamesFailures) {
  // Starting from the sentinel's address instead of null tells "left alone" from "set to null".
  // Codes 1, 2 and 3 leave the pointer as it was; code 5 sets it to null.
  qv_array sentinel{};
  struct Case {
    const char* what;
    std::vector<const char*> targets;
    uint64_t flags;
    int rc;
    bool outNull;  // else untouched
  } cases[] = {
      {"flags 16", {"127.0.0.1"}, 16, 1, false},
      {"high flag bits", {"127.0.0.1"}, 1ull << 32, 1, false},
      {"unresolvable name", {"nowhere.test"}, 0, 2, false},
      {"resolves without an IPv4 entry", {"v6only.test"}, 0, 3, false},
      {"an unresolvable name fails the whole list", {"127.0.0.1", "nowhere.test"}, 0, 2, false},
      {"connect refused (broadcast without permission)", {"255.255.255.255"}, 0, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char*> list;
    for (const char* t : c.targets) list.push_back(const_cast<char*>(t));
    list.push_back(nullptr);
    qv_array* out = &sentinel;
    EXPECT_EQ(fetchConnectivityNames(list.data(), &out, c.flags), c.rc);
    EXPECT_EQ(out, c.outNull ? nullptr : &sentinel);
  }
  // The counts add up over the whole loop, because they are cleared by a FakeResolver constructor
  // and none runs in this test.
  EXPECT_EQ(fake.lookups("nowhere.test"), 20) << "10 attempts in each of the two calls";
  // The look-up is repeated even though the resolver answers it: a name with no IPv4 address is
  // tried as often as an unknown one.
  EXPECT_EQ(fake.lookups("v6only.test"), 10);
  EXPECT_EQ(fake.lookups("127.0.0.1"), 0) << "a dotted target is never resolved";
}

TEST_F(HostNames, ConnectivityNamesSkipLocalFailuresInLists) {
  // The broadcast address fails with 5 when it stands alone. Next to a target that works it is
  // passed over, unlike an unresolvable name, which fails the list wherever it stands.
  char* list[] = {const_cast<char*>("255.255.255.255"), const_cast<char*>("127.0.0.1"), nullptr};
  qv_array* out = nullptr;
  ASSERT_EQ(fetchConnectivityNames(list, &out, 0), 0);
  EXPECT_EQ(names(out), std::vector<std::string>{"127.0.0.1"});
  std::free(out);
}

TEST(HostNameBlock, MoreThanElevenNamesGrowTheBlock) {
  std::vector<std::string> many;
  // 100 characters is the longest name kept whole, so these 20 sit exactly on the limit and the
  // one added below lies beyond it.
  for (int i = 0; i < 20; ++i) many.push_back(std::string(100, static_cast<char>('a' + i)));
  many.push_back(std::string(150, 'z'));  // cut at 100 characters
  qv_array* a = internal::buildNameBlock(many, kConnectivityTextArea);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->element_count, 21u);
  // Room for 21 elements, then 21 texts of up to 100 characters plus a NUL: 21 * 101 = 2121 bytes
  // of text. The slot part grows with the count here, so the text starts after 21 slots.
  size_t size = QV_ARRAY_SIZE(21) + 21 * 101;
  const char* lo = reinterpret_cast<const char*>(a);
  for (uint32_t i = 0; i < 21; ++i) {
    const char* s = a->elements[i].ptr_char;
    EXPECT_EQ(std::string(s), many[i].substr(0, 100));
    EXPECT_GE(s, lo + QV_ARRAY_SIZE(21));
    EXPECT_LE(s + std::strlen(s) + 1, lo + size);
  }
  std::free(a);
}

TEST_F(HostNames, LocalHostPrimaryHostnames) {
  qv_array sentinel{};
  qv_array* out = &sentinel;
  // The refusal of FETCH_ALL has its own code, 666, and leaves the pointer alone.
  EXPECT_EQ(fetchLocalHostPrimaryHostnames(&out, FETCH_ALL), 666);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(fetchLocalHostPrimaryHostnames(&out, 0), 2) << "this host's name is not in the fake tables";

  // gethostname may leave a cut name unterminated. It is told 100 of the 101 zeroed bytes, so the
  // last one always ends the string.
  char host[101] = {};
  ASSERT_EQ(::gethostname(host, 100), 0);
  // The canonical name differs from the look-up key, so the check below shows that the canonical
  // one is returned.
  FakeResolver local{{{host, {std::string(host) + ".canon.test", {"127.0.0.9"}}}}, {}};
  // An ASSERT, because out still points at the stack sentinel until this call succeeds and must
  // not reach the free below.
  ASSERT_EQ(fetchLocalHostPrimaryHostnames(&out, 0), 0);
  EXPECT_EQ(names(out), std::vector<std::string>{std::string(host) + ".canon.test"});
  expectOneBlock(out, QV_ARRAY_SIZE(kNameSlots) + kPrimaryTextArea);
  std::free(out);
}

TEST_F(HostNames, Conversions) {
  char* name = nullptr;
  EXPECT_EQ(ip2hostname("127.0.0.1", &name), 0);
  EXPECT_STREQ(name, "loop.test");
  std::free(name);
  // Cleared after the free, so that the null check below proves that neither failing call stored
  // anything.
  name = nullptr;
  EXPECT_EQ(ip2hostname("127.0.0.2", &name), 1);
  EXPECT_EQ(ip2hostname("not-an-address", &name), 1);
  EXPECT_EQ(name, nullptr);

  // "loop.test" into buffers of several sizes: at most len bytes written,
  // always terminated; the byte after the buffer stays as it was
  struct BufCase {
    int len;
    int rc;
    const char* text;  // null: nothing written
  } bufCases[] = {
      {10, 0, "loop.test"},  // exactly fits with its NUL
      {5, 0, "loop"},        // cut to len - 1 characters
      {1, 0, ""},            // room for the NUL only
      {0, 1, nullptr},       // no room at all: refused, nothing written
      {-1, 1, nullptr},      // bad length: refused
  };
  for (const auto& c : bufCases) {
    SCOPED_TRACE(c.len);
    char buf[16];
    // The fill makes stray writes visible. With len 5, "loop" and its NUL take bytes 0 to 4, and
    // bytes 5 to 15 must still be 'x'.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ip2hostname("127.0.0.1", buf, c.len), c.rc);
    if (c.text != nullptr) {
      EXPECT_STREQ(buf, c.text);
    }
    // A negative len counts as 0 here; cast directly it would become a huge size_t and the loop
    // would check nothing.
    size_t untouchedFrom = c.len > 0 ? static_cast<size_t>(c.len) : 0;
    for (size_t i = untouchedFrom; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'x') << "byte " << i;
  }

  char* ip = nullptr;
  EXPECT_EQ(hostname2ip("multi.test", &ip), 0);
  EXPECT_STREQ(ip, "127.0.0.5");
  std::free(ip);
  ip = nullptr;
  // An unknown name still returns 0 here, unlike ip2hostname, which returns 1. Callers have to
  // test the pointer to learn that nothing was found.
  EXPECT_EQ(hostname2ip("nowhere.test", &ip), 0);
  EXPECT_EQ(ip, nullptr);
  char ipbuf[8];
  EXPECT_EQ(hostname2ip("multi.test", ipbuf, sizeof ipbuf), 0);
  EXPECT_STREQ(ipbuf, "127.0.0");  // truncated to the buffer
}

TEST_F(HostNames, NameAndAddressLists) {
  HostIdList ids;
  ASSERT_EQ(getNameAndIpAddrList("multi.test", &ids), 0);
  // The name asked for comes first, then the canonical name because it differs. ms.test below is
  // its own canonical name and therefore counts once.
  ASSERT_EQ(ids.nodeCount, 2);
  EXPECT_STREQ(ids.hostNames[0], "multi.test");
  EXPECT_STREQ(ids.hostNames[1], "multi.canon.test");
  ASSERT_EQ(ids.addrCount, 2);  // distinct
  EXPECT_STREQ(ids.ipAddrs[0], "127.0.0.5");
  EXPECT_STREQ(ids.ipAddrs[1], "127.0.0.6");
  freeHostIdsContent(ids);
  EXPECT_EQ(ids.hostNames, nullptr);

  // Given addresses replace the resolved ones, without de-duplication.
  qv_array* given = static_cast<qv_array*>(std::malloc(QV_ARRAY_SIZE(2)));
  // The elements point at string literals, so freeing the array block later is all the clean-up it
  // needs.
  given->element_count = 2;
  given->elements[0].ptr_char = const_cast<char*>("10.0.0.1");
  given->elements[1].ptr_char = const_cast<char*>("10.0.0.1");
  qv_value_t v;
  v.ptr_array = given;
  HostIdList withGiven;
  ASSERT_EQ(getNameAndIpAddrList("ms.test", v, &withGiven), 0);
  EXPECT_EQ(withGiven.nodeCount, 1);
  ASSERT_EQ(withGiven.addrCount, 2);
  EXPECT_STREQ(withGiven.ipAddrs[1], "10.0.0.1");
  std::free(given);

  // A failed look-up returns -1 and leaves null pointers and a zero count, so there is no content
  // to release.
  HostIdList none;
  EXPECT_EQ(getNameAndIpAddrList("nowhere.test", &none), -1);
  EXPECT_EQ(none.hostNames, nullptr);
  EXPECT_EQ(none.nodeCount, 0);
  EXPECT_EQ(none.ipAddrs, nullptr);
}

// The leading-zero case tells the bases apart: 0127 read as octal would be 87 and pass as
// non-loopback, while in base 10 it is 127 and is refused.
TEST(HostNameTests, NonLoopbackAddresses) {
  struct Case {
    const char* ip;
    bool valid;
  } cases[] = {
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"10.1.2.3", true},
      {"10", false},  // no dot
      {nullptr, false},
      {"garbage", false},
      {"192.168.1.1", true},
      {"127.255.255.255", false},
      {"1.2.3.4", true},
      {"0127.0.0.1", false},  // first component read in base 10: 127
      // Dotted text that is no address, though its first part is a number.
      {"10.example.com", false},
      {"10.1.2.x", false},
      {"192.168.1.256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip ? c.ip : "(null)");
    EXPECT_EQ(isValidNonLoopbackIPAddress(c.ip), c.valid);
  }
}

// Names are compared whole and without regard to case: "LocalHost" is refused, but "localhost2" is
// accepted although it begins with a local name.
TEST(HostNameTests, NonLocalNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"LocalHost", false}, {"localhost", false}, {"LOOPBACK", false},   {"localhost.LocalDomain", false},
      {"", false},          {nullptr, false},     {"ms1.example", true}, {"localhost2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(isValidNonLocalMachineName(c.name), c.valid);
  }
}

// An array of strings on the heap for comparisons.
struct StrArray {
  // An empty list still gets room for one element, so element_count has valid memory behind it.
  // The strings are borrowed, not copied, and the destructor frees the block alone.
  explicit StrArray(std::vector<const char*> v) {
    a = static_cast<qv_array*>(std::malloc(QV_ARRAY_SIZE(v.size() ? v.size() : 1)));
    a->element_count = static_cast<uint32_t>(v.size());
    for (size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(v[i]);
  }
  ~StrArray() { std::free(a); }
  qv_array* a;
};

// The last case is equal although "y" is missing from a: both arrays have two elements, and both
// "x" entries of a occur in b. {"a"} against {"a", "b"} differs because the counts do.
TEST(HostNameTests, AreEqual) {
  struct Case {
    std::vector<const char*> a, b;
    uint64_t flags;
    bool equal;
  } cases[] = {
      {{}, {}, 0, true},
      {{"a", "b"}, {"b", "a"}, 0, true},
      {{"a"}, {"A"}, 0, false},
      {{"a"}, {"A"}, CASE_INSENSITIVE, true},
      {{"a"}, {"a", "b"}, 0, false},
      {{"x", "x"}, {"x", "y"}, 0, true},  // multiplicity is not compared
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    StrArray a(cases[i].a), b(cases[i].b);
    EXPECT_EQ(areEqual(a.a, b.a, QV_CHAR_PTR, cases[i].flags), cases[i].equal);
  }
}

TEST(HostNameTests, IsElementOfByType) {
  qv_array* a = static_cast<qv_array*>(std::malloc(QV_ARRAY_SIZE(2)));
  a->element_count = 2;
  // The low 32 bits are 5 both here and in 0x200000005; the upper halves are 1 and 2. So the
  // second value matches as QV_UINT32 but not as QV_UINT64.
  a->elements[0].val_uint64 = 0x100000005ull;
  // Being second, 2.5 is found only if the search goes on past the first element.
  a->elements[1].val_float64 = 2.5;
  qv_value_t v{};
  v.val_uint64 = 0x100000005ull;
  EXPECT_TRUE(isElementOf(v, a, QV_UINT64, 0));
  v.val_uint64 = 0x200000005ull;
  EXPECT_FALSE(isElementOf(v, a, QV_UINT64, 0)) << "both halves compared";
  EXPECT_TRUE(isElementOf(v, a, QV_UINT32, 0)) << "only the 32-bit word";
  v.val_float64 = 2.5;
  EXPECT_TRUE(isElementOf(v, a, QV_FLOAT64, 0));
  v.val_float64 = std::nan("");
  a->elements[1].val_float64 = std::nan("");
  EXPECT_FALSE(isElementOf(v, a, QV_FLOAT64, 0)) << "NaN never matches";
  EXPECT_FALSE(isElementOf(v, a, QV_BINARY_PTR, 0));
  a->element_count = 0;
  EXPECT_FALSE(isElementOf(v, a, QV_UINT64, 0));
  std::free(a);
}

}  // namespace

namespace {

// Many threads probing and reverse-resolving at once (the real resolver, for
// an address the hosts file answers) agree on one answer.
TEST(HostNamesConcurrency, ThreadsAgree) {
  // One answer taken before the threads start is the reference, because the reverse name depends
  // on the machine's own hosts file and cannot be written down here.
  qv_array* first = nullptr;
  ASSERT_EQ(fetchConnectivityNames("127.0.0.1", &first, BOTH_NAMES_AND_IP), 0);
  std::vector<std::string> expect = names(first);
  std::free(first);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        qv_array* out = nullptr;
        // A failed call counts as a mismatch as well. The result code is tested first, so names()
        // runs only after a success.
        if (fetchConnectivityNames("127.0.0.1", &out, BOTH_NAMES_AND_IP) != 0 || names(out) != expect)
          ++mismatches;
        // Also reached after a failure: out starts as null in each round, and freeing null does
        // nothing.
        std::free(out);
        char* n = nullptr;
        // The name is released without being compared; the call adds concurrent reverse look-ups
        // to the load.
        if (ip2hostname("127.0.0.1", &n) == 0) std::free(n);
      }
    });
  }
  // The threads hold expect and mismatches by reference, so all must end before the count is read
  // and those locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
