// Network namespaces; see qv_netns.h.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace qvtest
