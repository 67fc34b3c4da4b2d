// Host look-ups of the common utilities: entries, codes and pending errors.
// Real look-ups only of names and addresses the hosts file answers; the
// hosts file a test process names in QV_HOSTS_FILE answering alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cu.h"
#include "fake_resolver.h"

namespace {

// Checks the cu host look-ups for the entry they return, their result code and the error they
// leave pending. The first test uses the system resolver with loopback names, the second installs
// a FakeResolver whose tables decide each answer. This helper turns the first address of an entry
// into dotted text, so the entry must hold at least one IPv4 address.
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

// A hosts file of the test's own, named in QV_HOSTS_FILE while it lives
// (the variable as it was afterwards).
class HostsFile {
 public:
  explicit HostsFile(const std::string& text) {
    char path[] = "/tmp/cu_hosts_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
    std::ofstream(path_) << text;
    if (const char* old = getenv("QV_HOSTS_FILE")) old_ = old;
    setenv("QV_HOSTS_FILE", path_.c_str(), 1);
  }
  ~HostsFile() {
    if (old_.empty())
      unsetenv("QV_HOSTS_FILE");
    else
      setenv("QV_HOSTS_FILE", old_.c_str(), 1);
    unlink(path_.c_str());
  }

 private:
  std::string path_, old_;
};

std::vector<std::string> addrs(const hostent* h) {
  std::vector<std::string> out;
  for (char** a = h->h_addr_list; *a != nullptr; ++a) {
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, *a, t, sizeof t);
    out.push_back(t);
  }
  return out;
}

TEST(CuHost, TheNamedHostsFileAnswersAlone) {
  const HostsFile file(
      "# a test's hosts\n"
      "127.0.0.9   localhost\n"  // the system's localhost is 127.0.0.1
      "127.0.0.1   loop.file\n"
      "127.0.0.2   ms1.test ms1 # old.test\n"
      "127.0.0.3   Console.Test\n"
      "127.0.0.4   ms1.test\n"
      "127.0.0.2   again.test ms1\n"
      "::1         six.test\n"
      "not-an-ip   bad.test\n");
  struct Case {
    const char* name;
    int rc;
    const char* canonical = nullptr;
    std::vector<std::string> addrs = {};
  } cases[] = {
      // first: the system resolver would answer 127.0.0.1 (and so no query
      // leaves the machine below unless this holds)
      {.name = "localhost", .rc = CU_HOST_OK, .canonical = "localhost", .addrs = {"127.0.0.9"}},
      // every line naming it, each address once, the first line's first name
      {.name = "ms1", .rc = CU_HOST_OK, .canonical = "ms1.test", .addrs = {"127.0.0.2"}},
      {.name = "ms1.test", .rc = CU_HOST_OK, .canonical = "ms1.test", .addrs = {"127.0.0.2", "127.0.0.4"}},
      // names compare without case
      {.name = "console.test", .rc = CU_HOST_OK, .canonical = "Console.Test", .addrs = {"127.0.0.3"}},
      // an address as getaddrinfo reads one, leading zeros too
      {.name = "127.00.0.07", .rc = CU_HOST_OK, .canonical = "127.00.0.07", .addrs = {"127.0.0.7"}},
      // a comment, a line that is not IPv4, a broken address: none names it
      {.name = "old.test", .rc = CU_HOST_NOT_FOUND},
      {.name = "six.test", .rc = CU_HOST_NOT_FOUND},
      {.name = "bad.test", .rc = CU_HOST_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostent* h = nullptr;
    ASSERT_EQ(cu_gethostbyname(c.name, &h), c.rc);
    if (c.rc != CU_HOST_OK) {
      cu_clear_error();
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, c.canonical);
    ASSERT_EQ(addrs(h), c.addrs);
    in_addr a{};
    ASSERT_EQ(cu_hosts_file_address(c.name, &a), 1);
    EXPECT_EQ(std::string(inet_ntoa(a)), c.addrs[0]);
  }
  in_addr a{};
  EXPECT_EQ(cu_hosts_file_address("old.test", &a), 0);

  struct Reverse {
    const char* address;
    int rc;
    const char* name = nullptr;
  } reverse[] = {
      {.address = "127.0.0.1", .rc = CU_HOST_OK, .name = "loop.file"},  // the system says localhost
      {.address = "127.0.0.2", .rc = CU_HOST_OK, .name = "ms1.test"},   // the first line of it
      {.address = "127.0.0.5", .rc = CU_HOST_NOT_FOUND},
  };
  for (const Reverse& r : reverse) {
    SCOPED_TRACE(r.address);
    inet_aton(r.address, &a);
    hostent* h = nullptr;
    ASSERT_EQ(cu_gethostbyaddr(&a, 4, AF_INET, &h), r.rc);
    if (r.rc == CU_HOST_OK) {
      ASSERT_STREQ(h->h_name, r.name);
    }
    cu_clear_error();
  }
}

TEST(CuHost, WithoutAHostsFileTheSystemAnswers) {
  const char* old = getenv("QV_HOSTS_FILE");
  const std::string kept = old != nullptr ? old : "";
  unsetenv("QV_HOSTS_FILE");
  in_addr a{};
  EXPECT_EQ(cu_hosts_file_address("localhost", &a), -1);
  hostent* h = nullptr;
  ASSERT_EQ(cu_gethostbyname("localhost", &h), CU_HOST_OK);
  EXPECT_EQ(addr0(h), "127.0.0.1");
  if (old != nullptr) setenv("QV_HOSTS_FILE", kept.c_str(), 1);
}

}  // namespace
