// Network namespaces and the relay; see qv_netns.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "qv_netns.h"
#include "qv_test_support.h"

namespace qvtest {

namespace {

// The ip program of iproute2 ("" when there is none); started with execve,
// so found here rather than by a PATH search.
const std::string& ipProgram() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
      if (::access(p, X_OK) == 0) return std::string(p);
    return std::string();
  }();
  return path;
}

int ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ipProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, 30).exit_code;
}

sockaddr_in addrOf(const std::string& a, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
  return sa;
}

// Enters the network namespace ns on this thread for the guard's life.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) {
    old_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = old_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      if (old_ >= 0) ::close(old_);
      throw std::runtime_error("cannot enter the network namespace " + ns);
    }
  }
  ~InNamespace() {
    if (::setns(old_, CLONE_NEWNET) != 0) std::abort();  // the test thread must not stay inside
    ::close(old_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int old_ = -1;
};

// Copies both ways between a and b until one side closes or stop is set.
void pipeBoth(int a, int b, const std::atomic<bool>& stop) {
  char buf[65536];
  bool open = true;
  while (open && !stop) {
    pollfd ps[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(ps, 2, 100) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (!(ps[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(ps[i].fd, buf, sizeof buf);
      if (n <= 0) {
        open = false;
        break;
      }
      const int to = ps[1 - i].fd;
      for (ssize_t off = 0; off < n && open;) {
        const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
        if (w <= 0) open = false;
        off += w > 0 ? w : 0;
      }
    }
  }
  ::close(a);
  ::close(b);
}

}  // namespace

std::string netnsUnavailable() {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  if (ipProgram().empty()) return "the ip program (iproute2) is not installed";
  const std::string probe = "qvn" + std::to_string(::getpid()) + "probe";
  if (ip({"netns", "add", probe}) != 0)
    return "ip netns add fails here (no permission to make network namespaces)";
  ip({"netns", "del", probe});
  return "";
}

std::vector<std::string> NetnsPair::inNs(const std::string& ns, std::vector<std::string> argv) {
  if (ns.empty()) return argv;
  argv.insert(argv.begin(), {ipProgram(), "netns", "exec", ns});
  return argv;
}

NetnsPair::NetnsPair(const NetnsLayout& layout) : hosts_(layout.hosts) {
  static std::atomic<int> serial{0};
  // also the names of the pair's two ends: short enough for an interface name
  const std::string p = "qvn" + std::to_string(::getpid()) + "s" + std::to_string(serial++);
  node_ = p + "n";
  peer_ = p + "p";
  std::vector<std::vector<std::string>> steps = {
      {"netns", "add", node_},
      {"netns", "add", peer_},
      {"link", "add", node_, "type", "veth", "peer", "name", peer_},
      {"link", "set", node_, "netns", node_},
      {"link", "set", peer_, "netns", peer_},
      {"-n", node_, "addr", "add", layout.node_address + "/24", "dev", node_},
      {"-n", node_, "link", "set", node_, "up"},
      {"-n", node_, "link", "set", "lo", "up"},
      {"-n", peer_, "link", "set", peer_, "up"},
      {"-n", peer_, "link", "set", "lo", "up"},
  };
  for (const auto& a : layout.peer_addresses)
    steps.push_back({"-n", peer_, "addr", "add", a + "/24", "dev", peer_});
  for (const auto& s : steps) {
    if (ip(s) != 0) {
      remove();
      std::string text;
      for (const auto& w : s) text += " " + w;
      throw std::runtime_error("network namespace step failed: ip" + text);
    }
  }
  if (!hosts_) return;
  // "ip netns exec" shows /etc/netns/NAME/hosts as /etc/hosts inside: the
  // node's address has host names there (its own name and this machine's,
  // which a daemon takes for its primary name), as a peer that takes names
  // needs
  char self[256] = {0};
  ::gethostname(self, sizeof self - 1);
  const std::string peer = layout.peer_addresses.empty() ? "" : layout.peer_addresses.front();
  for (const std::string& ns : {node_, peer_}) {
    const std::string dir = "/etc/netns/" + ns;
    ::mkdir("/etc/netns", 0755);
    ::mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/hosts");
    out << "127.0.0.1 localhost\n" << layout.node_address << " " << layout.node_name << " " << self << "\n";
    if (!peer.empty()) out << peer << " " << layout.peer_name << "\n";
  }
}

NetnsPair::~NetnsPair() { remove(); }

void NetnsPair::remove() {
  ip({"netns", "del", node_});  // takes the veth pair with it
  ip({"netns", "del", peer_});
  if (!hosts_) return;
  for (const std::string& ns : {node_, peer_}) {
    ::unlink(("/etc/netns/" + ns + "/hosts").c_str());
    ::rmdir(("/etc/netns/" + ns).c_str());
  }
}

Relay::Relay(const std::string& ns, const std::string& listen, const std::string& target, uint16_t port)
    : target_(target), port_(port) {
  InNamespace inside(ns);  // the socket and the serving thread (and its threads) live there
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = addrOf(listen, port);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("the relay cannot listen on " + listen + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { serve(); });
}

Relay::~Relay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::vector<std::thread> pipes;
  {
    qv::MutexLock g(mutex_);
    pipes.swap(pipes_);
  }
  for (auto& t : pipes) t.join();
  ::close(fd_);
}

void Relay::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    const int r = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = addrOf(target_, port_);
    if (r < 0 || ::connect(r, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (r >= 0) ::close(r);
      ::close(c);
      continue;
    }
    qv::MutexLock g(mutex_);
    pipes_.emplace_back([this, c, r] { pipeBoth(c, r, stop_); });
  }
}

}  // namespace qvtest
