// Readiness messages: what reaches the socket $NOTIFY_SOCKET names, for each
// way of naming it, and the results when none is named or none listens.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "qv_service.h"

namespace {

// A service manager's notification socket: a path in a fresh folder, or an
// abstract name.
class ManagerSocket {
 public:
  // A constructor cannot return a failure, so the outcome of socket and bind is kept for bound(),
  // which a test asserts before it points NOTIFY_SOCKET here.
  explicit ManagerSocket(bool abstract) {
    char dir[] = "/tmp/service_test.XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    socklen_t len = sizeof sa;
    if (abstract) {
      name_ = "@qv-service-test-" + std::to_string(getpid());
      // Byte 0 of sun_path stays zero, which is what marks an abstract address; the '@' in name_
      // only stands for it, so copying starts one character later.
      memcpy(sa.sun_path + 1, name_.c_str() + 1, name_.size() - 1);
      // Every byte within the length belongs to an abstract name. Passing the full structure size
      // would bind a name padded with zeros, and a sender using the exact length would not find
      // it.
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else {
      name_ = dir_ + "/notify";
      memcpy(sa.sun_path, name_.c_str(), name_.size() + 1);
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0;
    timeval tv{5, 0};  // a lost message fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~ManagerSocket() {
    if (fd_ >= 0) close(fd_);
    // The socket file goes first because rmdir removes only an empty folder. An abstract name
    // starts with '@' and leaves no file to unlink.
    if (name_[0] == '/') unlink(name_.c_str());
    rmdir(dir_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }
  std::string receive() {
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // A datagram socket hands over one whole message per call, so consecutive notifications cannot
    // run together and can be compared exactly.
    return n < 0 ? "(nothing received)" : std::string(buf, static_cast<size_t>(n));
  }

 private:
  std::string dir_, name_;
  int fd_ = -1;
  bool bound_ = false;
};

class Notify : public ::testing::Test {
 protected:
  // The environment belongs to the whole process; clearing it here also covers a test that an
  // ASSERT ended early.
  void TearDown() override { unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(Notify, MessagesReachTheNamedSocket) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "an abstract name" : "a path");
    ManagerSocket manager(abstract);
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    EXPECT_EQ(qv_os::notifyReady("class registered"), 1);
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=class registered");
    EXPECT_EQ(qv_os::notifyReady(nullptr), 1);
    EXPECT_EQ(manager.receive(), "READY=1");
    EXPECT_EQ(qv_os::notifyStopping(), 1);
    EXPECT_EQ(manager.receive(), "STOPPING=1");
  }
}

TEST_F(Notify, NoManagerOrNoneListening) {
  struct Row {
    const char* why;
    const char* value;  // null: unset
    int result;         // 0 nothing sent; < 0 the error
  };
  const Row rows[] = {
      {.why = "unset: started by hand", .value = nullptr, .result = 0},
      {.why = "empty", .value = "", .result = 0},
      {.why = "a socket kind other than Unix", .value = "vsock:2:1234", .result = -EAFNOSUPPORT},
      {.why = "nobody bound at the path", .value = "/tmp/service_test.none/notify", .result = -ENOENT},
      {.why = "longer than a socket address", .value = nullptr, .result = -EINVAL},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string value = r.value != nullptr ? r.value : "";
    // One slash plus as many x's as sun_path has bytes: with a 108-byte field that is 109
    // characters, too long even without a terminator.
    if (r.result == -EINVAL) value = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    // A null value alone does not mean unset, since the over-long row has one too; the expected
    // result tells them apart.
    if (r.value == nullptr && r.result == 0)
      unsetenv("NOTIFY_SOCKET");
    else
      setenv("NOTIFY_SOCKET", value.c_str(), 1);
    EXPECT_EQ(qv_os::notifyReady("x"), r.result);
    EXPECT_EQ(qv_os::notifyStopping(), r.result);
  }
}

}  // namespace
