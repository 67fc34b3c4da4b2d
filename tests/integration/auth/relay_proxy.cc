// The relaying host of the relay tests; see relay_proxy.h.
#include "relay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "endpoint.h"
#include "io.h"

namespace relaytest {

namespace {

constexpr int kStepMs = 5000;

sockaddr_in ipv4(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address);
  return a;
}

// This thread inside the network namespace ns for the guard's life (none:
// where it is). A socket made meanwhile stays in that namespace.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) {
    if (ns.empty()) return;
    old_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = old_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
      if (old_ >= 0) close(old_);
      throw std::runtime_error("cannot enter the network namespace " + ns);
    }
  }
  ~InNamespace() {
    if (old_ < 0) return;
    if (setns(old_, CLONE_NEWNET) != 0) std::abort();  // the thread must not stay inside
    close(old_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int old_ = -1;
};

// A connection to host:port from address (the proxy's own; empty: the
// kernel's choice); -1 on failure.
int connectFrom(const std::string& address, const std::string& host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src = ipv4(address.empty() ? "0.0.0.0" : address, 0), dst = ipv4(host, port);
  if ((!address.empty() && bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RelayProxy::RelayProxy(const std::string& address, uint16_t port, const std::string& target_host,
                       uint16_t target_port, Mode mode, const std::string& listen_ns,
                       const std::string& target_ns)
    : address_(address),
      target_host_(target_host),
      target_ns_(target_ns),
      target_port_(target_port),
      mode_(mode) {
  {
    InNamespace inside(listen_ns);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = ipv4(address, port);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("the relay cannot listen on " + address + ": " + strerror(errno));
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RelayProxy::~RelayProxy() {
  stop_ = true;
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> threads;
  {
    qv::MutexLock lock(mutex_);
    threads.swap(visitors_);
  }
  for (auto& t : threads) t.join();
}

std::vector<Outcome> RelayProxy::outcomes() {
  qv::UniqueMutexLock lock(mutex_);
  lock.waitUntil(served_, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                 [this]() REQUIRES(mutex_) { return outcomes_.size() == accepted_; });
  return outcomes_;
}

void RelayProxy::acceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    qv::MutexLock lock(mutex_);
    ++accepted_;
    visitors_.emplace_back([this, fd] { serve(fd); });
  }
}

void RelayProxy::serve(int fd) {
  using tolv::wire::Kind;
  using tolv::wire::Message;
  Outcome out;
  tolv::io::Channel visitor(fd);
  std::string why;
  Message hello;
  if (visitor.read(&hello, tolv::io::deadlineIn(kStepMs), &why) == tolv::io::ReadStatus::Ok &&
      hello.kind == Kind::Hello)
    relay(visitor, hello, &out);
  {
    // Recorded before the visitor hears the end, so that a test that waited
    // for its client finds the record.
    qv::MutexLock lock(mutex_);
    outcomes_.push_back(std::move(out));
    served_.notify_all();
  }
  Message no;
  no.kind = Kind::Refused;
  no.error.errnum = 1;
  no.error.msg = "the relay ends here";
  visitor.send(no, tolv::io::deadlineIn(kStepMs));
}

void RelayProxy::relay(tolv::io::Channel& visitor, const tolv::wire::Message& hello, Outcome* result) {
  using tolv::wire::Kind;
  using tolv::wire::Message;
  Outcome& out = *result;
  std::string why;
  const int fd = visitor.fd();
  out.visitor_mech = hello.name;
  int up = -1;
  {
    InNamespace inside(target_ns_);
    up = connectFrom(target_ns_.empty() ? address_ : "", target_host_, target_port_);
  }
  if (up >= 0) {
    tolv::io::Channel target(up);
    // The proxy's own session: authenticated, whatever the visitor asked.
    Message mine = hello;
    mine.name = "";
    Message challenge, proof, answer;
    if (target.send(mine, tolv::io::deadlineIn(kStepMs)) &&
        target.read(&challenge, tolv::io::deadlineIn(kStepMs), &why) == tolv::io::ReadStatus::Ok &&
        challenge.kind == Kind::Challenge) {
      if (mode_ == Mode::Rewritten) challenge.name = tolv::io::localEndpoint(fd);
      out.challenged = visitor.send(challenge, tolv::io::deadlineIn(kStepMs));
      out.proof_came =
          out.challenged &&
          visitor.read(&proof, tolv::io::deadlineIn(kStepMs), &why) == tolv::io::ReadStatus::Ok &&
          proof.kind == Kind::Proof;
      if (out.proof_came && target.send(proof, tolv::io::deadlineIn(kStepMs)) &&
          target.read(&answer, tolv::io::deadlineIn(kStepMs), &why) == tolv::io::ReadStatus::Ok) {
        out.target_session = answer.kind == Kind::HelloOk;
        out.target_answer = answer.error.msg;
      }
    }
  }
}

}  // namespace relaytest
