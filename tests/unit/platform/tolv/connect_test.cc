// Connections by host name from a test process: the hosts file named in
// QV_HOSTS_FILE gives the address, and a name it lacks fails at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "io.h"

namespace {

TEST(ConnectTcp, NamesComeFromTheHostsFile) {
  // a listener on an address the system gives no name
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.9", &sa.sin_addr);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(l, 4), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const uint16_t port = ntohs(sa.sin_port);

  char path[] = "/tmp/connect_hosts_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "127.0.0.9 localhost peer.test\n";
  const char* old = getenv("QV_HOSTS_FILE");
  const std::string kept = old != nullptr ? old : "";
  setenv("QV_HOSTS_FILE", path, 1);

  struct Case {
    const char* host;
    bool connects;
  } cases[] = {
      // first: the system's localhost is 127.0.0.1, where nothing listens
      // (and so no query leaves the machine below unless this holds)
      {.host = "localhost", .connects = true},
      {.host = "peer.test", .connects = true},
      {.host = "127.000.0.9", .connects = true},
      {.host = "absent.test", .connects = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string why;
    const int s = tolv::io::connectTcp(c.host, port, tolv::io::deadlineIn(5000), &why);
    if (s >= 0) close(s);
    ASSERT_EQ(s >= 0, c.connects) << why;
    if (!c.connects) {
      EXPECT_NE(why.find(c.host), std::string::npos) << why;
    }
  }

  if (old != nullptr)
    setenv("QV_HOSTS_FILE", kept.c_str(), 1);
  else
    unsetenv("QV_HOSTS_FILE");
  unlink(path);
  close(l);
}

}  // namespace
