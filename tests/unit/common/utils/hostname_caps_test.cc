// HostNameUtils bounds: the caps on the names and addresses a look-up
// returns, the cut of long names, and dotted text that is not an address.
// Look-ups go to a table-driven resolver: nothing leaves the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "fake_resolver.h"

using namespace VESK_COMMON;

namespace {

std::vector<std::string> addressesFrom(int first, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i)
    v.push_back("127.0." + std::to_string((first + i) / 250) + "." + std::to_string(1 + (first + i) % 250));
  return v;
}

TEST(HostNameCaps, AddressListsStopAtTheirCap) {
  const int many = static_cast<int>(kMaxHostIds) + 8;
  FakeResolver fake{{{"many.test", {"", addressesFrom(0, many)}}}, {}};
  HostIdList resolved;
  ASSERT_EQ(getNameAndIpAddrList("many.test", &resolved), 0);
  ASSERT_EQ(resolved.addrCount, static_cast<int32_t>(kMaxHostIds));
  EXPECT_STREQ(resolved.ipAddrs[kMaxHostIds - 1], addressesFrom(0, many)[kMaxHostIds - 1].c_str());

  // Given addresses are cut at the same cap.
  std::vector<std::string> text = addressesFrom(1000, many);
  qv_array* given = static_cast<qv_array*>(std::malloc(QV_ARRAY_SIZE(many)));
  given->element_count = static_cast<uint32_t>(many);
  for (int i = 0; i < many; ++i) given->elements[i].ptr_char = text[static_cast<size_t>(i)].data();
  qv_value_t v;
  v.ptr_array = given;
  HostIdList withGiven;
  ASSERT_EQ(getNameAndIpAddrList("many.test", v, &withGiven), 0);
  ASSERT_EQ(withGiven.addrCount, static_cast<int32_t>(kMaxHostIds));
  EXPECT_STREQ(withGiven.ipAddrs[kMaxHostIds - 1], text[kMaxHostIds - 1].c_str());
  std::free(given);
}

TEST(HostNameCaps, LongReverseNamesAreCutToTheNameBound) {
  const std::string longName = std::string(kNameBound + 50, 'n') + ".test";
  FakeResolver fake{{}, {{"127.0.0.1", longName}}};
  for (uint64_t flags : {uint64_t{RESOLVE_NAMES}, uint64_t{BOTH_NAMES_AND_IP}}) {
    SCOPED_TRACE(flags);
    qv_array* out = nullptr;
    ASSERT_EQ(fetchConnectivityNames("127.0.0.1", &out, flags), 0);
    ASSERT_GE(out->element_count, 1u);
    EXPECT_EQ(std::string(out->elements[0].ptr_char), longName.substr(0, kNameBound));
    if (flags == BOTH_NAMES_AND_IP) {
      ASSERT_EQ(out->element_count, 2u);
      EXPECT_STREQ(out->elements[1].ptr_char, "127.0.0.1");
    }
    std::free(out);
  }
}

TEST(HostNameCaps, DottedTextThatIsNoAddress) {
  // 0.0.0.0 has a reverse name here, so a text taken for address 0 would
  // find a name instead of failing.
  FakeResolver fake{{}, {{"0.0.0.0", "zero.test"}, {"127.0.0.1", "loop.test"}}};
  const char* notAddresses[] = {
      "127.0.0.256",  // Bad: a part above 255
      "127.0.0.1.5",  // Bad: five parts
      "1.2.3.x",      // Bad: a letter
      "",             // Bad: empty
      "...",          // Bad: dots only
  };
  for (const char* text : notAddresses) {
    SCOPED_TRACE(text);
    char* name = nullptr;
    EXPECT_EQ(ip2hostname(text, &name), 1);
    EXPECT_EQ(name, nullptr);
    char buf[32] = "untouched";
    EXPECT_EQ(ip2hostname(text, buf, 16), 1);
    EXPECT_STREQ(buf, "untouched");
  }
  char* name = nullptr;
  ASSERT_EQ(ip2hostname("127.0.0.1", &name), 0);
  EXPECT_STREQ(name, "loop.test");
  std::free(name);

  // A connectivity target that is not an address is looked up as a name,
  // and fails as one.
  qv_array sentinel{};
  qv_array* out = &sentinel;
  EXPECT_EQ(fetchConnectivityNames("127.0.0.256", &out, 0), 2);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(fake.lookups("127.0.0.256"), 10);
}

}  // namespace
