// fetchConnectivityNames inside network namespaces this test creates: two
// namespaces joined by a veth pair with two subnets of 198.18.0.0/15 show
// that the answer is the real source address of each route, and that a
// target without a route fails with 5. Runs only as root; the namespaces
// (and with them the veth pair) are removed whatever happens. Connecting a
// datagram socket sends nothing, and nothing can leave the namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostNameUtils.h"

namespace {

int sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Two namespaces "<prefix>a" and "<prefix>b" joined by a veth pair.
class NetnsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces; skipped";
    std::string p = "qvu" + std::to_string(::getpid());
    a = p + "a";
    b = p + "b";
    if (sh("ip netns add " + a) != 0) GTEST_SKIP() << "ip netns add is not available here; skipped";
    created = true;
    std::vector<std::string> steps = {
        "ip netns add " + b,
        "ip link add " + a + " type veth peer name " + b,
        "ip link set " + a + " netns " + a,
        "ip link set " + b + " netns " + b,
        "ip -n " + a + " addr add 198.18.1.1/24 dev " + a,
        "ip -n " + a + " addr add 198.19.2.1/24 dev " + a,
        "ip -n " + b + " addr add 198.18.1.2/24 dev " + b,
        "ip -n " + b + " addr add 198.19.2.2/24 dev " + b,
        "ip -n " + a + " link set " + a + " up",
        "ip -n " + b + " link set " + b + " up",
        "ip -n " + a + " link set lo up",
    };
    for (const auto& s : steps) ASSERT_EQ(sh(s), 0) << s;
  }
  void TearDown() override {
    if (!created) return;
    sh("ip netns del " + a);  // takes the veth pair with it
    sh("ip netns del " + b);
  }

  // Runs fetchConnectivityNames in namespace a (in a child process) and
  // answers "rc:name,name,...".
  std::string probe(std::vector<const char*> targets, uint64_t flags) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string path = "/run/netns/" + a;
      int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(2);
      std::vector<char*> list;
      for (const char* t : targets) list.push_back(const_cast<char*>(t));
      list.push_back(nullptr);
      qv_array* out = nullptr;
      int rc = VESK_COMMON::fetchConnectivityNames(list.data(), &out, flags);
      std::string s = std::to_string(rc) + ":";
      for (uint32_t i = 0; out && i < out->element_count; ++i)
        s += (i ? "," : "") + std::string(out->elements[i].ptr_char);
      std::free(out);
      (void)!::write(fds[1], s.data(), s.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) s.append(buf, n);
    ::close(fds[0]);
    int ws;
    ::waitpid(pid, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return "child failed";
    return s;
  }

  std::string a, b;
  bool created = false;
};

TEST_F(NetnsPair, SourceAddressOfEachRoute) {
  struct Case {
    const char* what;
    std::vector<const char*> targets;
    std::string expect;
  } cases[] = {
      {"first subnet", {"198.18.1.2"}, "0:198.18.1.1"},
      {"second subnet", {"198.19.2.2"}, "0:198.19.2.1"},
      {"both, in target order", {"198.19.2.2", "198.18.1.2"}, "0:198.19.2.1,198.18.1.1"},
      {"same interface twice: one element", {"198.18.1.2", "198.18.1.77"}, "0:198.18.1.1"},
      {"no route", {"203.0.113.9"}, "5:"},
      {"no route in a list: only the reachable one", {"203.0.113.9", "198.18.1.2"}, "0:198.18.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probe(c.targets, 0), c.expect);
  }
}

}  // namespace
