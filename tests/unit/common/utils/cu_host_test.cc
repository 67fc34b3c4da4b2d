// Host look-ups of the common utilities: entries, codes and pending errors.
// Real look-ups only of names and addresses the hosts file answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "cu.h"
#include "fake_resolver.h"

namespace {

std::string addr0(const hostent* h) {
  char t[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, h->h_addr_list[0], t, sizeof t);
  return t;
}

TEST(CuHost, DottedAndLocalhost) {
  hostent* h = nullptr;
  ASSERT_EQ(cu_gethostbyname("127.0.0.1", &h), CU_HOST_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(addr0(h), "127.0.0.1");
  EXPECT_EQ(h->h_addr_list[1], nullptr);

  ASSERT_EQ(cu_gethostbyname("localhost", &h), CU_HOST_OK);
  EXPECT_EQ(addr0(h), "127.0.0.1");

  in_addr a{};
  inet_aton("127.0.0.1", &a);
  ASSERT_EQ(cu_gethostbyaddr(&a, 4, AF_INET, &h), CU_HOST_OK);
  EXPECT_GT(std::strlen(h->h_name), 0u);
}

TEST(CuHost, Codes) {
  FakeResolver fake{
      {{"two.test", {"canon.test", {"10.0.0.1", "10.0.0.2", "10.0.0.1"}}}, {"v6.test", {"", {}, true}}}, {}};
  hostent* h = reinterpret_cast<hostent*>(0x1);
  ASSERT_EQ(cu_gethostbyname("two.test", &h), CU_HOST_OK);
  EXPECT_STREQ(h->h_name, "canon.test");
  ASSERT_NE(h->h_aliases[0], nullptr);
  EXPECT_STREQ(h->h_aliases[0], "two.test");
  ASSERT_NE(h->h_addr_list[1], nullptr);
  EXPECT_EQ(h->h_addr_list[2], nullptr) << "distinct addresses";

  EXPECT_EQ(cu_gethostbyname("v6.test", &h), CU_HOST_OK);
  EXPECT_EQ(h, nullptr) << "known without an IPv4 address: no entry";

  EXPECT_EQ(cu_gethostbyname("unknown.test", &h), CU_HOST_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_get_error(&err), 0);
  EXPECT_EQ(err->cu_error_id, CU_HOST_NOT_FOUND);
  cu_rel_error(err);

  in_addr a{};
  EXPECT_EQ(cu_gethostbyaddr(&a, 4, AF_INET, &h), CU_HOST_NOT_FOUND);
  EXPECT_EQ(cu_gethostbyaddr(&a, 16, AF_INET6, &h), CU_HOST_EINVAL);
  EXPECT_EQ(cu_gethostbyname(nullptr, &h), CU_HOST_EINVAL);
  EXPECT_EQ(cu_gethostbyname("", &h), CU_HOST_EINVAL);
  EXPECT_EQ(cu_gethostbyname("x", nullptr), CU_HOST_EINVAL);
}

// The resolver's answers as the callers read them: a temporary failure is
// the platform's 36 (the table rebuild keeps the published table then).
int gEai = 0;
int failingLookup(const char*, const addrinfo*, addrinfo** res) {
  *res = nullptr;
  return gEai;
}

TEST(CuHost, ResolverFailuresMapToThePlatformCodes) {
  struct Case {
    int eai;
    int code;
  } cases[] = {
      {.eai = EAI_AGAIN, .code = 36},
      {.eai = EAI_NONAME, .code = CU_HOST_NOT_FOUND},
      {.eai = EAI_FAIL, .code = CU_HOST_FAILURE},
      {.eai = EAI_MEMORY, .code = CU_HOST_ENOMEM},
  };
  const cu_resolver_ops_t ops = {failingLookup, nullptr, nullptr};
  cu_set_resolver_ops(&ops);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eai);
    gEai = c.eai;
    hostent* h = nullptr;
    EXPECT_EQ(cu_gethostbyname("any.test", &h), c.code);
    cu_clear_error();
  }
  cu_set_resolver_ops(nullptr);
  EXPECT_NE(CU_HOST_NOT_FOUND, CU_HOST_TRY_AGAIN);
}

}  // namespace
